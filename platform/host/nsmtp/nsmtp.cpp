/* nsmtp.cpp - the SMTP listener of the server stand-in (nsmtp.exe).
 *
 * Listens on StandIn_SMTPAddress:StandIn_SMTPPort (port 0 = any; the port is written to <data>/.standin/smtp.port),
 * one thread per connection. An accepted message becomes a note in mail.box; event 226 is raised before it is
 * stored, and 250 is answered only after the store has committed, so an acknowledged message is never lost. On a
 * stop the listener closes, running dialogues get 10 s to end, then the rest are told 421 and closed. */
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "domino/addin.h"
#include "domino/api.h"
#include "domino/em.h"
#include "domino/mailstore.h"
#include "domino/standin.h"
#include "support/SendAll.h"

#include "../common/Directory.h"
#include "../common/LineReader.h"
#include "../common/SmtpSession.h"
#include "../common/TaskProgram.h"

namespace {

constexpr int kIdleTimeoutMs = 300 * 1000;
constexpr auto kStopGrace = std::chrono::seconds(10);
constexpr size_t kMaxConnections = 256;

std::atomic<bool> forceClose{false};

using host::Ini;
using host::Log;
using host::StatusText;
using support::SendAll;

// Stores accepted messages in mail.box through this connection's own database handle.
class MailboxBackend : public host::SmtpSession::Backend {
public:
    explicit MailboxBackend(DWORD connection) : connection_(connection) {}
    ~MailboxBackend() override {
        if (mailbox_ != NULLHANDLE)
            NSFDbClose(mailbox_);
    }
    MailboxBackend(const MailboxBackend &) = delete;
    MailboxBackend &operator=(const MailboxBackend &) = delete;

    bool KnownRecipient(const std::string &address) override {
        host::Person person;
        bool found = false;
        const STATUS status = host::Directory::Find(address, person, found);
        if (status != NOERROR)
            Log("SMTP: recipient look-up failed for " + address + ": " + StatusText(status));
        return status == NOERROR && found;
    }

    std::string Accept(const host::SmtpSession::Envelope &envelope, const std::string &message) override {
        if (mailbox_ == NULLHANDLE) {
            if (const STATUS status = NSFDbOpen("mail.box", &mailbox_); status != NOERROR) {
                mailbox_ = NULLHANDLE;
                return "451 4.3.0 " + StatusText(status);
            }
        }
        NOTEHANDLE note = NULLHANDLE;
        if (const STATUS status = NSFNoteCreate(mailbox_, &note); status != NOERROR)
            return Failed(status);
        std::vector<const char *> recipients;
        for (const std::string &r : envelope.recipients)
            recipients.push_back(r.c_str());
        TIMEDATE arrival;
        OSCurrentTIMEDATE(&arrival);
        STATUS status =
            NSTANDIN_MailNoteFill(note, message.data(), static_cast<DWORD>(message.size()), envelope.sender.c_str(),
                                  recipients.data(), static_cast<WORD>(recipients.size()), &arrival);
        if (status != NOERROR) {
            NSFNoteClose(note);
            return Failed(status);
        }
        const DWORD args[4] = {connection_ & 0xFFFF, note, 0, 0};
        const STATUS verdict = NSTANDIN_EMRaise(EM_SMTPMESSAGEACCEPT, EM_BEFORE, NOERROR, args, 4);
        std::string reply;
        NOTEID id = 0;
        if (verdict == ERR_EM_CONTINUE) {
            status = NSFNoteUpdate(note, 0);
            if (status == NOERROR) {
                NSFNoteGetInfo(note, _NOTE_ID, &id);
                char text[64];
                std::snprintf(text, sizeof text, "250 2.0.0 Ok: queued as %X", id);
                reply = text;
            } else {
                reply = "451 4.3.0 " + StatusText(status);
            }
        } else {
            status = verdict;
            reply = "554 5.7.1 Message refused: " + StatusText(verdict);
        }
        NSTANDIN_EMRaise(EM_SMTPMESSAGEACCEPT, EM_AFTER, status, args, 4);
        NSFNoteClose(note);
        if (status == NOERROR) {
            char text[64];
            std::snprintf(text, sizeof text, "0x%X", id);
            Log("SMTP: accepted note " + std::string(text) + " from " + envelope.sender + " for " +
                std::to_string(envelope.recipients.size()) + " recipients");
        }
        return reply;
    }

private:
    std::string Failed(STATUS status) {
        // A handle that failed may be broken; the next message opens a fresh one.
        NSFDbClose(mailbox_);
        mailbox_ = NULLHANDLE;
        return "451 4.3.0 " + StatusText(status);
    }

