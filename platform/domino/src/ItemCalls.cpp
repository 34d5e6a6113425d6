/* ItemCalls.cpp - the item calls: information and value blocks, text, text-list, number and time readers and
 * writers, append, delete and scan.
 *
 * Stored values are the bytes after the type word, little-endian. Names are limited to 255 bytes and values
 * to 65535 (MIME parts excepted): ERR_SI_TOO_LONG. A missing item gives ERR_ITEM_NOT_FOUND (0x0222), or the
 * reader's failure form (0, FALSE, an empty buffer). */
#include <cstdio>
#include <cstring>
#include <vector>

#include "domino/nsf.h"

#include "Database.h"
#include "Memory.h"
#include "Runtime.h"
#include "Text.h"
#include "TimeCodec.h"

namespace standin {

namespace {

// Callers that take a C-string name pass CText a bound of one byte more than this, so that an
// overlong name can still be told from one of exactly 255 bytes.
constexpr size_t kMaxName = 255;
constexpr size_t kMaxValue = 65535;

// valueSize is without the type word. The name is judged before the value, so an empty name gives
// ERR_SI_ARGUMENT whatever the size.
STATUS CheckSizes(std::string_view name, WORD type, size_t valueSize) {
    if (name.empty())
        return ERR_SI_ARGUMENT;
    if (name.size() > kMaxName)
        return ERR_SI_TOO_LONG;
    if (type != TYPE_MIME_PART && valueSize > kMaxValue)
        return ERR_SI_TOO_LONG;
    // Only MIME parts get this far with a large value. 0xFFFFFFFD plus the 2 bytes of the type
    // word is 0xFFFFFFFF, the largest DWORD, so the length that FillInfo reports cannot wrap.
    if (valueSize > 0xFFFFFFFDull)
        return ERR_SI_TOO_LONG;
    return NOERROR;
}

// A value shorter than a double gives empty text, not an error. The bytes are copied out because a
// string's data need not be aligned for a double. Fifteen significant digits hide binary rounding:
// 0.1 prints as 0.1, where seventeen would give 0.10000000000000001. From 1e15 up the text takes
// the exponent form, 1e+15.
std::string NumberText(std::string_view value) {
    if (value.size() < sizeof(double))
        return {};
    double number;
    std::memcpy(&number, value.data(), sizeof number);
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", number);
    return text;
}

// Expects at least 8 bytes; TimeText and GetFixed both check this before calling. The two words
// are read in the order NSFItemSetTime writes them.
TIMEDATE TimeValue(std::string_view value) {
    TIMEDATE time{};
    time.Innards[0] = GetDword(value, 0);
    time.Innards[1] = GetDword(value, 4);
    return time;
}

std::string TimeText(std::string_view value) {
    if (value.size() < 8)
        return {};
    return FormatTime(MachineIntlSettings(), nullptr, TimeValue(value));
}

// The separator goes between entries only, and empty entries keep their place: "a", "" and "b"
// with ";" give "a;;b". An empty list gives empty text.
std::string Join(const std::vector<std::string> &entries, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i)
            out += sep;
        out += entries[i];
    }
    return out;
}

// The value of an item as text: text, list joined by sep, number, time; nothing for other types.
std::optional<std::string> ItemAsText(const NoteItem &item, std::string_view sep) {
    switch (item.type) {
    case TYPE_TEXT:
        return item.value;
    // A list whose bytes cannot be split into entries becomes empty text, while a type outside
    // this switch gives no value at all.
    case TYPE_TEXT_LIST: {
        auto entries = TextEntries(item.type, item.value);
        return entries ? Join(*entries, sep) : std::string();
    }
    case TYPE_NUMBER:
        return NumberText(item.value);
    case TYPE_TIME:
        return TimeText(item.value);
    default:
        return std::nullopt;
    }
}

// The caller must hold the note's lock and pass a valid index. Each out pointer may be null.
void FillInfo(Note &note, size_t index, BLOCKID *itemBlock, WORD *type, BLOCKID *valueBlock, DWORD *valueLen) {
    const NoteItem &item = note.items[index];
    if (type)
        *type = item.type;
    // The reported length includes the type word, which the stored value lacks: a 5-byte text is
    // reported as 7.
    if (valueLen)
        *valueLen = static_cast<DWORD>(item.value.size() + 2);
    // A value block is requested from the note only when the caller wants one of the two ids.
    if (itemBlock || valueBlock) {
        const DHANDLE block = note.ValueBlock(index);
        // Both ids carry the same pool handle and differ only in the block number, 0xFFFF for the
        // item and 0 for its value. NSFItemInfoNext finds the item again by the pool alone, so
        // either id works as its prevItem.
        if (itemBlock)
            *itemBlock = BLOCKID{block, 0xFFFF};
        if (valueBlock)
            *valueBlock = BLOCKID{block, 0};
    }
}

