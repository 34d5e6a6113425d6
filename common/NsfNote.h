// NsfNote - typed access to the items of one open note that it does not own.
//
// Tests (present, type, has a value), strict readers that throw and defaulting readers for text, text list, number
// and time items; writers for text (bytes as given, or wide text stored as UTF-8), time and number items; text-list
// appends and file attachments. Item texts are decoded as UTF-8; a read is cut to 1023 bytes, never inside a UTF-8
// sequence. Missing items throw NsfNoteItemNotPresent, items of another type NsfNoteInvalidItemType, the text reader
// and the attachment NsfNoteError, refused writes DominoApiError with the status text alone.
#pragma once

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

    bool HasItem(std::string name);
    WORD GetItemType(std::string name);
    bool IsTime(std::string name);
    bool IsNumber(std::string name);
    bool IsText(std::string name);
    bool IsTextList(std::string name);
    // Length of the value without its 2-byte type word.
    DWORD GetValueLength(std::string name);
    bool IsNotEmpty(std::string name);
    // Present and not empty; false for a missing item.
    bool HasValue(std::string name);

    TIMEDATE GetTimeItem(std::string name);
    NUMBER GetNumberItem(std::string name);
    std::wstring GetTextItem(std::string name);
    std::wstring GetTextListEntry(std::string name, WORD index);
    // Appends every entry of a text list, or the one text of a text item; empties the list first when clear is set.
    void GetTextList(std::string name, std::vector<std::wstring> &list, bool clear);

    std::wstring GetTextItemOrEmpty(std::string name);
    TIMEDATE GetTimeItemOrNow(std::string name);
    NUMBER GetNumberItemOr(std::string name, NUMBER defaultValue);

    void SetTextItem(std::string name, std::string value);
    void SetTextItemUtf8(std::string name, std::wstring value);
    void SetTimeItem(std::string name, const TIMEDATE &time);
    void SetTimeItemNow(std::string name);
    void SetNumberItem(std::string name, NUMBER value);
    // Adds text as the last entry of the text list of that name, creating the list on the first call.
    void AppendTextListEntry(std::string name, std::string text, bool allowDuplicates);
    // Attaches the file as one more "$FILE" item named after the path's last component.
    void AttachFile(std::string path);

    // Name of the item's data type ("TEXT", "TYPE_NUMBER", ...); NsfNoteError when the type cannot be read.
    std::wstring GetItemTypeName(std::string name);
    // Entries of a text-list item only; a plain text item is NsfNoteInvalidItemType here.
    std::vector<std::wstring> GetTextListItem(std::string name);
    // False, and no exception, when the API refuses.
    bool DeleteItem(std::string name);
    // A time item as the API's text; FormatTimeItem with "/" between the parts of the date.
    std::string GetTimeItemText(std::string name);
    std::string GetTimeItemTextOrEmpty(std::string name);
    std::string FormatTimeItem(std::string name);
    void SetTextItemSummary(std::string name, std::string value, bool summary);
    // Act only when the handles they need are set; false otherwise.
    bool Open();
    bool Create();
    bool Update();
    bool Close();

private:
    void ThrowIfWriteFailed() const;

    STATUS status_ = NOERROR;
    DBHANDLE databaseHandle_ = NULLHANDLE;
    NOTEID noteId_ = 0;
    NOTEHANDLE noteHandle_ = NULLHANDLE;
};
