// ReadDirectory - searches one address book for its Person or Database documents and collects one DirectoryEntry
// per document.
//
// Read opens the book, selects the documents whose Type is the form name of the entry type (0 Person, 1 Database),
// appends one entry per readable document to the caller's list and one message per unreadable document to the
// caller's messages (its reason and the document's note id and FullName, one line with control characters
// escaped), and closes the book again. A document that cannot be read never ends the search. An address
// book that cannot be opened, closed or searched, or a formula that does not compile, is thrown as
// ReadDirectory::ReadDirectoryError. The class keeps no state.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "domino/types.h"

#include "common/ErrorBase.h"

#include "import/DirectoryEntry.h"

class AddressBook;
class NsfDbConnection;

class ReadDirectory {
public:
    RV_ERROR_CLASS(ReadDirectoryError);

    // What the search hands to CollectEntry for each document.
    struct SearchContext {
        std::deque<DirectoryEntry> &entries;
        NsfDbConnection &connection;
        std::vector<std::wstring> &messages;
    };

    ReadDirectory() = delete;

    static void Read(std::deque<DirectoryEntry> &entries, const AddressBook &book, std::int32_t entryType,
                     std::vector<std::wstring> &messages);
    // SELECT Type="<form name of the entry type>".
    static std::string BuildFormula(std::int32_t entryType);
    // Search callback: one document into one entry or one message; always answers 0 so the search goes on.
    static STATUS CollectEntry(void *context, SEARCH_MATCH *match, ITEM_TABLE *summary);
};
