/* Refusal.h - a command, message, recipient or connection the SMTP listener refused or cut, as its console line
 * names it.
 *
 * Each maker holds the reply the client is sent (without its line end; empty when the client is gone) and the reason
 * in the administrator's terms, naming the setting behind a limit. Line() is the console line
 * "SMTP: <client>: <what>: <reply> (<reason>)", its control characters and bytes that are not UTF-8 escaped, since
 * commands and addresses come from outside; what the client sent is shown up to kShownBytes, so that no line grows
 * with its input. Nothing here fails. */
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

class Refusal {
public:
    // The most bytes of a command or address the client sent that a line shows; "..." marks the cut.
    static constexpr size_t kShownBytes = 256;

    // Why an address of MAIL or RCPT is malformed.
    enum class AddressFault {
        NoClosingBracket, // "<" without its ">"
        Blank,
        Control,      // a control character, the tab among them
        AngleBracket, // "<" or ">" within the address
        TooLong,      // more than the longest address taken
        NoAtSign,     // a recipient without "@"
    };

    // Commands: one the listener does not know (an empty line among them), a command line longer than `most`
    // bytes, EHLO or HELO without a host name, MAIL without "FROM:" or RCPT without "TO:", and a command out of order.
    // `verb` is the command's first word: as the client sent it for a command the listener does not know, else the
    // command's name.
    static Refusal UnknownCommand(std::string_view verb);
    static Refusal LineTooLong(std::string_view verb, size_t most);
    static Refusal NoHostname(std::string_view verb);
    static Refusal MailWithoutFrom();
    static Refusal RcptWithoutTo();
    static Refusal NeedHello(std::string_view verb);
    static Refusal NeedMail(std::string_view verb);
    static Refusal NeedRecipient(std::string_view verb);
    // Malformed addresses and parameters; `address` is what the client sent as the address.
    static Refusal BadSender(std::string_view address, AddressFault fault, size_t longest);
    static Refusal BadRecipient(std::string_view address, AddressFault fault, size_t longest);
    static Refusal BadSize(std::string_view sender, std::string_view parameter);
    // A message over StandIn_SMTPMaxSize: declared so in MAIL, or found so in its data.
    static Refusal DeclaredTooLarge(std::string_view sender, size_t declared, size_t limit);
    static Refusal TooLarge(std::string_view sender, size_t limit);
    // MAIL while the data directory lacks room for the declared size (0: none declared) and `reserve` bytes more.
    static Refusal NoRoom(std::string_view sender, size_t declared, size_t reserve);
    static Refusal UnknownRecipient(std::string_view recipient);
    // The directory could not be asked about the recipient now: the client is to try again later.
    static Refusal LookupFailed(std::string_view recipient, std::string_view cause);
    static Refusal TooManyRecipients(std::string_view recipient, size_t most);
    // The SMTP extension refused the message; `cause` is the status text it gave.
    static Refusal RefusedByExtension(std::string_view sender, std::string_view cause);
    // A connection refused: its client holds StandIn_SMTPClientLimit connections, or every slot is taken.
    static Refusal ClientLimit(std::string_view client, size_t limit);
    static Refusal AllTaken(size_t total);
    // A connection closed: no command within the idle time-out, a message not whole in time, idle while every
    // slot is taken and a new client waits, or still open `graceSeconds` after the listener began to stop (`inData`:
    // while the message of `sender` came).
    static Refusal IdleTimeout(long long seconds);
    static Refusal DataTimeout(std::string_view sender, long long seconds, int dataFactor);
    static Refusal BusyIdle(long long seconds);
    static Refusal ShuttingDown(bool inData, std::string_view sender, long long graceSeconds);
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
