// MimeNote - reads the MIME content of a mail note into the narrow text that the scanning engine judges.
//
// The header text is the configured headers in the list's order; the body text is the root entity's header block
// followed by every part below it, depth first, each level ended by its closing delimiter, or by the root's own
// body when the message has no parts. Item values and entity data are copied byte for byte out of locked API
// memory, always within the lengths the API reports; an RFC 822 item whose stored lengths overrun its value is
// refused rather than read. Every API refusal becomes DominoApiError inside and MimeNoteError at Read.
#include "smtp/MimeNote.h"

#include <algorithm>
#include <mutex>

#include "domino/nsf.h"
#include "domino/os.h"

#include "common/DominoApiTools.h"
#include "common/FileWrite.h"
#include "common/MemoryHandle.h"
#include "common/TextEncoding.h"

namespace {

constexpr WORD kTextBufferSize = 1024;
constexpr WORD kEntryReadSize = 1023;
constexpr std::size_t kRfc822DescriptorSize = 14;
constexpr std::size_t kTypeWordSize = 2;
constexpr DWORD kItemNameBufferSize = 32;
constexpr DWORD kAllData = 0xFFFFFFFF;
// The largest buffer a thread keeps for its next message.
constexpr std::size_t kLargestKeptBuffer = 8 * 1024 * 1024;

// The text buffers of the thread's last message, kept for its next one: freeing them after every message would
// give their memory back to the system, and the next read would fault it in again.
struct KeptBuffers {
    std::string body;
    std::string full;
};
thread_local KeptBuffers kept;

// Hands buffer's memory to keep when it is larger than what keep holds and not too large to hold on to.
void Keep(std::string &buffer, std::string &keep) {
    if (buffer.capacity() > keep.capacity() && buffer.capacity() <= kLargestKeptBuffer) {
        keep.swap(buffer);
        keep.clear();
    }
}

// An empty buffer with the memory of keep, when it has any.
void TakeKept(std::string &buffer, std::string &keep) {
    if (keep.capacity() > buffer.capacity()) {
        buffer.swap(keep);
        keep.clear();
    }
    buffer.clear();
}

std::string UpToNul(const char *bytes, std::size_t size) {
    std::size_t n = 0;
    while (n < size && bytes[n] != '\0')
        ++n;
    return std::string(bytes, n);
}

WORD ReadWord(const unsigned char *at) {
    return static_cast<WORD>(at[0] | (at[1] << 8));
}

std::mutex writeMutex;

constexpr mode_t kMessageCopyMode = 0600;

} // namespace

MimeNote::MimeNote(NOTEHANDLE noteHandle, const std::vector<std::string> &headerNames)
    : noteHandle(noteHandle), headerNames(headerNames) {}

MimeNote::~MimeNote() {
    if (mimeDirectory != NULLHANDLE)
        MIMEFreeDirectory(mimeDirectory);
    Keep(bodyText, kept.body);
    Keep(fullText, kept.full);
}

void MimeNote::TestMime() {
    mimeFlag = NSFNoteHasMIME(noteHandle) != 0 ? 1 : 0;
}

std::int32_t MimeNote::IsMime() {
    TestMime();
    return mimeFlag;
}

void MimeNote::OpenMimeDirectory() {
    STATUS status = MIMEOpenDirectory(noteHandle, &mimeDirectory);
    if (status != NOERROR) {
        mimeDirectory = NULLHANDLE;
        throw DominoApiError(DominoApiTools::GetStatusText(status));
    }
    status = MIMEGetRootEntity(mimeDirectory, &rootEntity);
    if (status != NOERROR)
        throw DominoApiError(DominoApiTools::GetStatusText(status));
}

std::int32_t MimeNote::IsComplete() {
    if (MIMEIsPartialMessage(rootEntity) == 1)
        return 0;
    if (MIMEIsTruncated(rootEntity) == 1)
        return 0;
    return static_cast<std::int32_t>(MIMEIsComplete(rootEntity));
}

