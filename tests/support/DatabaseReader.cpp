// DatabaseReader - item and note listings over the raw API for the tests of the console tools.
#include "tests/support/DatabaseReader.h"

#include <cstdio>
#include <cstring>

#include "domino/api.h"

namespace tool_test {

namespace {

WORD Word(const unsigned char *bytes) {
    return static_cast<WORD>(bytes[0] | (bytes[1] << 8));
}

std::string Show(WORD type, const unsigned char *value, DWORD length) {
    if (type == TYPE_TEXT) {
        return std::string(reinterpret_cast<const char *>(value), length);
    }
    if (type == TYPE_TEXT_LIST && length >= 2) {
        const WORD count = Word(value);
        std::size_t offset = 2 + 2u * count;
        std::string shown = "[";
        for (WORD index = 0; index < count; ++index) {
            const WORD entryLength = Word(value + 2 + 2 * index);
            shown += (index == 0 ? "\"" : ",\"") +
                     std::string(reinterpret_cast<const char *>(value) + offset, entryLength) + "\"";
            offset += entryLength;
        }
        return shown + "]";
    }
    if (type == TYPE_TIME && length == 8) {
        DWORD hundredths = 0;
        std::memcpy(&hundredths, value, sizeof hundredths);
        char shown[32];
        std::snprintf(shown, sizeof shown, "%02u:%02u", hundredths / 360000u, hundredths / 6000u % 60u);
        return shown;
    }
    std::string hex;
    for (DWORD index = 0; index < length; ++index) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", value[index]);
        hex += digits;
    }
    return hex;
}

STATUS Collect(WORD, const char *name, WORD nameLength, WORD type, const void *value, DWORD length, void *context) {
    auto &items = *static_cast<std::vector<StoredItem> *>(context);
    items.push_back(
        {std::string(name, nameLength), type, Show(type, static_cast<const unsigned char *>(value), length)});
    return NOERROR;
}

STATUS CollectId(void *context, SEARCH_MATCH *match, ITEM_TABLE *) {
    static_cast<std::vector<NOTEID> *>(context)->push_back(match->ID.NoteID);
    return NOERROR;
}

} // namespace

std::vector<StoredItem> ItemsOf(NOTEHANDLE note) {
    std::vector<StoredItem> items;
    NSFItemScan(note, Collect, &items);
    return items;
}

DatabaseReader::DatabaseReader(const std::string &path) {
    if (NSFDbOpen(path.c_str(), &handle_) != NOERROR) {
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
        notes[title] = items;
    }
    return notes;
}

} // namespace tool_test
