/* Refusal.cpp - the replies and console lines of the SMTP listener's refusals; see Refusal.h. */
#include "Refusal.h"

#include "support/EscapeControls.h"

namespace host {

namespace {

constexpr char kTooLarge[] = "552 5.3.4 Message size exceeds fixed maximum message size";

std::string MessageFrom(std::string_view sender) {
    return "message from <" + std::string(sender) + ">";
}

} // namespace

Refusal Refusal::DeclaredTooLarge(std::string_view sender, size_t declared, size_t limit) {
    return {"refused " + MessageFrom(sender), kTooLarge,
            "declared " + std::to_string(declared) + " bytes, StandIn_SMTPMaxSize is " + std::to_string(limit)};
}

Refusal Refusal::TooLarge(std::string_view sender, size_t limit) {
    return {"refused " + MessageFrom(sender), kTooLarge,
            "more than StandIn_SMTPMaxSize, " + std::to_string(limit) + " bytes"};
}

Refusal Refusal::UnknownRecipient(std::string_view recipient) {
    const std::string address(recipient);
    return {"refused recipient <" + address + ">",
            "550 5.1.1 <" + address + ">: Recipient address rejected: User unknown",
            "no user of the directory has this address"};
}

Refusal Refusal::TooManyRecipients(std::string_view recipient, size_t most) {
    return {"refused recipient <" + std::string(recipient) + ">", "452 4.5.3 Too many recipients",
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

Refusal Refusal::ClientGone(std::string_view sender) {
    return {"lost " + MessageFrom(sender), "", "the client closed the connection before the message ended"};
}

std::string Refusal::Line(std::string_view client) const {
    return support::EscapeControls("SMTP: " + std::string(client) + ": " + what_ + ": " +
                                   (reply_.empty() ? "no reply" : reply_) + " (" + reason_ + ")");
}

} // namespace host
