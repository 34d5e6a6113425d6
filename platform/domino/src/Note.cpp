/* Note.cpp - the in-memory note: item look-up, replacement and removal, copies, text-list decoding.
 *
 * Item names compare without regard to ASCII case; a note may hold several items of one name. A malformed
 * stored text list decodes to nothing rather than reading past its value. */
#include "Note.h"

#include <sys/random.h>

#include "Memory.h"
#include "Text.h"

namespace standin {

// Keeps a note's items in one vector and hands out, on demand, memory blocks that mirror single
// items. A block belongs to its item, so code that replaces or erases an item calls ReleaseBlock
// first, and the destructor releases whatever is left. The decoded text spans are a second cache
// on the item and are dropped when SetItem replaces the value. Text lists are decoded in two ways,
// into copied strings or into offsets within the value, and both follow the same layout rules.
Note::~Note() {
    ReleaseBlocks();
}

int Note::Find(std::string_view name, size_t start) const {
    for (size_t i = start; i < items.size(); ++i)
        if (AsciiEqualNoCase(items[i].name, name))
            return static_cast<int>(i);
    return -1;
}

DHANDLE Note::ValueBlock(size_t index) {
    NoteItem &item = items[index];
    if (item.valueBlock == NULLHANDLE) {
        std::string bytes;
        PutWord(bytes, item.type);
        bytes += item.value;
        item.valueBlock = NewMemory(bytes, HandleKind::NoteOwned); // freed with the note
    }
    // The position is recorded on repeated calls too, because removals may have moved the item
    // since its block was made. After a failed allocation the handle stays null and the next call
    // tries again.
    if (item.valueBlock != NULLHANDLE)
        blockPositions[item.valueBlock] = index;
    return item.valueBlock;
}

int Note::ItemWithBlock(DHANDLE block) const {
    if (block == NULLHANDLE)
        return -1;
    // Handles are never reused, so the item that holds block is the only one that can.
    auto hint = blockPositions.find(block);
    // If the item at 3 was recorded and item 1 is then removed, it now stands at 2. The hint fails
    // the handle comparison and the scan below finds it.
    if (hint != blockPositions.end() && hint->second < items.size() && items[hint->second].valueBlock == block)
        return static_cast<int>(hint->second);
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].valueBlock == block)
            return static_cast<int>(i);
    return -1;
}

void Note::ReleaseBlock(NoteItem &item) {
    if (item.valueBlock != NULLHANDLE) {
        blockPositions.erase(item.valueBlock);
        FreeMemory(item.valueBlock);
        item.valueBlock = NULLHANDLE;
    }
}

void Note::ReleaseBlocks() {
    for (NoteItem &item : items)
        ReleaseBlock(item);
}

size_t Note::RemoveAll(std::string_view name) {
    size_t removed = 0;
    // Walking backwards keeps the indexes still to be visited valid after an erase.
    for (size_t i = items.size(); i-- > 0;) {
        if (AsciiEqualNoCase(items[i].name, name)) {
            ReleaseBlock(items[i]);
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
            ++removed;
        }
    }
    return removed;
}

void Note::SetItem(std::string_view name, WORD type, WORD itemFlags, std::string value) {
    int first = Find(name);
    if (first < 0) {
        Append(name, type, itemFlags, std::move(value));
        return;
    }
    // The search resumes at the erased index, since the next item has moved into it. With names A,
    // B, A, A it erases index 2 twice and then finds nothing. The first match lies before every
    // erased item, so its index stays good.
    for (int next = Find(name, static_cast<size_t>(first) + 1); next >= 0;
         next = Find(name, static_cast<size_t>(next))) {
        ReleaseBlock(items[static_cast<size_t>(next)]);
        items.erase(items.begin() + next);
    }
    NoteItem &item = items[static_cast<size_t>(first)];
    ReleaseBlock(item);
    item.name = std::string(name);
    item.type = type;
    item.flags = itemFlags;
    item.value = std::move(value);
    // The cached spans are offsets into the old value and must not outlive it.
    item.entries = TextSpans{};
}

// Does not look for an existing item of the name, so duplicates are possible. Growing the vector
// can move the items, so references and span pointers into them must not be kept across this call.
void Note::Append(std::string_view name, WORD type, WORD itemFlags, std::string value) {
    items.push_back(NoteItem{std::string(name), type, itemFlags, std::move(value), NULLHANDLE, {}});
}

