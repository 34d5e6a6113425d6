/* SmtpSession.cpp - the SMTP dialogue: greeting, EHLO/HELO, MAIL, RCPT, DATA with dot-unstuffing, RSET, NOOP, QUIT.
 *
 * Replies are those of the listener's table; a message over the size limit is read to its end and discarded with
 * 552. The Backend decides whether a recipient exists, whether there is room for a message (452 to MAIL while there
 * is none) and answers the final reply of an accepted message; it is told of every other 4xx and 5xx reply, each a
 * Refusal with its cause. */
#include "SmtpSession.h"

#include <charconv>
#include <optional>

#include "support/AsciiText.h"

#include "LineReader.h"

namespace host {

namespace {

constexpr unsigned char kDelete = 0x7F;

// "<a> PARAMS" or "a PARAMS" after the colon: the address and the parameter text; the fault when malformed, with
// what was sent as the address.
std::optional<Refusal::AddressFault> SplitPath(std::string_view args, std::string &address, std::string_view &params) {
    using Fault = Refusal::AddressFault;
    args = support::Trim(args);
    if (!args.empty() && args.front() == '<') {
        const size_t close = args.find('>');
        if (close == std::string_view::npos) {
            address.assign(args.substr(1));
            return Fault::NoClosingBracket;
        }
        address.assign(args.substr(1, close - 1));
        params = support::Trim(args.substr(close + 1));
    } else {
        const size_t blank = args.find(' ');
        address.assign(args.substr(0, blank));
        params = blank == std::string_view::npos ? std::string_view() : support::Trim(args.substr(blank));
    }
    for (unsigned char c : address) {
        if (c == ' ')
            return Fault::Blank;
        if (c < ' ' || c == kDelete)
            return Fault::Control;
        if (c == '<' || c == '>')
            return Fault::AngleBracket;
    }
    if (address.size() > SmtpSession::kMaxAddress)
        return Fault::TooLong;
    return std::nullopt;
}

std::string Reply(std::string_view text) {
    return std::string(text) + "\r\n";
}

} // namespace

SmtpSession::SmtpSession(std::string serverName, size_t maxMessageSize, Backend &backend)
    : server_(std::move(serverName)), maxSize_(maxMessageSize), backend_(backend) {}

std::string SmtpSession::Greeting() const {
    return Reply("220 " + server_ + " ESMTP ready");
}

void SmtpSession::ResetTransaction() {
    haveSender_ = false;
    inData_ = false;
    oversize_ = false;
    lineContinues_ = false;
    envelope_ = Envelope();
    message_.clear();
}

std::string SmtpSession::Refuse(const Refusal &refusal) {
    backend_.Refused(refusal);
    return Reply(refusal.Reply());
}

std::string SmtpSession::OnLine(std::string_view line, bool complete) {
    if (closed_)
        return {};
    if (inData_)
        return OnDataLine(line, complete);
    if (!complete) {
        // The rest of the line follows; answered when it ends, naming the command it began with.
        if (!commandTooLong_)
            tooLongVerb_.assign(line.substr(0, std::min(line.find(' '), Refusal::kShownBytes + 1)));
        commandTooLong_ = true;
        return {};
    }
    if (commandTooLong_) {
        commandTooLong_ = false;
        return Refuse(Refusal::LineTooLong(tooLongVerb_, LineReader::kPieceSize));
    }
    return OnCommand(line);
}

std::string SmtpSession::OnCommand(std::string_view line) {
    const std::string_view verb = line.substr(0, line.find(' '));
    const std::string_view rest = verb.size() < line.size() ? line.substr(verb.size() + 1) : std::string_view();
    auto is = [&](std::string_view name) { return support::AsciiEqualNoCase(verb, name); };
    if (is("EHLO") || is("HELO")) {
        if (support::Trim(rest).empty())
            return Refuse(Refusal::NoHostname(is("EHLO") ? "EHLO" : "HELO"));
        ResetTransaction();
        greeted_ = true;
        if (is("HELO"))
            return Reply("250 " + server_);
        return Reply("250-" + server_) + Reply("250-SIZE " + std::to_string(maxSize_)) + Reply("250 8BITMIME");
    }
    if (is("MAIL"))
        return OnMail(rest);
    if (is("RCPT"))
        return OnRcpt(rest);
    if (is("DATA")) {
        if (!haveSender_)
            return Refuse(Refusal::NeedMail("DATA"));
        if (envelope_.recipients.empty())
            return Refuse(Refusal::NeedRecipient("DATA"));
        inData_ = true;
        message_.clear();
        oversize_ = false;
        lineContinues_ = false;
        return Reply("354 End data with <CR><LF>.<CR><LF>");
    }
    if (is("RSET")) {
        ResetTransaction();
        return Reply("250 2.0.0 Ok");
    }
    if (is("NOOP"))
        return Reply("250 2.0.0 Ok");
    if (is("QUIT")) {
        closed_ = true;
        return Reply("221 2.0.0 Bye");
    }
    return Refuse(Refusal::UnknownCommand(verb));
}

std::string SmtpSession::OnMail(std::string_view args) {
    if (!greeted_)
        return Refuse(Refusal::NeedHello("MAIL"));
    if (!support::AsciiStartsWithNoCase(args, "FROM:"))
        return Refuse(Refusal::MailWithoutFrom());
    std::string address;
    std::string_view params;
    if (const auto fault = SplitPath(args.substr(5), address, params))
        return Refuse(Refusal::BadSender(address, *fault, kMaxAddress));
    unsigned long long declared = 0;
    while (!params.empty()) {
        const size_t blank = params.find(' ');
        const std::string_view param = params.substr(0, blank);
        params = blank == std::string_view::npos ? std::string_view() : support::Trim(params.substr(blank));
        if (support::AsciiStartsWithNoCase(param, "SIZE=")) {
            const auto [end, error] = std::from_chars(param.data() + 5, param.data() + param.size(), declared);
            if (error != std::errc() || end != param.data() + param.size())
                return Refuse(Refusal::BadSize(address, param));
            if (declared > maxSize_)
                return Refuse(Refusal::DeclaredTooLarge(address, static_cast<size_t>(declared), maxSize_));
        }
    }
    if (!backend_.HasRoom(static_cast<size_t>(declared)))
        return Refuse(Refusal::NoRoom(address, static_cast<size_t>(declared), kStorageReserve));
    ResetTransaction();
    haveSender_ = true;
    envelope_.sender = address;
    return Reply("250 2.1.0 Ok");
}

std::string SmtpSession::OnRcpt(std::string_view args) {
    if (!haveSender_)
        return Refuse(Refusal::NeedMail("RCPT"));
    if (!support::AsciiStartsWithNoCase(args, "TO:"))
        return Refuse(Refusal::RcptWithoutTo());
    std::string address;
    std::string_view params;
    auto fault = SplitPath(args.substr(3), address, params);
    if (!fault && address.find('@') == std::string::npos)
        fault = Refusal::AddressFault::NoAtSign;
    if (fault)
        return Refuse(Refusal::BadRecipient(address, *fault, kMaxAddress));
    if (envelope_.recipients.size() >= kMaxRecipients)
        return Refuse(Refusal::TooManyRecipients(address, kMaxRecipients));
    std::string failure;
    switch (backend_.FindRecipient(address, failure)) {
    case Backend::Lookup::Known:
        break;
    case Backend::Lookup::Unknown:
        return Refuse(Refusal::UnknownRecipient(address));
    case Backend::Lookup::Failed:
        return Refuse(Refusal::LookupFailed(address, failure));
    }
    envelope_.recipients.push_back(address);
    return Reply("250 2.1.5 Ok");
}

std::string SmtpSession::OnDataLine(std::string_view line, bool complete) {
    const bool lineStart = !lineContinues_;
    lineContinues_ = !complete;
    if (lineStart && complete && line == ".") {
        std::string reply;
        if (oversize_)
            reply = Refuse(Refusal::TooLarge(envelope_.sender, maxSize_));
        else
            reply = Reply(backend_.Accept(envelope_, message_));
        ResetTransaction();
        return reply;
    }
    if (lineStart && !line.empty() && line.front() == '.')
        line.remove_prefix(1);
    if (oversize_)
        return {};
    if (message_.size() + line.size() + (complete ? 2 : 0) > maxSize_) {
        oversize_ = true; // read on to the end, keep nothing
        message_.clear();
        message_.shrink_to_fit();
        return {};
    }
    message_.append(line);
    if (complete)
        message_.append("\r\n");
    return {};
}

} // namespace host
