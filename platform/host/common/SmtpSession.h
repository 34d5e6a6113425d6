/* SmtpSession.h - the SMTP dialogue of the listener stand-in, free of sockets and databases.
 *
 * The session is fed one received line at a time and answers the reply text to send (CR LF line ends, empty while
 * message lines are read). Recipients are checked and messages stored through a Backend, so the dialogue can be
 * tested alone; the backend is told of each command, message or recipient refused, with its reply and cause, but of
 * a message it could not store itself. Nothing here throws on outside input. */
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "Refusal.h"

namespace host {

class SmtpSession {
public:
    struct Envelope {
        std::string sender;
        std::vector<std::string> recipients;
    };

    class Backend {
    public:
        virtual ~Backend() = default;
        // Whether the directory knows the address; a look-up that failed says why in `failure`, and the recipient
        // is deferred, not refused for good.
        enum class Lookup { Known, Unknown, Failed };
        virtual Lookup FindRecipient(const std::string &address, std::string &failure) = 0;
        // False while the data directory lacks room for a message of the declared size (0: not declared) and
        // kStorageReserve bytes more.
        virtual bool HasRoom(size_t declaredSize) {
            (void)declaredSize;
            return true;
        }
        // Stores the message (CR LF line ends, dot-unstuffed); answers the whole reply line without its line end.
        virtual std::string Accept(const Envelope &envelope, const std::string &message) = 0;
        // A command, message or recipient the dialogue refused, as its reply is sent.
        virtual void Refused(const Refusal &refusal) { (void)refusal; }
    };

    static constexpr size_t kMaxRecipients = 100;
    static constexpr size_t kMaxAddress = 256;
    // Room the data directory must keep beyond a declared message size before MAIL is accepted.
    static constexpr size_t kStorageReserve = 1024 * 1024;

    SmtpSession(std::string serverName, size_t maxMessageSize, Backend &backend);

    std::string Greeting() const;
    // One line without its line end. `complete` is false for a piece of an over-long line whose rest follows.
    std::string OnLine(std::string_view line, bool complete = true);
    bool Closed() const { return closed_; }
    bool InData() const { return inData_; }
    // The sender of the transaction under way; empty for the null sender or when there is none.
    const std::string &Sender() const { return envelope_.sender; }

private:
    std::string OnCommand(std::string_view line);
    std::string OnMail(std::string_view args);
    std::string OnRcpt(std::string_view args);
    std::string OnDataLine(std::string_view line, bool complete);
    std::string Refuse(const Refusal &refusal);
    void ResetTransaction();

    std::string server_;
    size_t maxSize_;
    Backend &backend_;
    bool greeted_ = false;
    bool haveSender_ = false;
    bool inData_ = false;
    bool closed_ = false;
    bool oversize_ = false;
    bool lineContinues_ = false; // the previous piece was not the end of its line
    bool commandTooLong_ = false;
    std::string tooLongVerb_; // the first word of the over-long command line, cut to what a line shows
    Envelope envelope_;
    std::string message_;
};

} // namespace host