// Called before the first check that can fail, so that after an error the caller finds null blocks
// and zeros and not leftovers of an earlier call.
void ClearInfo(BLOCKID *itemBlock, WORD *type, BLOCKID *valueBlock, DWORD *valueLen) {
    if (itemBlock)
        *itemBlock = BLOCKID{NULLHANDLE, 0};
    if (valueBlock)
        *valueBlock = BLOCKID{NULLHANDLE, 0};
    if (type)
        *type = 0;
    if (valueLen)
        *valueLen = 0;
}

// The first item of name, or null; the note's lock must be held.
NoteItem *FirstItem(Note &note, std::string_view name) {
    // The pointer leads into the note's items vector, so it must not be used after items are added
    // or removed.
    int index = note.Find(name);
    return index < 0 ? nullptr : &note.items[static_cast<size_t>(index)];
}

// The common path of the text, number and time setters. Sizes are checked before the note's mutex
// is taken, so a refused value leaves the note unchanged.
STATUS SetValue(const char *callName, NOTEHANDLE handle, const char *name, WORD type, WORD flags, std::string value) {
    Call call(callName);
    std::string_view itemName = CText(name, kMaxName + 1);
    NoteAccess access = AccessNote(call, handle, itemName);
    if (access.status)
        return access.status;
    if (STATUS status = CheckSizes(itemName, type, value.size()))
        return call.Result(status);
    std::lock_guard lock(access.note->mutex);
    access.note->SetItem(itemName, type, flags, std::move(value));
    return NOERROR;
}

// A fixed-size reader: FALSE unless the first item of name has the type and at least size bytes, which read gets.
template <class Read>
BOOL GetFixed(const char *callName, NOTEHANDLE handle, const char *name, const void *out, WORD type, size_t size,
              Read read) {
    Call call(callName);
    std::string_view itemName = CText(name, kMaxName + 1);
    NoteAccess access = AccessNote(call, handle, itemName);
    if (access.status || out == nullptr)
        return FALSE;
    std::lock_guard lock(access.note->mutex);
    const NoteItem *item = FirstItem(*access.note, itemName);
    // Nothing is converted: a number stored as text gives FALSE. The size check is what lets read
    // take its bytes without a check of its own; extra bytes after them are ignored.
    if (item == nullptr || item->type != type || item->value.size() < size)
        return FALSE;
    read(item->value);
    return TRUE;
}

// A reader into a caller's buffer, emptied first: 0 unless the note has an item of name, whose value read puts
// in the buffer. A missing item leaves missing as the call's status (NOERROR: nothing to log).
template <class Read>
WORD GetIntoBuffer(const char *callName, NOTEHANDLE handle, const char *name, char *buf, WORD len, STATUS missing,
                   Read read) {
    Call call(callName);
    CopyOut({}, buf, len);
    std::string_view itemName = CText(name, kMaxName + 1);
    NoteAccess access = AccessNote(call, handle, itemName);
    if (access.status)
        return 0;
    std::lock_guard lock(access.note->mutex);
    NoteItem *item = FirstItem(*access.note, itemName);
    if (item == nullptr)
        return call.Result(missing), 0;
    // Runs under the lock, because read gets a reference into the note's items.
    return read(*item);
}

} // namespace

} // namespace standin

using namespace standin;

DOMINO_API STATUS NSFItemInfo(NOTEHANDLE handle, const char *name, WORD nameLen, BLOCKID *item, WORD *type,
                              BLOCKID *value, DWORD *valueLen) {
    Call call("NSFItemInfo");
    ClearInfo(item, type, value, valueLen);
    std::string_view itemName = NameArg(name, nameLen);
    NoteAccess access = AccessNote(call, handle, itemName);
    if (access.status)
        return access.status;
    std::lock_guard lock(access.note->mutex);
    const int found = access.note->Find(itemName);
    if (found < 0)
        return call.Result(ERR_ITEM_NOT_FOUND);
    FillInfo(*access.note, static_cast<size_t>(found), item, type, value, valueLen);
    return NOERROR;
}

