// AddressBooks - the address books that the user import reads: those the server's directory lists, or the local
// directory alone.
//
// Load asks the directory service for the books of the given server, then without a server, and falls back to
// "names.nsf" when both calls fail; the use-names-only switch skips the service and takes "names.nsf" alone. The
// messages tell which way the list was found. A book whose path cannot be split, listed or "names.nsf", is thrown as
// AddressBooks::AddressBooksError ("Could not read entry (" + name + ")" + the parser's message), which the import
// reports; the books before it stay, the names after it are not read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domino/types.h"

#include "common/ErrorBase.h"

#include "import/AddressBook.h"

class AddressBooks {
public:
    RV_ERROR_CLASS(AddressBooksError);

    AddressBooks() = default;

    // Empties the books and the messages; the server name stays.
    void Clear();
    // Appends the books found and the messages telling how.
    void Load(const std::wstring &serverName, bool useNamesOnly);
    // The books and messages as report lines, each opened by a line feed and the indent's tabs.
    std::wstring GetReport(std::int32_t indent) const;

    const std::wstring &GetServerName() const { return serverName_; }
    const std::vector<AddressBook> &GetBooks() const { return books_; }
    const std::vector<std::wstring> &GetMessages() const { return messages_; }

private:
    // Appends one book for each name of the directory service's list.
    void AddListedBooks(DHANDLE list, WORD count, WORD totalLength);
    // Appends the book of the path; AddressBooksError when the path cannot be split.
    void AddBook(const std::wstring &path);

    std::wstring serverName_;
    std::vector<AddressBook> books_;
    std::vector<std::wstring> messages_;
};
