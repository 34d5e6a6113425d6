/* Refusal.h - a message, recipient or connection the SMTP listener refused or cut, as its console line names it.
 *
 * Each maker holds the reply the client is sent (without its line end; empty when the client is gone) and the reason
 * in the administrator's terms, naming the setting behind a limit. Line() is the console line
 * "SMTP: <client>: <what>: <reply> (<reason>)", its control characters escaped, since addresses come from outside.
 * Nothing here fails. */
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

class Refusal {
public:
    // A message over StandIn_SMTPMaxSize: declared so in MAIL, or found so in its data.
    static Refusal DeclaredTooLarge(std::string_view sender, size_t declared, size_t limit);
    static Refusal TooLarge(std::string_view sender, size_t limit);
    static Refusal UnknownRecipient(std::string_view recipient);
    static Refusal TooManyRecipients(std::string_view recipient, size_t most);
    // The SMTP extension refused the message; `cause` is the status text it gave.
    static Refusal RefusedByExtension(std::string_view sender, std::string_view cause);
    // A connection refused: its client holds StandIn_SMTPClientLimit connections, or every slot is taken.
    static Refusal ClientLimit(std::string_view client, size_t limit);
    static Refusal AllTaken(size_t total);
    // A connection closed: no command within the idle time-out, a message not whole in time, or idle while every
    // slot is taken and a new client waits.
    static Refusal IdleTimeout(long long seconds);
    static Refusal DataTimeout(std::string_view sender, long long seconds, int dataFactor);
    static Refusal BusyIdle(long long seconds);
    // The client closed the connection before its message ended.
    static Refusal ClientGone(std::string_view sender);

    // The reply line to send, without its line end; empty when none is sent.
    const std::string &Reply() const { return reply_; }
    std::string Line(std::string_view client) const;

private:
    Refusal(std::string what, std::string reply, std::string reason)
        : what_(std::move(what)), reply_(std::move(reply)), reason_(std::move(reason)) {}

    std::string what_;
    std::string reply_;
    std::string reason_;
};

} // namespace host