// prevItem comes by value, so a caller may pass the same variable as prevItem and item, although
// ClearInfo wipes item first.
DOMINO_API STATUS NSFItemInfoNext(NOTEHANDLE handle, BLOCKID prevItem, const char *name, WORD nameLen, BLOCKID *item,
                                  WORD *type, BLOCKID *value, DWORD *valueLen) {
    Call call("NSFItemInfoNext");
    ClearInfo(item, type, value, valueLen);
    std::string_view itemName = NameArg(name, nameLen);
    NoteAccess access = AccessNote(call, handle, itemName);
    if (access.status)
        return access.status;
    std::lock_guard lock(access.note->mutex);
    Note &note = *access.note;
    const int previous = note.ItemWithBlock(prevItem.pool);
    if (previous < 0)
        return call.Result(ERR_ITEM_NOT_FOUND);
    // The search starts just after the previous item. With items A, B, A and the first A as
    // previous, it starts at index 1 and finds index 2; the next call starts at 3 and ends with
    // ERR_ITEM_NOT_FOUND. A previous block that the note does not know gives the same status.
    const int index = note.Find(itemName, static_cast<size_t>(previous) + 1);
    if (index < 0)
        return call.Result(ERR_ITEM_NOT_FOUND);
    FillInfo(note, static_cast<size_t>(index), item, type, value, valueLen);
    return NOERROR;
}

// The returned 0 is the same for a missing item and for a type without a text form; only the
// call's recorded status tells the first apart.
DOMINO_API WORD NSFItemGetText(NOTEHANDLE handle, const char *name, char *buf, WORD len) {
    return GetIntoBuffer("NSFItemGetText", handle, name, buf, len, ERR_ITEM_NOT_FOUND, [&](const NoteItem &item) {
        auto text = ItemAsText(item, ";");
        return text ? CopyOut(*text, buf, len) : WORD{0};
    });
}

DOMINO_API WORD NSFItemGetTextListEntries(NOTEHANDLE handle, const char *name) {
    Call call("NSFItemGetTextListEntries");
    std::string_view itemName = CText(name, kMaxName + 1);
    NoteAccess access = AccessNote(call, handle, itemName);
    // An injected status is returned in place of the count; other access failures read as no
    // entries.
    if (access.status)
        return call.WasInjected() ? access.status : 0;
    std::lock_guard lock(access.note->mutex);
    NoteItem *item = FirstItem(*access.note, itemName);
    if (item == nullptr)
        return 0;
    const std::vector<TextSpan> *entries = ItemTextSpans(*item);
    return entries ? static_cast<WORD>(entries->size()) : 0;
}

DOMINO_API WORD NSFItemGetTextListEntry(NOTEHANDLE handle, const char *name, WORD entry, char *buf, WORD len) {
    return GetIntoBuffer("NSFItemGetTextListEntry", handle, name, buf, len, NOERROR, [&](NoteItem &item) {
        const std::vector<TextSpan> *entries = ItemTextSpans(item);
        // Entries count from 0, so an entry equal to the number of entries is already out of
        // range.
        if (entries == nullptr || entry >= entries->size())
            return WORD{0};
        // Offsets are from the start of the stored value. The list "ab", "c" is a count word, two
        // length words and then "abc", so its entries lie at offsets 6 and 8, and one is copied
        // without decoding the others.
        const TextSpan span = (*entries)[entry];
        return CopyOut(std::string_view(item.value).substr(span.offset, span.length), buf, len);
    });
}

DOMINO_API BOOL NSFItemGetNumber(NOTEHANDLE handle, const char *name, NUMBER *out) {
    return GetFixed("NSFItemGetNumber", handle, name, out, TYPE_NUMBER, sizeof(double),
                    [&](std::string_view value) { std::memcpy(out, value.data(), sizeof(double)); });
}

DOMINO_API BOOL NSFItemGetTime(NOTEHANDLE handle, const char *name, TIMEDATE *out) {
    return GetFixed("NSFItemGetTime", handle, name, out, TYPE_TIME, 8,
                    [&](std::string_view value) { *out = TimeValue(value); });
}