void MimeNote::Read(bool checkComplete) {
    TestMime();
    if (mimeFlag == 0)
        throw MessageTypeNotMime(L"This is not a MIME-formatted message.");
    // A second read starts afresh and never leaks the directory of the first.
    if (mimeDirectory != NULLHANDLE) {
        MIMEFreeDirectory(mimeDirectory);
        mimeDirectory = NULLHANDLE;
        rootEntity = nullptr;
        headerText.clear();
        bodyText.clear();
        fullText.clear();
    }
    try {
        OpenMimeDirectory();
    } catch (DominoApiError error) {
        throw MimeNoteError(L"Could not open MIME-directory/Could not get root-entity. Notehandle probably invalid: " +
                            std::wstring(error.MessageCStr()));
    }
    if (checkComplete && IsComplete() == 0)
        throw MimeNoteError(L"This is an incomplete MIME-message.");
    try {
        ReadHeaders();
        TakeKept(bodyText, kept.body);
        AppendEntityText(1, rootEntity, bodyText);
        const std::size_t headerBlockEnd = bodyText.size();
        try {
            // A message without parts is its own body: it is scanned too.
            if (!WalkParts(rootEntity, 0, bodyText))
                AppendEntityText(0, rootEntity, bodyText);
        } catch (DominoApiError) {
            bodyText.resize(headerBlockEnd);
            throw;
        }
        std::string joined;
        TakeKept(joined, kept.full);
        joined.reserve(headerText.size() + bodyText.size());
        joined += headerText;
        joined += bodyText;
        fullText.swap(joined);
        Keep(joined, kept.full);
    } catch (DominoApiError error) {
        throw MimeNoteError(L"Could not read mime-headers or mime-parts: " + std::wstring(error.MessageCStr()));
    }
}

void MimeNote::WriteToFile(const std::string &fileName) const {
    // The copy holds a whole mail: private to the server's account, and never seen half written.
    std::lock_guard<std::mutex> lock(writeMutex);
    ReplaceFileAtomically(fileName, {headerText, bodyText}, kMessageCopyMode);
}

void MimeNote::ReadHeaders() {
    for (std::size_t i = 0; i < headerNames.size(); ++i) {
        std::string name = headerNames[i];
        headerText += ReadHeader(name, false);
    }
    fromValue = ReadHeader("From", true);
    toValue = ReadHeader("To", true);
}

std::string MimeNote::ReadHeader(std::string headerName, bool valueOnly) {
    char itemName[kItemNameBufferSize] = {};
    WORD itemLength = 0, itemType = 0, itemFlags = 0;
    STATUS status = MIMEHeaderNameToItemName(0, headerName.c_str(), nullptr, itemName, kItemNameBufferSize, &itemLength,
                                             &itemType, &itemFlags);
    if (status != NOERROR)
        throw DominoApiError(L"Could not translate MIME headername to a Notes-item-name: " +
                             DominoApiTools::GetStatusText(status));
    const std::string name = UpToNul(itemName, sizeof itemName);
    const WORD nameLength = static_cast<WORD>(name.size());

    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD valueLength = 0;
    status = NSFItemInfo(noteHandle, name.c_str(), nameLength, &item, &type, &value, &valueLength);
    if (ERR(status) == ERR_ITEM_NOT_FOUND)
        return {};
    if (status != NOERROR)
        throw DominoApiError(DominoApiTools::GetStatusText(status));

    std::string result = ReadItemContribution(headerName, name, true, type, value, valueLength, valueOnly);
    for (;;) {
        BLOCKID previous = item;
        status = NSFItemInfoNext(noteHandle, previous, name.c_str(), nameLength, &item, &type, &value, &valueLength);
        if (ERR(status) == ERR_ITEM_NOT_FOUND)
            break;
        if (status != NOERROR)
            throw DominoApiError(DominoApiTools::GetStatusText(status));
        result += ReadItemContribution(headerName, name, false, type, value, valueLength, valueOnly);
    }
    return result;
}

// One item's share of a header: text and text list by their readers (for a later item of the name, the same
// form read from its own value), RFC 822 text by its value block, any other type nothing.
std::string MimeNote::ReadItemContribution(const std::string &headerName, const std::string &itemName, bool first,
                                           WORD type, BLOCKID valueBlock, DWORD valueLength, bool valueOnly) {
    if (type == TYPE_RFC822_TEXT)
        return ReadRfc822Item(valueBlock, valueLength, valueOnly);
    if (type != TYPE_TEXT && type != TYPE_TEXT_LIST)
        return {};

    std::string text;
    if (first) {
        text = type == TYPE_TEXT ? ReadTextItem(itemName) : ReadTextListItem(itemName);
    } else {
        MemoryHandle memory(valueBlock.pool, MemoryHandle::Ownership::Borrowed);
        const char *pool = memory.Lock();
        if (pool == nullptr || valueLength < kTypeWordSize)
            return {};
        const char *bytes = pool + valueBlock.block + kTypeWordSize;
        const std::size_t size = valueLength - kTypeWordSize;
        if (type == TYPE_TEXT) {
            text = UpToNul(bytes, Utf8CutLength({bytes, size}, kTextBufferSize - 1)) + "\r\n";
        } else {
            const auto *raw = reinterpret_cast<const unsigned char *>(bytes);
            const std::size_t count = size >= 2 ? ReadWord(raw) : 0;
            std::size_t at = 2 + 2 * count;
            for (std::size_t i = 0; i < count && at <= size; ++i) {
                const std::size_t length = std::min<std::size_t>(ReadWord(raw + 2 + 2 * i), size - at);
                text += UpToNul(bytes + at, Utf8CutLength({bytes + at, length}, kEntryReadSize - 1));
                at += length;
            }
        }
    }
    if (type == TYPE_TEXT && !valueOnly)
        return headerName + ": " + text;
    return text;
}

