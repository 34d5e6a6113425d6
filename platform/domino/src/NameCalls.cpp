/* NameCalls.cpp - NAMEGetAddressBooks: the address books of a server from notes.ini Names.
 *
 * The answer is a memory handle with the NUL-terminated names one after another. An unknown server gives
 * ERR_SI_SERVER_NOT_RESPONDING and no handle. */
#include <string>
#include <vector>

#include "domino/names.h"

#include "Memory.h"
#include "Paths.h"
#include "Runtime.h"
#include "Text.h"

using namespace standin;

// Builds the list in three steps: check that the server is known, turn the comma-separated names
// into file names, and join them into one block whose handle goes to the caller.
DOMINO_API STATUS NAMEGetAddressBooks(const char *server, WORD, WORD *count, WORD *totalLen, DHANDLE *list) {
    Call call("NAMEGetAddressBooks");
    if (count)
        *count = 0;
    if (totalLen)
        *totalLen = 0;
    if (list)
        *list = NULLHANDLE;
    std::string_view serverName = CText(server, 255);
    if (STATUS status = call.Enter(serverName))
        return status;
    if (list == nullptr)
        return call.Result(ERR_SI_ARGUMENT);
    std::string directory;
    // Only the status is used here, to refuse an unknown server. The directory itself plays no
    // part in the answer.
    if (STATUS status = ServerDataDirectory(serverName, directory))
        return call.Result(status);
    bool local = IsLocalServer(serverName);
    std::vector<std::string> books;
    std::string names = IniValue("Names").value_or("");
    for (std::string_view piece : Split(names, ",")) {
        std::string entry(Trim(piece));
        if (entry.empty())
            continue;
        size_t slash = entry.find_last_of("/\\");
        // The dot is looked for after the last separator only, so "my.dir/book" still becomes
        // "my.dir/book.nsf".
        if (entry.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos)
            entry += ".nsf";
        books.push_back(entry);
    }
    if (books.empty())
        books.emplace_back("names.nsf");
    std::string bytes;
    for (const std::string &book : books) {
        // For a remote server "Hub" the entry reads "Hub!!names.nsf". Local entries carry no
        // prefix.
        if (!local)
            bytes.append(serverName).append("!!");
        bytes += book;
        bytes.push_back('\0');
    }
    // Both totals go out as 16-bit words, so a larger list is refused before any memory is
    // allocated.
    if (bytes.size() > 0xFFFF || books.size() > 0xFFFF)
        return call.Result(ERR_SI_TOO_LONG);
    DHANDLE h = NewMemory(bytes);
    if (h == NULLHANDLE)
        return call.Result(ERR_SI_NO_MEMORY);
    *list = h;
    if (count)
        *count = static_cast<WORD>(books.size());
    if (totalLen)
        *totalLen = static_cast<WORD>(bytes.size());
    return NOERROR;
}
