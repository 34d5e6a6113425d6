/* MailServerCheck.h - whether this server can deliver mail to anyone in its directory, checked at its start.
 *
 * The SMTP listener accepts mail for every Person of the directory, and the router delivers it to the Person's mail
 * server: this one, or another that the server reaches (StandIn_Servers). A ServerName that is nobody's mail server
 * would have every message accepted and then given up as undeliverable, so Problem answers the line that ends the
 * start for it: when the directory holds people and not one of them has a mail server that is empty, this server or
 * one it reaches. A directory without people passes: the listener refuses every recipient, with its line. Names are
 * shown with control characters escaped. Nothing here fails. */
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Directory.h"

namespace host {

class MailServerCheck {
public:
    // Whether this server reaches another, by its name (a server of StandIn_Servers).
    using Reaches = std::function<bool(const std::string &server)>;
    // The line that says why no mail to the people could be delivered, or empty when some could.
    static std::string Problem(const std::vector<Person> &people, const std::string &serverName,
                               const Reaches &reaches);
};

} // namespace host
