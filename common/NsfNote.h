// NsfNote - typed access to the items of one open note that it does not own.
//
// Tests (present, type, has a value), strict readers that throw and defaulting readers for text, text list, number
// and time items; writers for text (bytes as given, or wide text stored as UTF-8), time and number items; text-list
// appends and file attachments. Item texts are decoded as UTF-8; a read is cut to 1023 bytes, never inside a UTF-8
// sequence. Missing items throw NsfNoteItemNotPresent, items of another type NsfNoteInvalidItemType, the text reader
// and the attachment NsfNoteError, refused writes DominoApiError with the status text alone. A read the API failed
// (not an item absent or of another type) answers as before and is remembered: ReadFailure names the first. A text
// list's entries are checked against their lengths in the item's stored value, so an entry cut to the buffer, before
// whatever character, is no failed read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domino/types.h"

#include "common/ErrorBase.h"

class NoteHandle;
class ProfileNoteHandle;

class NsfNote {
public:
    RV_ERROR_CLASS(NsfNoteError);
    RV_ERROR_CLASS(DominoApiError);
    RV_ERROR_CLASS(NsfNoteInvalidItemType);
    RV_ERROR_CLASS(NsfNoteItemNotPresent);

    explicit NsfNote(NOTEHANDLE noteHandle) : noteHandle_(noteHandle) {}
    // Works on the note its owner opened; the note operations below then answer false.
    explicit NsfNote(NoteHandle &owner);
    explicit NsfNote(ProfileNoteHandle &owner);
    // A note of the database by id, not yet open: Open (or Create) gives it a note handle.
    NsfNote(DBHANDLE database, NOTEID noteId);

    bool HasItem(const std::string &name);
    WORD GetItemType(const std::string &name);
    bool IsTime(const std::string &name);
    bool IsNumber(const std::string &name);
    bool IsText(const std::string &name);
    bool IsTextList(const std::string &name);
    // Length of the value without its 2-byte type word.
    DWORD GetValueLength(const std::string &name);
    bool IsNotEmpty(const std::string &name);
    // Present and not empty; false for a missing item.
    bool HasValue(const std::string &name);

    TIMEDATE GetTimeItem(const std::string &name);
    NUMBER GetNumberItem(const std::string &name);
    std::wstring GetTextItem(const std::string &name);
    std::wstring GetTextListEntry(const std::string &name, WORD index);
    // Appends every entry of a text list, or the one text of a text item; empties the list first when clear is set.
    void GetTextList(const std::string &name, std::vector<std::wstring> &list, bool clear);

    std::wstring GetTextItemOrEmpty(const std::string &name);
    TIMEDATE GetTimeItemOrNow(const std::string &name);
    NUMBER GetNumberItemOr(const std::string &name, NUMBER defaultValue);

    void SetTextItem(const std::string &name, std::string value);
    void SetTextItemUtf8(const std::string &name, const std::wstring &value);
    void SetTimeItem(const std::string &name, const TIMEDATE &time);
    void SetTimeItemNow(const std::string &name);
    void SetNumberItem(const std::string &name, NUMBER value);
    // Adds text as the last entry of the text list of that name, creating the list on the first call.
    void AppendTextListEntry(const std::string &name, std::string text, bool allowDuplicates);
    // Attaches the file as one more "$FILE" item named after the path's last component.
    void AttachFile(const std::string &path);

    // Name of the item's data type ("TEXT", "TYPE_NUMBER", ...); NsfNoteError when the type cannot be read.
    std::wstring GetItemTypeName(const std::string &name);
    // Entries of a text-list item only; a plain text item is NsfNoteInvalidItemType here.
    std::vector<std::wstring> GetTextListItem(const std::string &name);
    // False, and no exception, when the API refuses.
    bool DeleteItem(const std::string &name);
    // A time item as the API's text; FormatTimeItem with "/" between the parts of the date.
    std::string GetTimeItemText(const std::string &name);
    std::string GetTimeItemTextOrEmpty(const std::string &name);
    std::string FormatTimeItem(const std::string &name);
    void SetTextItemSummary(const std::string &name, std::string value, bool summary);
    // The first item read of this object that the API failed, as "Item "name": <cause>"; empty while none has. The
    // readers answer such an item as absent or empty, as they always have: a caller that must not take it for
    // missing looks here.
    const std::wstring &ReadFailure() const { return readFailure_; }
    // How many reads of this object the API has failed: a caller tells by it whether a read of its own failed.
    std::size_t FailedReads() const { return failedReads_; }

    // Act only when the handles they need are set; false otherwise.
    bool Open();
    bool Create();
    bool Update();
    bool Close();

private:
    void ThrowIfWriteFailed() const;
    // Remembers the first failed read: its item and the status's text (NOERROR: the cause given).
    void NoteReadFailure(const std::string &name, STATUS status, const std::wstring &cause = {});
    // The stored length of each entry of a text list, read from the item's value; none, and the read remembered as
    // failed, when the value cannot be read.
    std::optional<std::vector<WORD>> StoredEntryLengths(const std::string &name);

    STATUS status_ = NOERROR;
    DBHANDLE databaseHandle_ = NULLHANDLE;
    NOTEID noteId_ = 0;
    NOTEHANDLE noteHandle_ = NULLHANDLE;
    std::wstring readFailure_;
    std::size_t failedReads_ = 0;
};
