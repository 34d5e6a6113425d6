/* Refusal.cpp - the replies and console lines of the SMTP listener's refusals; see Refusal.h. */
#include "Refusal.h"

#include "support/EscapeControls.h"
#include "support/Utf8.h"

namespace host {

namespace {

constexpr char kTooLarge[] = "552 5.3.4 Message size exceeds fixed maximum message size";
constexpr char kNeedMail[] = "503 5.5.1 Need MAIL first";
constexpr char kCut[] = "...";

// Text the client sent, cut to what a line shows.
std::string Shown(std::string_view text) {
    if (text.size() <= Refusal::kShownBytes)
        return std::string(text);
    return std::string(text.substr(0, support::Utf8CutLength(text, Refusal::kShownBytes))) + kCut;
}

std::string Command(std::string_view verb) {
    return "refused command \"" + Shown(verb) + "\"";
}

std::string MessageFrom(std::string_view sender) {
    return "message from <" + Shown(sender) + ">";
}

std::string FaultText(Refusal::AddressFault fault, size_t length, size_t longest) {
    switch (fault) {
    case Refusal::AddressFault::NoClosingBracket:
        return "no > closes the address";
    case Refusal::AddressFault::Blank:
        return "a blank in the address";
    case Refusal::AddressFault::Control:
        return "a control character in the address";
    case Refusal::AddressFault::AngleBracket:
        return "an angle bracket in the address";
    case Refusal::AddressFault::TooLong:
        return "the address has " + std::to_string(length) + " bytes, more than " + std::to_string(longest);
    case Refusal::AddressFault::NoAtSign:
        return "no @ in the address";
    }
    return "malformed address";
}

} // namespace

Refusal Refusal::UnknownCommand(std::string_view verb) {
    return {Command(verb), "500 5.5.2 Command not recognized",
            verb.empty() ? "an empty line" : "not a command of EHLO, HELO, MAIL, RCPT, DATA, RSET, NOOP and QUIT"};
}

Refusal Refusal::LineTooLong(std::string_view verb, size_t most) {
    return {Command(verb), "500 5.5.2 Line too long",
            "the command line is longer than " + std::to_string(most) + " bytes"};
}

Refusal Refusal::NoHostname(std::string_view verb) {
    return {Command(verb), "501 5.5.4 Syntax: " + std::string(verb) + " hostname",
            "no host name after " + std::string(verb)};
}

Refusal Refusal::MailWithoutFrom() {
    return {Command("MAIL"), "501 5.5.4 Syntax: MAIL FROM:<address>", "no FROM: after MAIL"};
}

Refusal Refusal::RcptWithoutTo() {
    return {Command("RCPT"), "501 5.5.4 Syntax: RCPT TO:<address>", "no TO: after RCPT"};
}

Refusal Refusal::NeedHello(std::string_view verb) {
    return {Command(verb), "503 5.5.1 Send HELO/EHLO first", std::string(verb) + " before EHLO or HELO"};
}

Refusal Refusal::NeedMail(std::string_view verb) {
    return {Command(verb), kNeedMail, std::string(verb) + " before MAIL"};
}

Refusal Refusal::NeedRecipient(std::string_view verb) {
    return {Command(verb), "503 5.5.1 Need RCPT first", std::string(verb) + " before any recipient was accepted"};
}

Refusal Refusal::BadSender(std::string_view address, AddressFault fault, size_t longest) {
    return {"refused sender <" + Shown(address) + ">", "501 5.1.7 Bad sender address syntax",
            FaultText(fault, address.size(), longest)};
}

Refusal Refusal::BadRecipient(std::string_view address, AddressFault fault, size_t longest) {
    return {"refused recipient <" + Shown(address) + ">", "501 5.1.3 Bad recipient address syntax",
            FaultText(fault, address.size(), longest)};
}

Refusal Refusal::BadSize(std::string_view sender, std::string_view parameter) {
    return {"refused " + MessageFrom(sender), "501 5.5.4 Bad SIZE parameter",
            Shown(parameter) + " is not a whole number of bytes"};
}

Refusal Refusal::DeclaredTooLarge(std::string_view sender, size_t declared, size_t limit) {
    return {"refused " + MessageFrom(sender), kTooLarge,
            "declared " + std::to_string(declared) + " bytes, StandIn_SMTPMaxSize is " + std::to_string(limit)};
}

Refusal Refusal::TooLarge(std::string_view sender, size_t limit) {
    return {"refused " + MessageFrom(sender), kTooLarge,
            "more than StandIn_SMTPMaxSize, " + std::to_string(limit) + " bytes"};
}

Refusal Refusal::NoRoom(std::string_view sender, size_t declared, size_t reserve) {
    return {"refused " + MessageFrom(sender), "452 4.3.1 Insufficient system storage",
            "the data directory has less than " + std::to_string(declared + reserve) +
                " bytes free: the declared size and " + std::to_string(reserve) + " to spare"};
}

Refusal Refusal::UnknownRecipient(std::string_view recipient) {
    const std::string address = Shown(recipient);
    return {"refused recipient <" + address + ">",
            "550 5.1.1 <" + std::string(recipient) + ">: Recipient address rejected: User unknown",
            "no user of the directory has this address"};
}

Refusal Refusal::LookupFailed(std::string_view recipient, std::string_view cause) {
    return {"deferred recipient <" + Shown(recipient) + ">",
            "451 4.3.0 <" + std::string(recipient) + ">: Temporary lookup failure",
            "the directory look-up failed: " + std::string(cause)};
}

Refusal Refusal::TooManyRecipients(std::string_view recipient, size_t most) {
    return {"refused recipient <" + Shown(recipient) + ">", "452 4.5.3 Too many recipients",
            "the message has " + std::to_string(most) + " recipients, the most one message takes"};
}

Refusal Refusal::RefusedByExtension(std::string_view sender, std::string_view cause) {
    return {"refused " + MessageFrom(sender), "554 5.7.1 Message refused: " + std::string(cause),
            "an extension library refused it"};
}

Refusal Refusal::ClientLimit(std::string_view client, size_t limit) {
    return {"refused connection", "421 4.7.0 Too many connections from " + std::string(client),
            "the client holds StandIn_SMTPClientLimit, " + std::to_string(limit) +
                (limit == 1 ? " connection" : " connections")};
}

Refusal Refusal::AllTaken(size_t total) {
    return {"refused connection", "421 4.7.0 Too many connections",
            "all " + std::to_string(total) + " connections are taken and none has been idle long enough to yield"};
}

Refusal Refusal::IdleTimeout(long long seconds) {
    return {"closed connection", "421 4.4.2 Idle timeout, closing connection",
            "no command within StandIn_SMTPIdleTimeout, " + std::to_string(seconds) + " s"};
}

Refusal Refusal::DataTimeout(std::string_view sender, long long seconds, int dataFactor) {
    return {"closed connection, losing the " + MessageFrom(sender), "421 4.4.2 Idle timeout, closing connection",
            "a line of the message took more than StandIn_SMTPIdleTimeout, " + std::to_string(seconds) +
                " s, or the whole message more than " + std::to_string(seconds * dataFactor) + " s"};
}

Refusal Refusal::BusyIdle(long long seconds) {
    return {"closed connection", "421 4.4.5 Server busy, closing idle connection",
            "idle for StandIn_SMTPBusyIdleTimeout, " + std::to_string(seconds) +
                " s, while every connection was taken and a new client came"};
}

Refusal Refusal::ShuttingDown(bool inData, std::string_view sender, long long graceSeconds) {
    return {inData ? "closed connection, losing the " + MessageFrom(sender) : std::string("closed connection"),
            "421 4.3.2 Service shutting down",
            "the listener stops, and the dialogue did not end within " + std::to_string(graceSeconds) + " s"};
}

Refusal Refusal::ClientGone(std::string_view sender) {
    return {"lost " + MessageFrom(sender), "", "the client closed the connection before the message ended"};
}

std::string Refusal::Line(std::string_view client) const {
    return support::EscapeControls("SMTP: " + std::string(client) + ": " + what_ + ": " +
                                   (reply_.empty() ? "no reply" : reply_) + " (" + reason_ + ")");
}

} // namespace host
