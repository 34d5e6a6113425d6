// NsfNote - item tests, readers, writers and file attachment on an open note.
#include "common/NsfNote.h"

#include "domino/api.h"

#include "quarto/unicode.h"

#include "common/CurrentTime.h"
#include "common/DominoApiTools.h"
#include "common/FileTools.h"
#include "common/TextEncoding.h"

namespace {

constexpr WORD kTextBufferSize = 1024;
// The most a read hands out: the buffer less its NUL.
constexpr std::size_t kReadCapacity = kTextBufferSize - 1;
constexpr std::size_t kMaxWordLength = 0xFFFF;
constexpr std::size_t kWordSize = 2;

std::wstring Quoted(const std::string &name) {
    return L"\"" + NarrowToWide(name) + L"\"";
}

std::wstring NotPresentNamed(const std::string &name) {
    return L"Item " + Quoted(name) + L" is not present in Note.";
}

// Whether a read of a stored text of that many bytes comes back cut to the buffer: the API then stops before a UTF-8
// character the buffer cannot hold whole, so a cut text may be up to a character's bytes shorter than the buffer.
bool CutToBuffer(std::size_t storedLength) {
    return storedLength > kReadCapacity;
}

// Whether a read of a stored text answered what the API hands out for it: the whole text, or, for one cut to the
// buffer, a part of it that fits; the API's failure form is an empty buffer, which no cut of a text gives.
bool ReadWhole(std::size_t storedLength, std::size_t readLength) {
    if (!CutToBuffer(storedLength))
        return readLength == storedLength;
    return readLength > 0 && readLength <= kReadCapacity;
}

std::wstring BufferText(char (&buffer)[kTextBufferSize]) {
    buffer[kTextBufferSize - 1] = '\0';
    std::size_t length = 0;
    while (buffer[length] != '\0')
        ++length;
    // A read that filled the whole buffer may end inside a UTF-8 sequence; the text then ends before that sequence.
    const bool filled = length == kReadCapacity;
    return NarrowToWide(std::string(buffer, filled ? Utf8CompleteLength({buffer, length}) : length));
}

WORD WordAt(const unsigned char *bytes) {
    return static_cast<WORD>(bytes[0] | (bytes[1] << 8));
}

} // namespace

void NsfNote::NoteReadFailure(const std::string &name, STATUS status, const std::wstring &cause) {
    ++failedReads_;
    if (readFailure_.empty())
        readFailure_ =
            L"Item " + Quoted(name) + L": " + (status != NOERROR ? DominoApiTools::GetStatusText(status) : cause);
}

bool NsfNote::HasItem(const std::string &name) {
    if (name.size() > kMaxWordLength)
        return false; // no item can carry such a name
    const STATUS status =
        NSFItemInfo(noteHandle_, name.c_str(), static_cast<WORD>(name.size()), nullptr, nullptr, nullptr, nullptr);
    if (status != NOERROR && ERR(status) != ERR_ITEM_NOT_FOUND)
        NoteReadFailure(name, status);
    return status == NOERROR;
}

WORD NsfNote::GetItemType(const std::string &name) {
    if (!HasItem(name))
        throw NsfNoteItemNotPresent(L"Item is not present in Note.");
    WORD type = 0;
    status_ = NSFItemInfo(noteHandle_, name.c_str(), static_cast<WORD>(name.size()), nullptr, &type, nullptr, nullptr);
    if (status_ != NOERROR) {
        NoteReadFailure(name, status_);
        throw NsfNoteItemNotPresent(NotPresentNamed(name));
    }
    return type;
}

bool NsfNote::IsTime(const std::string &name) {
    return GetItemType(name) == TYPE_TIME;
}
bool NsfNote::IsNumber(const std::string &name) {
    return GetItemType(name) == TYPE_NUMBER;
}
bool NsfNote::IsText(const std::string &name) {
    return GetItemType(name) == TYPE_TEXT;
}
bool NsfNote::IsTextList(const std::string &name) {
    return GetItemType(name) == TYPE_TEXT_LIST;
}

DWORD NsfNote::GetValueLength(const std::string &name) {
    if (!HasItem(name))
        throw NsfNoteItemNotPresent(NotPresentNamed(name));
    DWORD length = 0;
    status_ =
        NSFItemInfo(noteHandle_, name.c_str(), static_cast<WORD>(name.size()), nullptr, nullptr, nullptr, &length);
    if (status_ != NOERROR) {
        NoteReadFailure(name, status_);
        throw NsfNoteItemNotPresent(NotPresentNamed(name));
    }
    return length >= 2 ? length - 2 : 0;
}

