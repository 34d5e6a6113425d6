// TypedItems - the one writer and reader of typed note items for the tests.
//
// A TypedItem is an item as the storage holds it: its name, type, flags and value bytes (those after the type word).
// The encoders make the bytes of a text list, a number, a time and an RFC 822 text, and read a list's entries back;
// an ItemRow is a text, number or text-list item written as a short table row {name, value};
// SetItem writes an item in place of those of its name through the API call of its type, AppendItem adds one as it
// is, and ReadItems reads every item of a note back in order. Header-only: it needs only the stand-in library, so the
// stand-in's own tests use it too.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domino/api.h"
#include "domino/types.h"

namespace test_support {

struct TypedItem {
    std::string name;
    WORD type = TYPE_TEXT;
    std::string value; // the bytes after the type word
    WORD flags = ITEM_SUMMARY;
    bool operator==(const TypedItem &) const = default;
};

// --- values as the storage holds them ------------------------------------------------------------------------------

constexpr std::size_t kWordBytes = 2;
constexpr std::size_t kNumberBytes = sizeof(NUMBER);
constexpr std::size_t kTimeBytes = sizeof(TIMEDATE);

// A count or length: a little-endian 16-bit word.
inline void PutWord(std::string &out, std::size_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

inline std::size_t WordAt(std::string_view bytes, std::size_t offset) {
    return static_cast<unsigned char>(bytes[offset]) |
           static_cast<std::size_t>(static_cast<unsigned char>(bytes[offset + 1])) << 8;
}

// A text list: the entry count, each entry's length, then the entries' bytes.
inline std::string TextListValue(const std::vector<std::string> &entries) {
    std::string out;
    PutWord(out, entries.size());
    for (const std::string &entry : entries)
        PutWord(out, entry.size());
    for (const std::string &entry : entries)
        out += entry;
    return out;
}

// The entries of a text-list value; of a malformed one, those before the first that runs past its end (none when the
// lengths do).
inline std::vector<std::string> TextListEntries(std::string_view value) {
    std::vector<std::string> entries;
    if (value.size() < kWordBytes)
        return entries;
    const std::size_t count = WordAt(value, 0);
    std::size_t text = kWordBytes * (1 + count);
    if (text > value.size())
        return entries;
    for (std::size_t index = 0; index < count; ++index) {
        const std::size_t length = WordAt(value, kWordBytes + kWordBytes * index);
        if (length > value.size() - text)
            break;
        entries.emplace_back(value.substr(text, length));
        text += length;
    }
    return entries;
}

inline std::string NumberValue(NUMBER number) {
    return std::string(reinterpret_cast<const char *>(&number), kNumberBytes);
}

// The number of a value of at least kNumberBytes bytes.
inline NUMBER NumberOf(std::string_view value) {
    NUMBER number = 0;
    std::memcpy(&number, value.data(), kNumberBytes);
    return number;
}

inline std::string TimeValue(const TIMEDATE &time) {
    return std::string(reinterpret_cast<const char *>(&time), kTimeBytes);
}

// The time of a value of at least kTimeBytes bytes.
inline TIMEDATE TimeOf(std::string_view value) {
    TIMEDATE time{};
    std::memcpy(&time, value.data(), kTimeBytes);
    return time;
}

// A header field as the mail gateway stores it: version 1, four reserved bytes, the lengths of the native part, the
// name, the delimiter and the body, then those four.
inline std::string Rfc822Value(const std::string &native, const std::string &name, const std::string &delimiter,
                               const std::string &body) {
    constexpr std::size_t kVersion = 1;
    constexpr std::size_t kReservedBytes = 4;
    std::string out;
    PutWord(out, kVersion);
    out.append(kReservedBytes, '\0');
    for (std::size_t length : {native.size(), name.size(), delimiter.size(), body.size()})
        PutWord(out, length);
    return out + native + name + delimiter + body;
}

// --- items ---------------------------------------------------------------------------------------------------------

inline TypedItem TextItem(std::string name, std::string text) {
    return {std::move(name), TYPE_TEXT, std::move(text)};
}

inline TypedItem ListItem(std::string name, const std::vector<std::string> &entries) {
    return {std::move(name), TYPE_TEXT_LIST, TextListValue(entries)};
}

inline TypedItem NumberItem(std::string name, NUMBER number) {
    return {std::move(name), TYPE_NUMBER, NumberValue(number)};
}

inline TypedItem TimeItem(std::string name, const TIMEDATE &time) {
    return {std::move(name), TYPE_TIME, TimeValue(time)};
}

// A row of a compact item table: {name, text}, {name, number} or {name, std::vector<std::string>{...}} is a text,
// number or text-list item as TextItem, NumberItem and ListItem make it.
struct ItemRow : TypedItem {
    ItemRow(std::string name, std::string text) : TypedItem(TextItem(std::move(name), std::move(text))) {}
    ItemRow(std::string name, NUMBER number) : TypedItem(NumberItem(std::move(name), number)) {}
    ItemRow(std::string name, const std::vector<std::string> &entries)
        : TypedItem(ListItem(std::move(name), entries)) {}
};

// Adds the item after any of its name, its flags and bytes as they are.
inline STATUS AppendItem(NOTEHANDLE note, const TypedItem &item) {
    return NSFItemAppend(note, item.flags, item.name.data(), static_cast<WORD>(item.name.size()), item.type,
                         item.value.data(), static_cast<DWORD>(item.value.size()));
}

// Writes the item in place of the note's items of its name, as a summary item: a text, a number or a time through the
// call of its type, a text list entry by entry (an empty list leaves no item); any other type, or a number or time
// of another size, goes as AppendItem writes it. Answers the first failing status.
inline STATUS SetItem(NOTEHANDLE note, const TypedItem &item) {
    const char *name = item.name.c_str();
    switch (item.type) {
    case TYPE_TEXT:
        return NSFItemSetText(note, name, item.value.data(), static_cast<WORD>(item.value.size()));
    case TYPE_NUMBER:
        if (item.value.size() == kNumberBytes) {
            const NUMBER number = NumberOf(item.value);
            return NSFItemSetNumber(note, name, &number);
        }
        break;
    case TYPE_TIME:
        if (item.value.size() == kTimeBytes) {
            const TIMEDATE time = TimeOf(item.value);
            return NSFItemSetTime(note, name, &time);
        }
        break;
    case TYPE_TEXT_LIST:
        NSFItemDelete(note, name, static_cast<WORD>(item.name.size()));
        for (const std::string &entry : TextListEntries(item.value)) {
            if (const STATUS status =
                    NSFItemAppendTextList(note, name, entry.data(), static_cast<WORD>(entry.size()), TRUE))
                return status;
        }
        return NOERROR;
    default:
        break;
    }
    NSFItemDelete(note, name, static_cast<WORD>(item.name.size()));
    return AppendItem(note, item);
}

// Every item of the note, in stored order. Answers the scan's status.
inline STATUS ReadItems(NOTEHANDLE note, std::vector<TypedItem> &items) {
    items.clear();
    return NSFItemScan(
        note,
        [](WORD flags, const char *name, WORD nameLength, WORD type, const void *value, DWORD valueLength,
           void *context) {
            static_cast<std::vector<TypedItem> *>(context)->push_back(
                {std::string(name, nameLength), type, std::string(static_cast<const char *>(value), valueLength),
                 flags});
            return STATUS{NOERROR};
        },
        &items);
}

} // namespace test_support
