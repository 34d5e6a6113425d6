// AddressBook - the path parser's split of one address-book path.
#include "import/AddressBook.h"

#include "domino/api.h"

#include "quarto/unicode.h"

#include "common/DominoApiTools.h"
#include "common/TextEncoding.h"
#include "common/TextHelpers.h"

namespace {} // namespace

AddressBook::AddressBook(std::wstring completePath) : completePath_(std::move(completePath)) {
    completePathUtf8_ = quarto::unicode::to_multibyte(completePath_, quarto::unicode::utf8_code_page);
    const STATUS status =
        OSPathNetParse(completePathUtf8_.c_str(), portBuffer_.data(), serverBuffer_.data(), fileBuffer_.data());
    if (status != NOERROR)
        throw AddressBookError(L"OSPathNetParse call failed: " + DominoApiTools::GetStatusText(status));
    // The parser writes NUL-terminated texts; the last byte is forced so that a faulty answer cannot run past them.
    portBuffer_.back() = serverBuffer_.back() = fileBuffer_.back() = '\0';
    NarrowToWide(portBuffer_.data(), port_);
    NarrowToWide(serverBuffer_.data(), server_);
    NarrowToWide(fileBuffer_.data(), file_);
}

std::wstring AddressBook::ToString() const {
    return L"Complete path (" + EscapeControlCharacters(completePath_) + L"), Port (" + EscapeControlCharacters(port_) +
           L"), Server (" + EscapeControlCharacters(server_) + L"), File (" + EscapeControlCharacters(file_) + L")";
}
