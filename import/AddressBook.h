// AddressBook - one address book: the path of a directory database, split into port, server and file.
//
// The path is kept as given (wide), once more as UTF-8 (the form in which the directory reader opens the database),
// and in the three parts that the API's path parser finds in it. A book is a plain copyable value that does not
// change after construction. A path that cannot be split is thrown as AddressBook::AddressBookError
// ("OSPathNetParse call failed: " + status text).
#pragma once

#include <array>
#include <string>

#include "domino/types.h"

#include "common/ErrorBase.h"

class AddressBook {
public:
    RV_ERROR_CLASS(AddressBookError);

    explicit AddressBook(std::wstring completePath);

    // "Complete path (…), Port (…), Server (…), File (…)", without line feed or indent.
    std::wstring ToString() const;

    const std::wstring &GetCompletePath() const { return completePath_; }
    const std::wstring &GetFile() const { return file_; }
    const std::wstring &GetServer() const { return server_; }
    const std::wstring &GetPort() const { return port_; }
    const std::string &GetCompletePathUtf8() const { return completePathUtf8_; }

private:
    std::wstring completePath_;
    std::wstring file_;
    std::wstring server_;
    std::wstring port_;
    std::string completePathUtf8_;
    std::array<char, MAXPATH> portBuffer_{};
    std::array<char, MAXPATH> serverBuffer_{};
    std::array<char, MAXPATH> fileBuffer_{};
};
