/* Directory.cpp - Person look-up over every address book of the local server.
 *
 * A book is read whole and kept until its file or write-ahead log changes, so a Person added while the server
 * runs is found at the next look-up. */
#include "Directory.h"

#include <cstring>
#include <map>
#include <mutex>
#include <sys/stat.h>

#include "domino/api.h"
#include "support/AsciiText.h"

#include "TaskProgram.h"

namespace host {

namespace {

// The buffer starts zeroed, so an item that the call writes nothing for reads as an empty string.
// A value is limited to what fits in the buffer.
std::string TextItem(NOTEHANDLE note, const char *name) {
    char buf[1024] = {0};
    NSFItemGetText(note, name, buf, sizeof buf);
    return buf;
}

std::vector<std::string> ListItem(NOTEHANDLE note, const char *name) {
    std::vector<std::string> entries;
    const WORD count = NSFItemGetTextListEntries(note, name);
    for (WORD i = 0; i < count; ++i) {
        char buf[1024] = {0};
        NSFItemGetTextListEntry(note, name, i, buf, sizeof buf);
        entries.emplace_back(buf);
    }
    return entries;
}

// Only gathers ids, so that ReadBook opens the notes after the search has ended; NOERROR lets the
// search go on.
STATUS CollectIds(void *param, SEARCH_MATCH *match, ITEM_TABLE *) {
    static_cast<std::vector<NOTEID> *>(param)->push_back(match->ID.NoteID);
    return NOERROR;
}

// Appends the Person documents of one book. On a failure people may already hold some of them, so
// the caller passes a vector it can throw away.
STATUS ReadBook(const char *path, std::vector<Person> &people) {
    DBHANDLE db = NULLHANDLE;
    STATUS status = NSFDbOpen(path, &db);
    if (status != NOERROR)
        return status;
    std::vector<NOTEID> ids;
    // No formula is given, so every document note is collected and the loop below picks out the
    // Persons.
    status = NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CollectIds, &ids, nullptr);
    for (NOTEID id : ids) {
        // Covers a failed search as well as a failed open: ids collected before the failure are
        // not read, and control still reaches NSFDbClose.
        if (status != NOERROR)
            break;
        NOTEHANDLE note = NULLHANDLE;
        const STATUS open = NSFNoteOpen(db, id, 0, &note);
        if (open == ERR_SI_NOTE_NOT_FOUND)
            continue; // deleted since the search
        if (open != NOERROR) {
            status = open;
            break;
        }
        // Either item is enough, in whatever case it is written.
        if (support::AsciiLower(TextItem(note, "Type")) == "person" ||
            support::AsciiLower(TextItem(note, "Form")) == "person") {
            Person person;
            person.fullNames = ListItem(note, "FullName");
            person.shortNames = ListItem(note, "ShortName");
            person.internetAddress = TextItem(note, "InternetAddress");
            person.mailFile = TextItem(note, "MailFile");
            person.mailServer = TextItem(note, "MailServer");
            people.push_back(std::move(person));
        }
        NSFNoteClose(note);
    }
    NSFDbClose(db);
    return status;
}

// A book's file and its write-ahead log, as sizes and modification times: any store changes one of them.
std::string FileSignature(const std::string &book) {
    char data[MAXPATH] = {0};
    OSGetDataDirectory(data);
    std::string signature;
    for (const std::string &suffix : {std::string(), std::string("-wal")}) {
        struct stat st {};
        if (::stat((std::string(data) + "/" + book + suffix).c_str(), &st) == 0)
            signature += std::to_string(st.st_size) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
                         std::to_string(st.st_mtim.tv_nsec) + ";";
        else
            signature += "-;";
    }
    return signature;
}

struct CachedBook {
    std::string signature;
    std::vector<Person> people;
};

// The people of a book, read again only when its files changed; a book outside the data directory (a network
// path) is read every time.
STATUS BookPeople(const std::string &book, std::vector<Person> &people) {
    static std::mutex mutex;
    static std::map<std::string, CachedBook> cache;
    const bool local = book.find("!!") == std::string::npos && book.find("..") == std::string::npos;
    // Taken before the book is read: a store that lands during the read leaves the older signature
    // in the cache, and the next look-up reads the book again. Taken afterwards, it could mark old
    // people as current.
    const std::string signature = local ? FileSignature(book) : std::string();
    if (local) {
        // The lock covers the cache alone, not the reading of a book. Two threads may therefore
        // read the same book at once, and the later one replaces the entry.
        std::lock_guard<std::mutex> lock(mutex);
        auto it = cache.find(book);
        if (it != cache.end() && it->second.signature == signature) {
            people.insert(people.end(), it->second.people.begin(), it->second.people.end());
            return NOERROR;
        }
    }
    // Read into a vector of its own, so a failed read adds nothing to people or to the cache.
    std::vector<Person> read;
    const STATUS status = ReadBook(book.c_str(), read);
    if (status != NOERROR)
        return status;
    // Copied before the move into the cache below, which empties read.
    people.insert(people.end(), read.begin(), read.end());
    if (local) {
        std::lock_guard<std::mutex> lock(mutex);
        cache[book] = {signature, std::move(read)};
    }
    return NOERROR;
}

// The caller passes lowered already in lower case; only the entries are converted here. Empty
// entries are skipped, so an address with nothing before its "@" matches no Person by an empty
// name.
bool AnyEquals(const std::vector<std::string> &entries, const std::string &lowered) {
    for (const std::string &entry : entries)
        if (!entry.empty() && support::AsciiLower(entry) == lowered)
            return true;
    return false;
}

// Lowers each part between slashes and drops one leading label from it: "CN=Hub/OU=East/O=Acme"
// becomes "hub/east/acme". A name written without labels gives the same result, which is what
// SameServer relies on.
std::string CanonicalServer(const std::string &name) {
    std::string out;
    size_t start = 0;
    for (;;) {
        size_t slash = name.find('/', start);
        std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        for (const char *label : {"cn=", "ou=", "o=", "c="})
            if (support::AsciiLower(part.substr(0, std::strlen(label))) == label) {
                part.erase(0, std::strlen(label));
                break;
            }
        out += support::AsciiLower(part);
        if (slash == std::string::npos)
            return out;
        out += '/';
        start = slash + 1;
    }
}

} // namespace