std::string MimeNote::ReadTextItem(std::string itemName) {
    char buffer[kTextBufferSize] = {};
    NSFItemGetText(noteHandle, itemName.c_str(), buffer, kTextBufferSize);
    return UpToNul(buffer, sizeof buffer) + "\r\n";
}

std::string MimeNote::ReadTextListItem(std::string itemName) {
    std::string result;
    const WORD count = NSFItemGetTextListEntries(noteHandle, itemName.c_str());
    for (WORD i = 0; i < count; ++i) {
        char buffer[kTextBufferSize] = {};
        NSFItemGetTextListEntry(noteHandle, itemName.c_str(), i, buffer, kEntryReadSize);
        result += UpToNul(buffer, sizeof buffer);
    }
    return result;
}

std::string MimeNote::ReadRfc822Item(BLOCKID valueBlock, DWORD valueLength, bool valueOnly) {
    MemoryHandle memory(valueBlock.pool, MemoryHandle::Ownership::Borrowed);
    const char *pool = memory.Lock();
    if (pool == nullptr || valueLength < kTypeWordSize + kRfc822DescriptorSize)
        throw DominoApiError(L"Invalid RFC822 item.");
    const auto *descriptor = reinterpret_cast<const unsigned char *>(pool + valueBlock.block + kTypeWordSize);
    const std::size_t native = ReadWord(descriptor + 6);
    const std::size_t name = ReadWord(descriptor + 8);
    const std::size_t delimiter = ReadWord(descriptor + 10);
    const std::size_t body = ReadWord(descriptor + 12);
    if (kTypeWordSize + kRfc822DescriptorSize + native + name + delimiter + body > valueLength)
        throw DominoApiError(L"Invalid RFC822 item.");
    const char *data = reinterpret_cast<const char *>(descriptor) + kRfc822DescriptorSize + native;
    return valueOnly ? std::string(data + name + delimiter, body) : std::string(data, name + delimiter + body);
}

std::string MimeNote::WalkParts(PMIMEENTITY entity) {
    std::string text;
    WalkParts(entity, 0, text);
    return text;
}

bool MimeNote::WalkParts(PMIMEENTITY entity, std::size_t depth, std::string &out) {
    PMIMEENTITY part = nullptr;
    STATUS status = MIMEGetFirstSubpart(mimeDirectory, entity, &part);
    if (status != NOERROR)
        throw DominoApiError(DominoApiTools::GetStatusText(status));
    if (part == nullptr)
        return false;
    if (depth >= kMaxNesting)
        throw DominoApiError(L"MIME nesting too deep.");

    std::string lastDelimiter;
    while (MIMEEntityIsValid(part) != 0) {
        lastDelimiter = ReadEntityText(3, part);
        out += lastDelimiter;
        AppendEntityText(1, part, out);
        AppendEntityText(0, part, out);
        WalkParts(part, depth + 1, out);
        status = MIMEGetNextSibling(mimeDirectory, part, &part);
        if (status != NOERROR)
            throw DominoApiError(DominoApiTools::GetStatusText(status));
    }
    if (lastDelimiter.size() >= 2) {
        out.append(lastDelimiter, 0, lastDelimiter.size() - 2);
        out += "--";
        out.append(lastDelimiter, lastDelimiter.size() - 2, 2);
    }
    return true;
}

std::string MimeNote::ReadEntityText(WORD kind, PMIMEENTITY entity) {
    std::string text;
    AppendEntityText(kind, entity, text);
    return text;
}

// Size query, then one fetch of the whole data; the bytes are appended only once the fetch has succeeded.
void MimeNote::AppendEntityText(WORD kind, PMIMEENTITY entity, std::string &out) {
    DWORD length = 0;
    STATUS status = MIMEGetEntityData(noteHandle, entity, kind, 0, kAllData, nullptr, &length);
    if (status != NOERROR && status != ERR_MIME_NODATA)
        throw DominoApiError(DominoApiTools::GetStatusText(status));
    if (length == 0)
        return;

    DHANDLE data = NULLHANDLE;
    DWORD delivered = 0;
    status = MIMEGetEntityData(noteHandle, entity, kind, 0, length, &data, &delivered);
    if (status != NOERROR)
        throw DominoApiError(DominoApiTools::GetStatusText(status));
    MemoryHandle memory(data, MemoryHandle::Ownership::Owned);
    const char *bytes = memory.Lock();
    if (bytes == nullptr)
        throw DominoApiError(L"Could not lock MIME data.");
    out.append(bytes, delivered);
}
