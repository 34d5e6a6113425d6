// AddressBooks - the directory service's list of address books, with its retry and its fallback.
#include "import/AddressBooks.h"

#include <cstring>

#include "domino/api.h"

#include "quarto/unicode.h"

#include "common/DominoApiTools.h"
#include "common/MemoryHandle.h"
#include "common/TextHelpers.h"

#include "import/ReportLine.h"

namespace {

const wchar_t kNamesFile[] = L"names.nsf";

} // namespace

// The book is built in place, so the path is split inside the AddressBook constructor. If that
// throws, the vector keeps the books it had, and the error leaves as this class's own type with
// the entry named.
void AddressBooks::AddBook(const std::wstring &path) {
    try {
        books_.emplace_back(path);
    } catch (AddressBook::AddressBookError error) {
        throw AddressBooksError(L"Could not read entry (" + EscapeControlCharacters(path) + L")" + error.Message());
    }
}

void AddressBooks::Clear() {
    books_.clear();
    messages_.clear();
}

void AddressBooks::Load(const std::wstring &serverName, bool useNamesOnly) {
    const std::string serverUtf8 = quarto::unicode::to_multibyte(serverName, quarto::unicode::utf8_code_page);
    if (useNamesOnly) {
        messages_.emplace_back(L"Special setting - use names.nsf exclusively.");
        AddBook(kNamesFile);
        return;
    }
    // Stored only when the service is to be asked: a names-only load leaves the earlier value, and
    // GetReport omits the server line while it is empty.
    serverName_ = serverName;
    WORD count = 0;
    WORD totalLength = 0;
    DHANDLE list = NULLHANDLE;
    // An empty server name is passed as a null pointer, the same form as the second attempt below.
    STATUS status =
        NAMEGetAddressBooks(serverUtf8.empty() ? nullptr : serverUtf8.c_str(), 0, &count, &totalLength, &list);
    if (status != NOERROR) {
        messages_.push_back(L"NAMEGetAddressBooks call to server " + serverName + L"failed: " +
                            DominoApiTools::GetStatusText(status));
        // Reset so that nothing the failed call may have written is taken for the second call's
        // answer.
        count = 0;
        totalLength = 0;
        list = NULLHANDLE;
        status = NAMEGetAddressBooks(nullptr, 0, &count, &totalLength, &list);
        if (status != NOERROR) {
            messages_.push_back(L"NAMEGetAddressBooks with no servername specified failed: " +
                                DominoApiTools::GetStatusText(status));
            messages_.emplace_back(L"No Addressbooks found, using names.nsf.");
            AddBook(kNamesFile);
            return;
        }
    }
    // Reached when either call succeeded; the list handle is handed over here.
    AddListedBooks(list, count, totalLength);
}

void AddressBooks::AddListedBooks(DHANDLE list, WORD count, WORD totalLength) {
    // Takes the handle before the checks, so that the early return and an exception from AddBook
    // both leave through its destructor.
    MemoryHandle memory(list, MemoryHandle::Ownership::Owned);
    // A successful but empty answer adds no book and no message; the fallback to names.nsf depends
    // on the call's status alone.
    if (list == NULLHANDLE || count == 0)
        return;
    const char *cursor = memory.Lock();
    if (cursor == nullptr)
        throw AddressBooksError(L"Could not read the list of address books.");
    // The names lie one after another, each ended by a NUL; none is read past the length the service gave.
    const char *const end = cursor + totalLength;
    // Both limits apply. With count 2 and the 18 bytes "names.nsf", NUL, "dir.nsf", NUL, the names
    // start at offsets 0 and 10, and the cursor ends at 18.
    for (WORD index = 0; index < count && cursor < end; ++index) {
        const std::size_t length = ::strnlen(cursor, static_cast<std::size_t>(end - cursor));
        AddBook(quarto::unicode::to_wide(std::string(cursor, length), quarto::unicode::utf8_code_page));
        cursor += length + 1;
    }
}

std::wstring AddressBooks::GetReport(std::int32_t indent) const {
    const std::wstring line = ReportLine(indent);
    std::wstring report = line + L"ADDRESSBOKS:";
    if (!serverName_.empty())
        report += line + L"Searched using server: " + EscapeControlCharacters(serverName_);
    for (const AddressBook &book : books_)
        report += line + book.ToString();
    report += line + L"MESSAGES";
    // The messages name servers and books as the directory service gave them.
    for (const std::wstring &message : messages_)
        report += line + EscapeControlCharacters(message);
    return report;
}