// Unlike NSFItemGetText, a missing item is not recorded as an error. The separator is passed with
// its length of 1, so a zero byte works as one too.
DOMINO_API WORD NSFItemConvertToText(NOTEHANDLE handle, const char *name, char *buf, WORD len, char sep) {
    return GetIntoBuffer("NSFItemConvertToText", handle, name, buf, len, NOERROR, [&](const NoteItem &item) {
        auto text = ItemAsText(item, std::string_view(&sep, 1));
        return text ? CopyOut(*text, buf, len) : WORD{0};
    });
}

DOMINO_API STATUS NSFItemSetText(NOTEHANDLE note, const char *name, const void *text, WORD len) {
    // With no text the length is dropped, or the string below would be built from bytes beyond the
    // empty literal. The item is still set, to an empty text.
    if (text == nullptr)
        len = 0;
    return SetValue("NSFItemSetText", note, name, TYPE_TEXT, ITEM_SUMMARY,
                    std::string(static_cast<const char *>(text ? text : ""), len));
}

DOMINO_API STATUS NSFItemSetTextSummary(NOTEHANDLE note, const char *name, const void *text, WORD len, BOOL summary) {
    if (text == nullptr)
        len = 0;
    return SetValue("NSFItemSetTextSummary", note, name, TYPE_TEXT, summary ? ITEM_SUMMARY : 0,
                    std::string(static_cast<const char *>(text ? text : ""), len));
}

DOMINO_API STATUS NSFItemSetNumber(NOTEHANDLE note, const char *name, const NUMBER *value) {
    // The null pointer has to be caught before its bytes are copied. This Call lives only in this
    // branch, since SetValue makes its own; a status from Ready takes precedence over
    // ERR_SI_ARGUMENT.
    if (value == nullptr) {
        Call call("NSFItemSetNumber");
        return call.Result(call.Ready() ? call.Ready() : ERR_SI_ARGUMENT);
    }
    std::string bytes(sizeof(double), '\0');
    std::memcpy(bytes.data(), value, sizeof(double));
    return SetValue("NSFItemSetNumber", note, name, TYPE_NUMBER, ITEM_SUMMARY, std::move(bytes));
}

DOMINO_API STATUS NSFItemSetTime(NOTEHANDLE note, const char *name, const TIMEDATE *value) {
    if (value == nullptr) {
        Call call("NSFItemSetTime");
        return call.Result(call.Ready() ? call.Ready() : ERR_SI_ARGUMENT);
    }
    std::string bytes;
    PutDword(bytes, value->Innards[0]);
    PutDword(bytes, value->Innards[1]);
    return SetValue("NSFItemSetTime", note, name, TYPE_TIME, ITEM_SUMMARY, std::move(bytes));
}

