/* Directory.h - finds the Person document of a mail address in the server's address books.
 *
 * The first Person whose InternetAddress equals the address, else whose ShortName has an entry equal to the local
 * part, else whose FullName has an entry equal to the address or the local part; all without regard to case.
 * Find answers NOERROR and found = false when no Person matches, or the status of a failed read; People answers every
 * Person of the books, or the status of a failed read. */
#pragma once

#include <string>
#include <vector>

#include "domino/types.h"

namespace host {

struct Person {
    std::vector<std::string> fullNames;
    std::vector<std::string> shortNames;
    std::string internetAddress;
    std::string mailFile;
    std::string mailServer;
};

class Directory {
public:
    static STATUS Find(const std::string &address, Person &person, bool &found);
    static STATUS People(std::vector<Person> &people);
    // The database path of the person's mail file: ".nsf" added when it has no extension, a network path when the
    // mail server is not this server.
    static std::string MailFilePath(const Person &person);
};

// "CN=Mail1/O=Acme" and "mail1/acme" name one server.
bool SameServer(const std::string &a, const std::string &b);

} // namespace host
