/* MailServerCheckTest.cpp - the start ends when the server's name is the mail server of nobody in its directory, and
 * only then: a person on this server (in any spelling of its name), on a server it reaches or without a mail server
 * lets it start, and so does an empty directory. */
#include "MailServerCheck.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

host::Person On(const std::string &mailServer) {
    host::Person person;
    person.mailServer = mailServer;
    return person;
}

std::string Line(const std::string &serverName, const std::string &servers) {
    return "notes.ini ServerName \"" + serverName +
           "\" is the mail server of nobody in the directory, whose people are on " + servers +
           ": their mail would be accepted and never delivered";
}

TEST(MailServerCheck, TheStartEndsOnlyWhenNobodysMailCouldBeDelivered) {
    const auto reachesOther = [](const std::string &server) { return host::SameServer(server, "Other/Acme"); };
    struct Case {
        std::vector<host::Person> people;
        std::string serverName;
        std::string problem;
    };
    const Case cases[] = {
        {{}, "Mail2/Acme", ""},
        {{On("Mail1/Acme")}, "Mail1/Acme", ""},
        {{On("CN=Mail1/O=Acme")}, "mail1/acme", ""},
        {{On("Mail9/Acme"), On("Mail9/Acme"), On("Mail1/Acme")}, "Mail1/Acme", ""},
        {{On("")}, "Mail2/Acme", ""},
        {{On("Mail9/Acme"), On("CN=Other/O=Acme")}, "Mail2/Acme", ""},
        {{On("Mail1/Acme")}, "Mail2/Acme", Line("Mail2/Acme", "Mail1/Acme")},
        {{On("Mail1/Acme"), On("CN=Mail1/O=Acme"), On("Mail3/Acme")},
         "Mail1/Acm",
         Line("Mail1/Acm", "Mail1/Acme and Mail3/Acme")},
        {{On("A"), On("B"), On("a"), On("C"), On("D"), On("E")}, "X", Line("X", "A, B, C and 2 more")},
        {{On("Mail1/Acme")}, "Mail\x1b[2J", Line("Mail\\x1B[2J", "Mail1/Acme")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(host::MailServerCheck::Problem(c.people, c.serverName, reachesOther), c.problem) << c.serverName;
}

} // namespace
