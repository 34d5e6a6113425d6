// NsfNote extensions - item-type names, strict text-list and time readers, item deletion, and the note's own open,
// create, update and close.
//
// The readers throw NsfNoteItemNotPresent for a missing item and NsfNoteInvalidItemType for another type, with the
// item name decoded as UTF-8; DeleteItem answers false instead of throwing. The note operations act only when the
// handles they need are set (false otherwise) and throw DominoApiError when the API refuses.
#include <algorithm>
#include <map>

#include "domino/api.h"

#include "common/DominoApiTools.h"
#include "common/NoteHandle.h"
#include "common/NsfNote.h"
#include "common/ProfileNoteHandle.h"
#include "common/TextEncoding.h"

namespace {

// Capacity in bytes for both time-to-text conversions. It sizes the array, is passed to the API as
// the limit and caps the returned length, so all three must keep using this one constant.
constexpr WORD kTimeTextBufferSize = 80;

// Keys are whole type words, class and subtype together: 0x0500 and 0x0501 are separate entries.
// The map is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::map<WORD, const wchar_t *> &ItemTypeNames() {
    static const std::map<WORD, const wchar_t *> names = {
        {0x0000, L"TYPE_INVALID_OR_UNKNOWN"},
        {0x0001, L"TYPE_COMPOSITE"},
        {0x0002, L"TYPE_COLLATION"},
        {0x0003, L"TYPE_OBJECT"},
        {0x0004, L"TYPE_NOTEREF_LIST"},
        {0x0005, L"TYPE_VIEW_FORMAT"},
        {0x0006, L"TYPE_ICON"},
        {0x0007, L"TYPE_NOTELINK_LIST"},
        {0x0008, L"TYPE_SIGNATURE"},
        {0x0009, L"TYPE_SEAL"},
        {0x000A, L"TYPE_SEALDATA"},
        {0x000B, L"TYPE_SEAL_LIST"},
        {0x000C, L"TYPE_HIGHLIGHTS"},
        {0x000D, L"TYPE_WORKSHEET_DATA"},
        {0x000E, L"TYPE_USERDATA"},
        {0x000F, L"TYPE_QUERY"},
        {0x0010, L"TYPE_ACTION"},
        {0x0011, L"TYPE_ASSISTANT_INFO"},
        {0x0012, L"TYPE_VIEWMAP_DATASET"},
        {0x0013, L"TYPE_VIEWMAP_LAYOUT"},
        {0x0014, L"TYPE_LSOBJECT"},
        {0x0015, L"TYPE_HTML"},
        {0x0016, L"TYPE_SCHED_LIST"},
        {0x0018, L"TYPE_CALENDAR_FORMAT"},
        {0x0019, L"TYPE_MIME_PART"},
        {0x001F, L"TYPE_SEAL2"},
        {0x0100, L"ERROR"},
        {0x0200, L"UNAVAILABLE"},
        {0x0300, L"TYPE_NUMBER"},
        {0x0301, L"TYPE_NUMBER_RANGE"},
        {0x0400, L"TYPE_TIME"},
        {0x0401, L"TYPE_TIME_RANGE"},
        {0x0500, L"TEXT"},
        {0x0501, L"TEXT_LIST"},
        {0x0502, L"TYPE_RFC822_TEXT"},
        {0x0600, L"TYPE_FORMULA"},
        {0x0700, L"TYPE_USERID"},
    };
    return names;
}

std::wstring Quoted(const std::string &name) {
    return L"\"" + NarrowToWide(name) + L"\"";
}

} // namespace

// Copies the handle value once; a note the owner opens later is not picked up here. The database
// handle and note id keep their null defaults, which is what makes Open, Create, Update and Close
// answer false.
NsfNote::NsfNote(NoteHandle &owner) : noteHandle_(owner.GetHandle()) {}

NsfNote::NsfNote(ProfileNoteHandle &owner) : noteHandle_(owner.GetHandle()) {}

NsfNote::NsfNote(DBHANDLE database, NOTEID noteId) : databaseHandle_(database), noteId_(noteId) {}

std::wstring NsfNote::GetItemTypeName(const std::string &name) {
    WORD type = 0;
    try {
        type = GetItemType(name);
    } catch (NsfNoteItemNotPresent error) {
        // An absent item changes its exception type here, so callers of this method catch
        // NsfNoteError; other exceptions from GetItemType pass through as they are.
        throw NsfNoteError(L"Could note get item type: " + error.Message());
    }
    const auto &names = ItemTypeNames();
    auto found = names.find(type);
    // A type word with no entry, such as 0x0017, gets the same name as 0x0000.
    return found == names.end() ? L"TYPE_INVALID_OR_UNKNOWN" : found->second;
}

std::vector<std::wstring> NsfNote::GetTextListItem(const std::string &name) {
    if (!IsTextList(name)) {
        throw NsfNoteInvalidItemType(L"Item " + Quoted(name) + L" is not type TextList");
    }
    const WORD count = NSFItemGetTextListEntries(noteHandle_, name.c_str());
    std::vector<std::wstring> entries;
    entries.reserve(count);
    // The count is at most 65535, so the last index is 65534 and the WORD counter reaches count
    // without wrapping. A count of 0 gives an empty vector.
    for (WORD index = 0; index < count; ++index) {
        entries.push_back(GetTextListEntry(name, index));
    }
    return entries;
}

