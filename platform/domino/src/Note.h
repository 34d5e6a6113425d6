/* Note.h - a note in memory: header fields, items in note order and attachment objects.
 *
 * A note is loaded whole at open and written whole at update; it holds a counted reference to its database's
 * connection so it stays usable after the database handle is closed. Each note has its own lock; item value
 * blocks handed out by NSFItemInfo are memory handles owned by the note, freed when the item changes. */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "domino/types.h"

#include "HandleTable.h"

namespace standin {

class Connection;

// Where one entry of a text or text-list value lies in it.
struct TextSpan {
    uint32_t offset = 0;
    uint32_t length = 0;
};

// The entries of a text or text-list value, decoded once so that each is then reached in constant time.
struct TextSpans {
    bool decoded = false;
    bool valid = false; // a text or a well-formed text list
    std::vector<TextSpan> spans;
};

struct NoteItem {
    std::string name;
    WORD type = 0;
    WORD flags = 0;
    std::string value;               // the bytes after the type word
    DHANDLE valueBlock = NULLHANDLE; // memory handle of type word + value, made on demand
    TextSpans entries;               // made on demand, dropped when the value changes
};

struct ProfileKey {
    std::string name; // lower-cased
    std::string user; // exact bytes
};

class Note : public HandleObject {
public:
    ~Note() override;

    std::mutex mutex;
    std::shared_ptr<Connection> connection;
    DBHANDLE dbHandle = NULLHANDLE;
    NOTEID id = 0;
    ORIGINATORID oid{};
    WORD noteClass = NOTE_CLASS_DOCUMENT;
    WORD flags = 0;
    TIMEDATE created{};
    TIMEDATE modified{};
    std::optional<ProfileKey> profile;
    std::vector<NoteItem> items;
    std::map<DWORD, std::string> objects; // attachment object id → bytes
    // Where each item with a value block stood when its block was last handed out: a walk over the items of one
    // name finds the previous one here instead of searching from the first item. Only a hint, since removing an
    // item moves those after it; ItemWithBlock checks it.
    std::unordered_map<DHANDLE, size_t> blockPositions;

    // Index of the first item of name at or after start (ASCII case ignored), or -1.
    int Find(std::string_view name, size_t start = 0) const;
    // The value block of the item at index, made on the first call; the note's lock must be held.
    DHANDLE ValueBlock(size_t index);
    // Index of the item whose value block is block, or -1.
    int ItemWithBlock(DHANDLE block) const;
    // Frees the value block of an item (before it changes or goes).
    void ReleaseBlock(NoteItem &item);
    void ReleaseBlocks();
    // Removes every item of name; answers how many.
    size_t RemoveAll(std::string_view name);
    // Replaces the first item of name (removing further ones) or appends.
    void SetItem(std::string_view name, WORD type, WORD flags, std::string value);
    void Append(std::string_view name, WORD type, WORD flags, std::string value);
    // A copy of the stored content (no handles, no blocks).
    std::shared_ptr<Note> Clone() const;
    // The lower-cased first $TITLE entry, the design name of a design note.
    std::string DesignName() const;
};

// The entries of a text or text-list value; nothing for other types or a malformed list.
std::optional<std::vector<std::string>> TextEntries(WORD type, std::string_view value);
// The entries of an item that is a text or a well-formed text list, decoded on the first call; null otherwise.
// The note's lock must be held.
const std::vector<TextSpan> *ItemTextSpans(NoteItem &item);
std::string EncodeTextList(const std::vector<std::string> &entries);
// A fresh random UNID pair (File, Note).
UNID NewUnid();

} // namespace standin