DOMINO_API STATUS NSFItemAppendTextList(NOTEHANDLE handle, const char *name, const char *text, WORD len,
                                        BOOL allowDuplicates) {
    Call call("NSFItemAppendTextList");
    std::string_view itemName = CText(name, kMaxName + 1);
    NoteAccess access = AccessNote(call, handle, itemName);
    if (access.status)
        return access.status;
    // Only the name is checked here, hence the size of 0; the size of the list is known only once
    // it is built, and is checked then.
    if (STATUS status = CheckSizes(itemName, TYPE_TEXT_LIST, 0))
        return call.Result(status);
    // A null text appends an empty entry, whatever len says.
    const std::string_view entry(text ? text : "", text ? len : 0);
    std::lock_guard lock(access.note->mutex);
    Note &note = *access.note;
    // The new value is written from the stored one's bytes, so that appending to a long list does not decode it.
    std::string_view lengths, texts; // of the existing entries, as stored
    size_t count = 0;
    std::string single; // a text item's one entry as a list's length word
    WORD flags = ITEM_SUMMARY;
    if (NoteItem *item = FirstItem(note, itemName)) {
        if (const std::vector<TextSpan> *spans = ItemTextSpans(*item)) {
            const std::string_view value = item->value;
            // Entries are compared byte for byte, so "Ab" and "ab" are different. A match is a
            // success that changes nothing: a plain text item equal to the entry even stays a text
            // item.
            for (const TextSpan &span : *spans)
                if (!allowDuplicates && value.substr(span.offset, span.length) == entry)
                    return NOERROR;
            count = spans->size();
            if (item->type == TYPE_TEXT) {
                PutWord(single, static_cast<WORD>(value.size()));
                // lengths is a view of single, which therefore has to live until the new value is
                // written.
                lengths = single;
                texts = value;
            } else if (count > 0) {
                // The length words follow the 2-byte count, 2 bytes for each entry. The test for
                // count above 0 also guards front and back below, which an empty vector does not
                // have.
                lengths = value.substr(2, count * 2);
                const size_t end = spans->back().offset + spans->back().length;
                texts = value.substr(spans->front().offset, end - spans->front().offset);
            }
        }
        // The item's flags survive the append. An item without text spans leaves count at 0 and
        // both views empty, so the new list holds just the appended entry.
        flags = item->flags;
    }
    // The count is stored in a WORD, where 65536 would become 0. The size limit below is met
    // sooner: 32767 entries need 65536 bytes even when all are empty.
    if (count + 1 > 0xFFFF)
        return call.Result(ERR_SI_TOO_LONG);
    std::string value;
    value.reserve(2 + lengths.size() + 2 + texts.size() + entry.size());
    // The new length word goes between the old lengths and the old texts. Appending "def" to "ab",
    // "c" writes count 3, lengths 2, 1, 3 and "abcdef", 14 bytes in all.
    PutWord(value, static_cast<WORD>(count + 1));
    value += lengths;
    PutWord(value, static_cast<WORD>(entry.size()));
    value += texts;
    value += entry;
    if (value.size() > kMaxValue)
        return call.Result(ERR_SI_TOO_LONG);
    // Has to come after the value is complete, since texts, and for a list lengths, are views of
    // the stored item's bytes. A text item becomes a text list here.
    note.SetItem(itemName, TYPE_TEXT_LIST, flags, std::move(value));
    return NOERROR;
}

DOMINO_API STATUS NSFItemDelete(NOTEHANDLE handle, const char *name, WORD nameLen) {
    Call call("NSFItemDelete");
    std::string_view itemName = NameArg(name, nameLen);
    NoteAccess access = AccessNote(call, handle, itemName);
    if (access.status)
        return access.status;
    std::lock_guard lock(access.note->mutex);
    // Removes every item of the name, not just the first one that the readers see.
    if (access.note->RemoveAll(itemName) == 0)
        return call.Result(ERR_ITEM_NOT_FOUND);
    return NOERROR;
}

DOMINO_API STATUS NSFItemAppend(NOTEHANDLE handle, WORD flags, const char *name, WORD nameLen, WORD type,
                                const void *value, DWORD len) {
    Call call("NSFItemAppend");
    std::string_view itemName = NameArg(name, nameLen);
    NoteAccess access = AccessNote(call, handle, itemName);
    if (access.status)
        return access.status;
    if (value == nullptr && len != 0)
        return call.Result(ERR_SI_ARGUMENT);
    // Checked before the bytes are copied, so a refused length is never read from the caller's
    // memory.
    if (STATUS status = CheckSizes(itemName, type, len))
        return call.Result(status);
    std::string bytes(static_cast<const char *>(value ? value : ""), value ? len : 0);
    std::lock_guard lock(access.note->mutex);
    access.note->Append(itemName, type, flags, std::move(bytes));
    return NOERROR;
}

DOMINO_API STATUS NSFItemScan(NOTEHANDLE handle, ITEMSCANPROC proc, void *ctx) {
    Call call("NSFItemScan");
    NoteAccess access = AccessNote(call, handle);
    if (access.status)
        return access.status;
    // The handle is checked first, so a bad handle is reported even when the callback is null as
    // well.
    if (proc == nullptr)
        return call.Result(ERR_SI_ARGUMENT);
    std::vector<NoteItem> items;
    {
        // The scan runs on a copy, so the callback may read and change the note.
        std::lock_guard lock(access.note->mutex);
        items = access.note->items;
    }
    // Items the callback adds are not visited, and ones it deletes are still passed. The name and
    // value pointers belong to the copy and end with this call, so a callback that keeps them must
    // copy the bytes.
    for (const NoteItem &item : items) {
        STATUS status = proc(item.flags, item.name.data(), static_cast<WORD>(item.name.size()), item.type,
                             item.value.data(), static_cast<DWORD>(item.value.size()), ctx);
        // The first non-zero status stops the scan and becomes its result.
        if (status != NOERROR)
            return call.Result(status);
    }
    return NOERROR;
}