bool SameServer(const std::string &a, const std::string &b) {
    return CanonicalServer(a) == CanonicalServer(b);
}

// Keeps the order in which the address books are listed, and Find takes the first match in that
// order. On a failure people may hold the books read so far, so it is of use only with NOERROR.
STATUS Directory::People(std::vector<Person> &people) {
    people.clear();
    WORD count = 0;
    WORD total = 0;
    DHANDLE list = NULLHANDLE;
    STATUS status = NAMEGetAddressBooks(nullptr, 0, &count, &total, &list);
    if (status != NOERROR)
        return status;
    std::vector<std::string> books;
    const char *names = static_cast<const char *>(OSLockObject(list));
    // The names lie one after another, each with its terminating zero: after "names.nsf", nine
    // characters, the next begins at offset 10. They are copied into books because the list is
    // freed before any book is read.
    for (WORD i = 0, offset = 0; i < count && offset < total; ++i) {
        books.emplace_back(names + offset);
        offset = static_cast<WORD>(offset + books.back().size() + 1);
    }
    OSUnlockObject(list);
    OSMemFree(list);

    for (const std::string &book : books)
        if ((status = BookPeople(book, people)) != NOERROR)
            return status;
    return NOERROR;
}

// Each kind of match goes through all the people before the next kind is tried, so an
// InternetAddress in the last book wins over a ShortName in the first.
STATUS Directory::Find(const std::string &address, Person &person, bool &found) {
    found = false;
    std::vector<Person> people;
    if (const STATUS status = People(people); status != NOERROR)
        return status;
    const std::string lowered = support::AsciiLower(address);
    const std::string local = lowered.substr(0, lowered.find('@'));
    for (const Person &p : people)
        if (!p.internetAddress.empty() && support::AsciiLower(p.internetAddress) == lowered) {
            person = p;
            return found = true, NOERROR;
        }
    for (const Person &p : people)
        if (AnyEquals(p.shortNames, local)) {
            person = p;
            return found = true, NOERROR;
        }
    for (const Person &p : people)
        if (AnyEquals(p.fullNames, lowered) || AnyEquals(p.fullNames, local)) {
            person = p;
            return found = true, NOERROR;
        }
    return NOERROR;
}

// "mail\ann" on this server gives "mail/ann.nsf"; with the mail server "Mail2/Acme" it gives
// "Mail2/Acme!!mail/ann.nsf".
std::string Directory::MailFilePath(const Person &person) {
    std::string file = person.mailFile;
    for (char &c : file)
        if (c == '\\')
            c = '/';
    // Searched after the backslashes are turned, so one kind of separator is enough.
    const size_t slash = file.rfind('/');
    const size_t dot = file.rfind('.');
    // A dot before the last slash belongs to a folder: "mail.d/ann" has no extension and becomes
    // "mail.d/ann.nsf".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        file += ".nsf";
    // A Person without a mail server is taken to have the mail file on this server.
    if (person.mailServer.empty() || SameServer(person.mailServer, Ini("ServerName", "")))
        return file;
    return person.mailServer + "!!" + file;
}

} // namespace host