bool NsfNote::IsNotEmpty(const std::string &name) {
    if (!HasItem(name))
        throw NsfNoteItemNotPresent(NotPresentNamed(name));
    return GetValueLength(name) > 0;
}

bool NsfNote::HasValue(const std::string &name) {
    return HasItem(name) && IsNotEmpty(name);
}

TIMEDATE NsfNote::GetTimeItem(const std::string &name) {
    if (!IsTime(name))
        throw NsfNoteInvalidItemType(L"Item " + Quoted(name) + L" is not type Time.");
    TIMEDATE time{};
    if (!NSFItemGetTime(noteHandle_, name.c_str(), &time)) {
        NoteReadFailure(name, NOERROR, L"its time could not be read");
        throw NsfNoteItemNotPresent(NotPresentNamed(name));
    }
    return time;
}

NUMBER NsfNote::GetNumberItem(const std::string &name) {
    if (!IsNumber(name))
        throw NsfNoteInvalidItemType(L"Item is not type Number.");
    NUMBER number = 0;
    if (!NSFItemGetNumber(noteHandle_, name.c_str(), &number)) {
        NoteReadFailure(name, NOERROR, L"its number could not be read");
        throw NsfNoteItemNotPresent(NotPresentNamed(name));
    }
    return number;
}

std::wstring NsfNote::GetTextItem(const std::string &name) {
    try {
        if (!IsText(name))
            throw NsfNoteInvalidItemType(L"Item is not type Text.");
    } catch (NsfNoteInvalidItemType error) {
        throw NsfNoteError(L"Invalid item-type " + Quoted(name) + L" : " + error.Message());
    } catch (NsfNoteItemNotPresent error) {
        throw NsfNoteError(L"Item " + Quoted(name) + L" is not present: " + error.Message());
    }
    char buffer[kTextBufferSize] = {};
    // The call answers 0 for an empty text and for one it could not read; only the value's length tells them apart.
    if (NSFItemGetText(noteHandle_, name.c_str(), buffer, kTextBufferSize) == 0 && GetValueLength(name) > 0)
        NoteReadFailure(name, NOERROR, L"its text could not be read");
    return BufferText(buffer);
}

std::wstring NsfNote::GetTextListEntry(const std::string &name, WORD index) {
    char buffer[kTextBufferSize] = {};
    NSFItemGetTextListEntry(noteHandle_, name.c_str(), index, buffer, kTextBufferSize);
    return BufferText(buffer);
}

std::optional<std::vector<WORD>> NsfNote::StoredEntryLengths(const std::string &name) {
    BLOCKID value{};
    DWORD valueLength = 0;
    const STATUS status =
        NSFItemInfo(noteHandle_, name.c_str(), static_cast<WORD>(name.size()), nullptr, nullptr, &value, &valueLength);
    if (status != NOERROR) {
        NoteReadFailure(name, status);
        return std::nullopt;
    }
    const auto *bytes = static_cast<const unsigned char *>(OSLockBlock(value));
    if (bytes == nullptr) {
        NoteReadFailure(name, NOERROR, L"its entries could not be read");
        return std::nullopt;
    }
    // The value: its type word, the count of entries, one length word per entry, then the entries. A value too short
    // for its own count or lengths is no list the API could read.
    std::optional<std::vector<WORD>> lengths(std::in_place);
    const std::size_t size = valueLength >= kWordSize ? valueLength - kWordSize : 0;
    const unsigned char *list = bytes + kWordSize;
    const std::size_t count = size >= kWordSize ? WordAt(list) : 0;
    std::size_t texts = kWordSize * (1 + count);
    if (count > 0 && texts > size) {
        lengths.reset();
    } else {
        lengths->reserve(count);
        for (std::size_t index = 0; index < count && lengths; ++index) {
            const WORD length = WordAt(list + kWordSize * (1 + index));
            texts += length;
            if (texts > size)
                lengths.reset();
            else
                lengths->push_back(length);
        }
    }
    if (!OSUnlockBlock(value) || !lengths) {
        NoteReadFailure(name, NOERROR, L"its entries could not be read");
        return std::nullopt;
    }
    return lengths;
}

