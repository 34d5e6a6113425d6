// MimeNote - the message text of one mail note: its configured headers, then its MIME parts, as one narrow text.
//
// Made per message on the thread that handles it, around a note handle that the caller keeps open. Read tests
// the note for MIME content, opens its MIME directory, reads the configured headers and the From and To values,
// then the root entity's header block and every part below it (or the root's own body when it has no parts).
// Texts are the raw bytes the Domino API hands out. Failures: MessageTypeNotMime for a note without MIME
// content, MimeNoteError for everything the API refuses, for nesting deeper than kMaxNesting and for a damaged
// header item; the MIME directory is freed by the destructor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "domino/mime.h"
#include "domino/types.h"

#include "common/ErrorBase.h"

class MimeNote {
public:
    RV_ERROR_CLASS(DominoApiError);
    RV_ERROR_CLASS(MimeNoteError);
    RV_ERROR_CLASS(MessageTypeNotMime);

    // Parts nested deeper than this below the root end the read: a hostile message must not exhaust the stack.
    static constexpr std::size_t kMaxNesting = 64;

    MimeNote(NOTEHANDLE noteHandle, const std::vector<std::string> &headerNames);
    // The list is kept by reference: a temporary would be gone before Read.
    MimeNote(NOTEHANDLE noteHandle, std::vector<std::string> &&headerNames) = delete;
    ~MimeNote();
    MimeNote(const MimeNote &) = delete;
    MimeNote &operator=(const MimeNote &) = delete;

    std::int32_t IsMime();
    void Read(bool checkComplete);
    std::string GetFrom() const { return fromValue; }
    std::string GetTo() const { return toValue; }
    // The text the scanning engine receives, read in place.
    const std::string &FullText() const { return fullText; }
    // Writes the header text and the body text; reports no failure.
    void WriteToFile(const std::string &fileName) const;

private:
    void TestMime();
    void OpenMimeDirectory();
    std::int32_t IsComplete();
    void ReadHeaders();
    std::string ReadHeader(const std::string &headerName, bool valueOnly);
    std::string ReadItemContribution(const std::string &headerName, const std::string &itemName, bool first, WORD type,
                                     BLOCKID valueBlock, DWORD valueLength, bool valueOnly);
    std::string ReadTextItem(const std::string &itemName);
    std::string ReadTextListItem(const std::string &itemName);
    std::string ReadRfc822Item(BLOCKID valueBlock, DWORD valueLength, bool valueOnly);
    std::string WalkParts(PMIMEENTITY entity);
    // Appends the walk below entity to out; answers whether entity has subparts. Large messages are copied once
    // into their place instead of once per level.
    bool WalkParts(PMIMEENTITY entity, std::size_t depth, std::string &out);
    std::string ReadEntityText(WORD kind, PMIMEENTITY entity);
    void AppendEntityText(WORD kind, PMIMEENTITY entity, std::string &out);

    NOTEHANDLE noteHandle;
    std::string headerText;
    std::string bodyText;
    std::string fullText;
    std::int32_t mimeFlag = 0;
    const std::vector<std::string> &headerNames;
    std::string fromValue;
    std::string toValue;
    DHANDLE mimeDirectory = NULLHANDLE;
    PMIMEENTITY rootEntity = nullptr;
};