bool NsfNote::DeleteItem(const std::string &name) {
    // Clamped before the cast, which would otherwise wrap: a name of 65537 bytes would be passed
    // with length 1.
    const WORD length = static_cast<WORD>(std::min<std::size_t>(name.size(), 0xFFFF));
    return NSFItemDelete(noteHandle_, name.c_str(), length) == NOERROR;
}

std::string NsfNote::GetTimeItemText(const std::string &name) {
    // NSFItemConvertToText also converts items of other types, so the type has to be tested first.
    if (!IsTime(name)) {
        throw NsfNoteInvalidItemType(L"Item " + Quoted(name) + L" is not type Time.");
    }
    char buffer[kTimeTextBufferSize] = {};
    const WORD length = NSFItemConvertToText(noteHandle_, name.c_str(), buffer, kTimeTextBufferSize, '|');
    // The call returns a length and no status, so a time item that yields no text is also reported
    // as not present.
    if (length == 0) {
        throw NsfNoteItemNotPresent(L"Item " + Quoted(name) + L" is not present in Note.");
    }
    return std::string(buffer, std::min<std::size_t>(length, kTimeTextBufferSize));
}

// Only a missing or empty item gives the empty text; an item of another type that has a value
// still throws NsfNoteInvalidItemType.
std::string NsfNote::GetTimeItemTextOrEmpty(const std::string &name) {
    if (!HasValue(name)) {
        return std::string();
    }
    return GetTimeItemText(name);
}

std::string NsfNote::FormatTimeItem(const std::string &name) {
    if (!IsTime(name)) {
        throw NsfNoteInvalidItemType(L"Item " + Quoted(name) + L" is not type Time.");
    }
    const TIMEDATE time = GetTimeItem(name);
    INTLFORMAT settings{};
    OSGetIntlSettings(&settings, sizeof(settings));
    // Must follow OSGetIntlSettings, which fills the whole structure. Only the separator changes;
    // the order of the date parts stays the system's, so 31.12.2024 becomes 31/12/2024.
    settings.DateSep[0] = '/';
    char buffer[kTimeTextBufferSize] = {};
    WORD length = 0;
    const STATUS status = ConvertTIMEDATEToText(&settings, nullptr, &time, buffer, kTimeTextBufferSize, &length);
    if (status != NOERROR) {
        throw NsfNoteItemNotPresent(L"No time item " + Quoted(name) + L" found.");
    }
    return std::string(buffer, std::min<std::size_t>(length, kTimeTextBufferSize));
}

void NsfNote::SetTextItemSummary(const std::string &name, std::string value, bool summary) {
    if (value.size() > 0xFFFF) {
        // The API's length is 16 bits; a longer value would be stored cut without a word.
        status_ = ERR_SI_TOO_LONG;
        throw DominoApiError(DominoApiTools::GetStatusText(status_));
    }
    // The size check above keeps the cast lossless: 65535 bytes still pass. A summary item is one
    // that views can show.
    status_ = NSFItemSetTextSummary(noteHandle_, name.c_str(), value.data(), static_cast<WORD>(value.size()),
                                    summary ? TRUE : FALSE);
    if (status_ != NOERROR) {
        throw DominoApiError(DominoApiTools::GetStatusText(status_));
    }
}

// On success the new handle replaces whatever noteHandle_ held, so Close an open note before
// opening again.
bool NsfNote::Open() {
    if (noteId_ == 0 || databaseHandle_ == NULLHANDLE) {
        return false;
    }
    const STATUS status = NSFNoteOpen(databaseHandle_, noteId_, 0, &noteHandle_);
    if (status != NOERROR) {
        throw DominoApiError(L"Could not open note:  " + DominoApiTools::GetStatusText(status));
    }
    return true;
}

bool NsfNote::Create() {
    if (databaseHandle_ == NULLHANDLE) {
        return false;
    }
    // NSFNoteCreate makes the note in memory only; nothing is stored in the database until an
    // update.
    const STATUS status = NSFNoteCreate(databaseHandle_, &noteHandle_);
    if (status != NOERROR) {
        throw DominoApiError(L"Could not create note:  " + DominoApiTools::GetStatusText(status));
    }
    return true;
}

bool NsfNote::Update() {
    if (noteId_ == 0 || databaseHandle_ == NULLHANDLE || noteHandle_ == NULLHANDLE) {
        return false;
    }
    // UPDATE_FORCE writes the note even if someone else changed it since it was opened, so the
    // last writer wins.
    const STATUS status = NSFNoteUpdate(noteHandle_, UPDATE_FORCE);
    if (status != NOERROR) {
        throw DominoApiError(L"Could not update note: " + DominoApiTools::GetStatusText(status));
    }
    return true;
}

bool NsfNote::Close() {
    if (noteId_ == 0 || databaseHandle_ == NULLHANDLE || noteHandle_ == NULLHANDLE) {
        return false;
    }
    // When this fails the exception leaves noteHandle_ set, so Close can be tried again. After
    // success the database handle and note id remain, so Open can reopen the same note.
    const STATUS status = NSFNoteClose(noteHandle_);
    if (status != NOERROR) {
        throw DominoApiError(L"Could note close note:" + DominoApiTools::GetStatusText(status));
    }
    noteHandle_ = NULLHANDLE; // a second Close must not close a handle the API may have given out again
    return true;
}