void NsfNote::GetTextList(const std::string &name, std::vector<std::wstring> &list, bool clear) {
    if (clear)
        list.clear();
    if (!IsTextList(name) && !IsText(name)) {
        throw NsfNoteInvalidItemType(L"Item " + Quoted(name) + L" is not type TextList (or Text)");
    }
    if (IsTextList(name)) {
        // The calls answer 0 entries, or an empty entry, for what they could not read; each entry's own stored length
        // tells such a read from an empty entry or from one cut to the buffer.
        const std::optional<std::vector<WORD>> stored = StoredEntryLengths(name);
        const WORD entries = NSFItemGetTextListEntries(noteHandle_, name.c_str());
        bool whole = stored && stored->size() == entries;
        for (WORD index = 0; index < entries; ++index) {
            char buffer[kTextBufferSize] = {};
            const WORD length = NSFItemGetTextListEntry(noteHandle_, name.c_str(), index, buffer, kTextBufferSize);
            whole = whole && ReadWhole((*stored)[index], length);
            list.push_back(BufferText(buffer));
        }
        if (stored && !whole)
            NoteReadFailure(name, NOERROR, L"its entries could not be read");
    } else {
        list.push_back(GetTextItem(name));
    }
}

std::wstring NsfNote::GetTextItemOrEmpty(const std::string &name) {
    if (!HasValue(name))
        return std::wstring();
    return GetTextItem(name);
}

TIMEDATE NsfNote::GetTimeItemOrNow(const std::string &name) {
    if (!HasValue(name))
        return CurrentTimeDate();
    return GetTimeItem(name);
}

NUMBER NsfNote::GetNumberItemOr(const std::string &name, NUMBER defaultValue) {
    if (!HasValue(name))
        return defaultValue;
    return GetNumberItem(name);
}

void NsfNote::ThrowIfWriteFailed() const {
    if (status_ != NOERROR)
        throw DominoApiError(DominoApiTools::GetStatusText(status_));
}

void NsfNote::SetTextItem(const std::string &name, std::string value) {
    // The API takes a 16-bit length: a longer value is refused whole rather than written cut.
    if (value.size() > kMaxWordLength) {
        status_ = ERR_SI_TOO_LONG;
    } else {
        status_ = NSFItemSetText(noteHandle_, name.c_str(), value.data(), static_cast<WORD>(value.size()));
    }
    ThrowIfWriteFailed();
}

void NsfNote::SetTextItemUtf8(const std::string &name, const std::wstring &value) {
    SetTextItem(name, quarto::unicode::to_multibyte(value, quarto::unicode::utf8_code_page));
}

void NsfNote::SetTimeItem(const std::string &name, const TIMEDATE &time) {
    status_ = NSFItemSetTime(noteHandle_, name.c_str(), &time);
    ThrowIfWriteFailed();
}

void NsfNote::SetTimeItemNow(const std::string &name) {
    SetTimeItem(name, CurrentTimeDate());
}

void NsfNote::SetNumberItem(const std::string &name, NUMBER value) {
    status_ = NSFItemSetNumber(noteHandle_, name.c_str(), &value);
    ThrowIfWriteFailed();
}

void NsfNote::AppendTextListEntry(const std::string &name, std::string text, bool allowDuplicates) {
    // As for SetTextItem: an entry that the 16-bit length cannot carry is refused, never appended cut.
    if (text.size() > kMaxWordLength) {
        status_ = ERR_SI_TOO_LONG;
    } else {
        status_ = NSFItemAppendTextList(noteHandle_, name.c_str(), text.data(), static_cast<WORD>(text.size()),
                                        allowDuplicates ? TRUE : FALSE);
    }
    ThrowIfWriteFailed();
}

void NsfNote::AttachFile(const std::string &path) {
    if (path.empty())
        throw NsfNoteError(L"Filename and path empty.");
    if (!FileExists(NarrowToWide(path)))
        throw NsfNoteError(L"File and/or pathname does not exist.");
    const std::string attachmentName = NarrowFileNameFromPath(path);
    const STATUS status = NSFNoteAttachFile(noteHandle_, "$FILE", 5, path.c_str(), attachmentName.c_str(), HOST_LOCAL);
    if (status != NOERROR) {
        throw NsfNoteError(L"Could not attach file to note" + DominoApiTools::GetStatusText(status));
    }
}