    DWORD connection_;
    DBHANDLE mailbox_ = NULLHANDLE;
};

struct Connections {
    std::mutex mutex;
    std::condition_variable ended;
    size_t running = 0;
};

void Serve(int fd, DWORD number, const std::string &server, size_t maxSize, Connections &connections) {
    {
        MailboxBackend backend(number);
        host::SmtpSession session(server, maxSize, backend);
        host::LineReader reader(fd, kIdleTimeoutMs, [] { return forceClose.load(); });
        bool open = SendAll(fd, session.Greeting());
        std::string line;
        bool complete = true;
        while (open && !session.Closed()) {
            if (!reader.Next(line, complete)) {
                if (reader.TimedOut())
                    SendAll(fd, "421 4.4.2 Idle timeout, closing connection\r\n");
                else if (reader.Aborted())
                    SendAll(fd, "421 4.3.2 Service shutting down\r\n");
                break;
            }
            const std::string reply = session.OnLine(line, complete);
            if (!reply.empty())
                open = SendAll(fd, reply);
        }
        ::close(fd);
    }
    std::lock_guard<std::mutex> lock(connections.mutex);
    --connections.running;
    connections.ended.notify_all();
}

int Listen(const std::string &address, int port, int &boundPort) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(fd, 128) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    boundPort = ntohs(sa.sin_port);
    return fd;
}

bool WritePortFile(const std::string &path, int port) {
    const std::string temp = path + ".tmp";
    FILE *f = std::fopen(temp.c_str(), "w");
    if (f == nullptr)
        return false;
    const bool written = std::fprintf(f, "%d\n", port) > 0;
    if (std::fclose(f) != 0 || !written || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (!host::StartTask("nsmtp", argc, argv))
        return 1;
    const std::string server = Ini("ServerName", "localhost");
    const std::string address = Ini("StandIn_SMTPAddress", "127.0.0.1");
    const int port = std::atoi(Ini("StandIn_SMTPPort", "0").c_str());
    const long long configuredMax = std::atoll(Ini("StandIn_SMTPMaxSize", "10485760").c_str());
    const size_t maxSize = configuredMax > 0 ? static_cast<size_t>(configuredMax) : 10485760;
    char dataDir[MAXPATH] = {0};
    OSGetDataDirectory(dataDir);
    const std::string portFile = std::string(dataDir) + "/.standin/smtp.port";

    int boundPort = 0;
    const int listener = port < 0 || port > 65535 ? -1 : Listen(address, port, boundPort);
    if (listener < 0) {
        Log("SMTP: cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno));
        NotesTerm();
        return 1;
    }
    if (!WritePortFile(portFile, boundPort))
        Log("SMTP: cannot write " + portFile);
    Log("SMTP: listening on " + address + ":" + std::to_string(boundPort));

    Connections connections;
    DWORD nextConnection = 1;
    while (!AddInShouldTerminate()) {
        pollfd p = {listener, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        {
            std::lock_guard<std::mutex> lock(connections.mutex);
            if (connections.running >= kMaxConnections) {
                SendAll(fd, "421 4.7.0 Too many connections\r\n");
                ::close(fd);
                continue;
            }
            ++connections.running;
        }
        std::thread(Serve, fd, nextConnection++, server, maxSize, std::ref(connections)).detach();
    }
    ::close(listener);
    std::remove(portFile.c_str());
    Log("SMTP: stopping");
    {
        std::unique_lock<std::mutex> lock(connections.mutex);
        if (!connections.ended.wait_for(lock, kStopGrace, [&] { return connections.running == 0; })) {
            forceClose = true;
            connections.ended.wait(lock, [&] { return connections.running == 0; });
        }
    }
    NotesTerm();
    return 0;
}
