/* MailServerCheck.cpp - the directory's mail servers against this server's name; see MailServerCheck.h. */
#include "MailServerCheck.h"

#include <algorithm>

#include "support/EscapeControls.h"

namespace host {

namespace {

// The line names this many of the people's mail servers at most, so that it stays one line.
constexpr size_t kServersNamed = 3;

} // namespace

std::string MailServerCheck::Problem(const std::vector<Person> &people, const std::string &serverName,
                                     const Reaches &reaches) {
    std::vector<std::string> servers; // the people's mail servers, each once, in the directory's order
    for (const Person &person : people) {
        if (person.mailServer.empty() || SameServer(person.mailServer, serverName) || reaches(person.mailServer))
            return {};
        if (std::none_of(servers.begin(), servers.end(),
                         [&](const std::string &server) { return SameServer(server, person.mailServer); }))
            servers.push_back(person.mailServer);
    }
    if (people.empty())
        return {};
    std::string named;
    for (size_t i = 0; i < std::min(servers.size(), kServersNamed); ++i)
        named += (i == 0 ? "" : i + 1 == servers.size() ? " and " : ", ") + support::EscapeControls(servers[i]);
    if (servers.size() > kServersNamed)
        named += " and " + std::to_string(servers.size() - kServersNamed) + " more";
    return "notes.ini ServerName \"" + support::EscapeControls(serverName) +
           "\" is the mail server of nobody in the directory, whose people are on " + named +
           ": their mail would be accepted and never delivered";
}

} // namespace host