std::shared_ptr<Note> Note::Clone() const {
    auto copy = std::make_shared<Note>();
    copy->connection = connection;
    copy->dbHandle = dbHandle;
    copy->id = id;
    copy->oid = oid;
    copy->noteClass = noteClass;
    copy->flags = flags;
    copy->created = created;
    copy->modified = modified;
    copy->profile = profile;
    copy->items = items;
    // The copied handles still belong to the source note. Left in place, they would be freed by
    // the copy's destructor while the source still uses them.
    for (NoteItem &item : copy->items)
        item.valueBlock = NULLHANDLE;
    copy->objects = objects;
    return copy;
}

std::string Note::DesignName() const {
    int title = Find("$TITLE");
    if (title < 0)
        return {};
    const NoteItem &item = items[static_cast<size_t>(title)];
    auto entries = TextEntries(item.type, item.value);
    if (!entries || entries->empty())
        return {};
    return AsciiLower(entries->front());
}

// A list is a count word, one length word per entry, then the entry bytes back to back. For "ab"
// and "c" the text starts at 2 + 2 * 2 = 6, and the entries lie at 6 to 8 and 8 to 9.
std::optional<std::vector<std::string>> TextEntries(WORD type, std::string_view value) {
    if (type == TYPE_TEXT)
        return std::vector<std::string>{std::string(value)};
    if (type != TYPE_TEXT_LIST)
        return std::nullopt;
    // A value too short to hold the count is an empty list, not a malformed one.
    if (value.size() < 2)
        return std::vector<std::string>{};
    WORD count = GetWord(value, 0);
    size_t lengths = 2, text = 2 + static_cast<size_t>(count) * 2;
    if (text > value.size())
        return std::nullopt;
    std::vector<std::string> entries;
    entries.reserve(count);
    for (WORD i = 0; i < count; ++i) {
        WORD length = GetWord(value, lengths + i * 2u);
        if (text + length > value.size())
            return std::nullopt;
        entries.emplace_back(value.substr(text, length));
        text += length;
    }
    return entries;
}

const std::vector<TextSpan> *ItemTextSpans(NoteItem &item) {
    TextSpans &cache = item.entries;
    if (!cache.decoded) {
        // Set before decoding, so a malformed list or another type is also remembered and not
        // examined again.
        cache.decoded = true;
        cache.spans.clear();
        const std::string_view value = item.value;
        if (item.type == TYPE_TEXT) {
            cache.valid = true;
            cache.spans.push_back(TextSpan{0, static_cast<uint32_t>(value.size())});
        } else if (item.type == TYPE_TEXT_LIST) {
            cache.valid = true;
            const WORD count = value.size() < 2 ? 0 : GetWord(value, 0);
            size_t text = 2 + static_cast<size_t>(count) * 2;
            // An empty value has no count word, so the text start of 2 lies beyond its end. The
            // test on count keeps it a valid empty list, as in TextEntries.
            if (count > 0 && text > value.size())
                cache.valid = false;
            cache.spans.reserve(cache.valid ? count : 0);
            for (WORD i = 0; cache.valid && i < count; ++i) {
                const WORD length = GetWord(value, 2 + i * 2u);
                if (text + length > value.size()) {
                    cache.valid = false;
                    break;
                }
                cache.spans.push_back(TextSpan{static_cast<uint32_t>(text), length});
                text += length;
            }
            if (!cache.valid)
                cache.spans.clear();
        }
    }
    return cache.valid ? &cache.spans : nullptr;
}

std::string EncodeTextList(const std::vector<std::string> &entries) {
    std::string out;
    PutWord(out, static_cast<WORD>(entries.size()));
    for (const std::string &entry : entries)
        PutWord(out, static_cast<WORD>(entry.size()));
    for (const std::string &entry : entries)
        out += entry;
    return out;
}

UNID NewUnid() {
    UNID unid{};
    // getrandom draws from the kernel, so forked processes never repeat each other's ids.
    size_t got = 0;
    auto *bytes = reinterpret_cast<unsigned char *>(&unid);
    // getrandom may deliver fewer bytes than asked for, so each pass requests only the rest.
    while (got < sizeof unid) {
        ssize_t n = ::getrandom(bytes + got, sizeof unid - got, 0);
        if (n > 0)
            got += static_cast<size_t>(n);
    }
    return unid;
}

} // namespace standin
