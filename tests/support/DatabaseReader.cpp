// DatabaseReader - item and note listings over the raw API for the tests of the console tools.
#include "tests/support/DatabaseReader.h"

#include <cstdio>

#include "domino/api.h"

#include "tests/support/TypedItems.h"

namespace tool_test {

namespace {

// Opens a database once and turns its notes into name, type and text records that tests can
// compare directly. An item is rendered as text according to its type, and ItemsOf does this for a
// whole open note. Items and ProfileItems open a note, hand it to ItemsOf and close it again,
// while DesignNotes chains NoteIds and Items. A note that cannot be opened gives an empty list
// instead of an exception.
std::string Show(const test_support::TypedItem &item) {
    if (item.type == TYPE_TEXT)
        return item.value;
    // A list value shorter than one word is not parsed and falls through to the hex form.
    if (item.type == TYPE_TEXT_LIST && item.value.size() >= test_support::kWordBytes) {
        std::string shown = "[";
        // A size of 1 means only the bracket is there, so the first entry gets no comma: a and b
        // become ["a","b"]. Quotes inside an entry are not escaped.
        for (const std::string &entry : test_support::TextListEntries(item.value))
            shown += (shown.size() == 1 ? "\"" : ",\"") + entry + "\"";
        return shown + "]";
    }
    if (item.type == TYPE_TIME && item.value.size() == test_support::kTimeBytes) {
        constexpr DWORD kHundredthsPerHour = 360000;
        constexpr DWORD kHundredthsPerMinute = 6000;
        constexpr DWORD kMinutesPerHour = 60;
        // 3450000 hundredths give 3450000 / 360000 = 9 hours and 3450000 / 6000 = 575 minutes, 575
        // % 60 = 35, shown as "09:35"; seconds are dropped.
        const DWORD hundredths = test_support::TimeOf(item.value).Innards[0];
        char shown[32];
        std::snprintf(shown, sizeof shown, "%02u:%02u", hundredths / kHundredthsPerHour,
                      hundredths / kHundredthsPerMinute % kMinutesPerHour);
        return shown;
    }
    std::string hex;
    for (const char byte : item.value) {
        char digits[3];
        // Without the cast a negative char would be sign-extended: byte E9 would print as FFFFFFE9
        // and be cut to "FF".
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(byte));
        hex += digits;
    }
    return hex;
}

STATUS CollectId(void *context, SEARCH_MATCH *match, ITEM_TABLE *) {
    static_cast<std::vector<NOTEID> *>(context)->push_back(match->ID.NoteID);
    return NOERROR;
}

} // namespace

std::vector<StoredItem> ItemsOf(NOTEHANDLE note) {
    std::vector<test_support::TypedItem> stored;
    test_support::ReadItems(note, stored);
    std::vector<StoredItem> items;
    items.reserve(stored.size());
    for (const test_support::TypedItem &item : stored)
        items.push_back({item.name, item.type, Show(item)});
    return items;
}

DatabaseReader::DatabaseReader(const std::string &path) {
    if (NSFDbOpen(path.c_str(), &handle_) != NOERROR) {
        // Whatever the failed open left in the handle, IsOpen then answers false and the
        // destructor closes nothing.
        handle_ = NULLHANDLE;
    }
}

DatabaseReader::~DatabaseReader() {
    if (handle_ != NULLHANDLE) {
        NSFDbClose(handle_);
    }
}

std::string DatabaseReader::InfoField(WORD field) const {
    char info[NSF_INFO_SIZE] = {};
    char value[NSF_INFO_SIZE] = {};
    if (NSFDbInfoGet(handle_, info) != NOERROR) {
        return "<unreadable>";
    }
    NSFDbInfoParse(info, field, value, sizeof value);
    return value;
}

std::vector<NOTEID> DatabaseReader::NoteIds(WORD classMask) const {
    std::vector<NOTEID> ids;
    // With no formula the class mask alone selects; CollectId receives &ids as its context and
    // appends each match.
    NSFSearch(handle_, NULLHANDLE, nullptr, 0, classMask, nullptr, CollectId, &ids, nullptr);
    return ids;
}

std::vector<StoredItem> DatabaseReader::Items(NOTEID id) const {
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpen(handle_, id, 0, &note) != NOERROR) {
        return {};
    }
    std::vector<StoredItem> items = ItemsOf(note);
    NSFNoteClose(note);
    return items;
}

std::vector<StoredItem> DatabaseReader::ProfileItems(const std::string &profile, const std::string &user) const {
    NOTEHANDLE note = NULLHANDLE;
    if (NSFProfileOpen(handle_, profile.c_str(), static_cast<WORD>(profile.size()),
                       user.empty() ? nullptr : user.c_str(), static_cast<WORD>(user.size()), TRUE, &note) != NOERROR) {
        return {};
    }
    NOTEID id = 0;
    // Id 0 marks a profile note that was opened but never stored; it yields no items, yet the
    // handle is still closed.
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    std::vector<StoredItem> items = id == 0 ? std::vector<StoredItem>() : ItemsOf(note);
    NSFNoteClose(note);
    return items;
}

std::map<std::string, std::vector<StoredItem>> DatabaseReader::DesignNotes(WORD noteClass) const {
    std::map<std::string, std::vector<StoredItem>> notes;
    for (NOTEID id : NoteIds(noteClass)) {
        std::vector<StoredItem> items = Items(id);
        std::string title;
        for (const StoredItem &item : items) {
            if (item.name == "$TITLE") {
                title = item.value;
            }
        }
        // Notes with equal titles share one key, so the last one read stays; a note without $TITLE
        // goes under "".
        notes[title] = items;
    }
    return notes;
}

} // namespace tool_test
