// ReportingProfileNote - one open profile note that reports its failures in the words of the class that uses it.
//
// The customer and the server profile each open their profile note, write the text items they marked, save the note
// and close it, every failure worded their own way. This class holds that sequence. The note opens through an open
// NsfDbConnection under the profile name and an optional key (a key longer than the API's 16-bit count is refused
// before the API is called); Update() saves it under the same name and key; Close() closes it once, even when the
// close is refused. A refused open, save or close throws ReportingProfileNoteError with the owner's text, followed by
// the API's status text where the owner asks for it; a refused item write stays NsfNote::DominoApiError. The
// destructor closes a note that is still open, silently and without saving.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>

#include "domino/types.h"

#include "common/ErrorBase.h"

class NsfDbConnection;

class ReportingProfileNote {
public:
    RV_ERROR_CLASS(ReportingProfileNoteError);

    // The owner's text for each refused step; with withStatusText the API's status text follows it.
    struct FailureTexts {
        const wchar_t *open;
        const wchar_t *update;
        const wchar_t *close;
        bool withStatusText;
    };
    // One field of the owner, stored as a UTF-8 text item when it was changed since the last save.
    struct MarkedTextItem {
        const char *item;
        const std::wstring &field;
        bool changed;
    };

    // key null: the profile note has no key.
    ReportingProfileNote(NsfDbConnection &database, const char *profileName, const std::string *key,
                         const FailureTexts &texts);
    ReportingProfileNote(const ReportingProfileNote &) = delete;
    ReportingProfileNote &operator=(const ReportingProfileNote &) = delete;
    ~ReportingProfileNote() noexcept;

    NOTEHANDLE GetHandle() const { return handle_; }
    // Writes the changed items in the order given; the first refused write stops the rest.
    void WriteMarkedTextItems(std::initializer_list<MarkedTextItem> items);
    void Update();
    void Close();

private:
    // The key as the API takes it: null and 0 for a note without key.
    const char *KeyData() const;
    WORD KeyLength() const;
    [[noreturn]] void Fail(const wchar_t *text, STATUS status) const;

    NOTEHANDLE handle_ = NULLHANDLE;
    std::string profileName_;
    std::optional<std::string> key_;
    FailureTexts texts_;
};
