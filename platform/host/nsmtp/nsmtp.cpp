/* nsmtp.cpp - the SMTP listener of the server stand-in (nsmtp.exe).
 *
 * Listens on StandIn_SMTPAddress:StandIn_SMTPPort (port 0 = any; the port is written to <data>/.standin/smtp.port),
 * one thread per connection. An accepted message becomes a note in mail.box; event 226 is raised before it is
 * stored, and 250 is answered only after the store has committed, so an acknowledged message is never lost. While
 * the data directory has no room, MAIL and a message that could not be stored are answered 452. At most 256
 * connections are served at once, at most StandIn_SMTPClientLimit (default 20) from one client address; when all
 * are taken, the connection that has waited longest for its client, at least StandIn_SMTPBusyIdleTimeout seconds
 * (default 10), is told 421 and closed to make room for a new client. Each command line must arrive within
 * StandIn_SMTPIdleTimeout seconds (default 300) however it trickles in, and a message's data within ten times that;
 * a reply the client does not take within that time ends the connection. On a stop the listener closes, running
 * dialogues get 10 s to end, then the rest are told 421 and closed.
 *
 * Each numeric setting is read whole: a value that is not a whole number in its range gives the default and one line
 * on the standard error, which the server writes into its console log; an address or port that cannot be used ends
 * the start instead. A listener that cannot listen tells the server that waits for it why, and ends with 1; once it
 * listens it says it is ready. Each 4xx or 5xx reply to a command, message, recipient or connection, and each
 * connection cut, is one console line with its cause, at most kRefusalLinesPerSecond a second and the rest counted;
 * a message that could not be stored has a line of its own. */
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

#include "domino/addin.h"
#include "domino/api.h"
#include "domino/em.h"
#include "domino/mailstore.h"
#include "domino/standin.h"
#include "support/SendAll.h"

#include "../common/ConnectionSlots.h"
#include "../common/Directory.h"
#include "../common/LineReader.h"
#include "../common/ListenerEndpoint.h"
#include "../common/Refusal.h"
#include "../common/RefusalLog.h"
#include "../common/SmtpSession.h"
#include "../common/TaskProgram.h"

namespace {

constexpr long long kDefaultIdleSeconds = 300;
constexpr long long kLongestIdleSeconds = 3600;
constexpr int kDataTimeoutFactor = 10; // a message's data may take this many idle time-outs in all
constexpr auto kStopGrace = std::chrono::seconds(10);
constexpr size_t kMaxConnections = 256;
constexpr long long kDefaultClientLimit = 20;
constexpr long long kDefaultBusyIdleSeconds = 10;
constexpr long long kDefaultMaxSize = 10485760;
// The largest value the store's database files hold in one item, and so the largest message that can be stored.
constexpr long long kLargestMessage = 1000000000;
// How often the listener says at most that its slots are full.
constexpr auto kFullReportInterval = std::chrono::minutes(1);
// A connection told to close is given this long to take its last reply.
constexpr int kFarewellTimeoutMs = 1000;
// The most refusal lines the listener writes into the console log in a second; the rest are counted.
constexpr size_t kRefusalLinesPerSecond = 10;

std::atomic<bool> forceClose{false};

using host::Ini;
using host::Log;
using host::StatusText;
using support::SendAll;

// What every connection shares: the server's name, the limits and the data directory whose room is checked.
struct ListenerSettings {
    std::string server;
    std::string dataDirectory;
    size_t maxSize = 0;
    long long idleSeconds = kDefaultIdleSeconds;
    int idleTimeoutMs = kDefaultIdleSeconds * 1000;
    long long busyIdleSeconds = kDefaultBusyIdleSeconds;
};

host::RefusalLog refusals(kRefusalLinesPerSecond, [](const std::string &line) { Log(line); });

// The line is made only when it is shown: a flood's hidden refusals cost their count alone.
void Refused(const host::Refusal &refusal, const std::string &client) {
    refusals.Write([&] { return refusal.Line(client); }, std::chrono::steady_clock::now());
}

bool IsStorageShortage(STATUS status) {
    return ERR(status) == ERR_SI_DISK_FULL;
}

bool IsStorageFailure(STATUS status) {
    return IsStorageShortage(status) || ERR(status) == ERR_SI_DISK_IO;
}

// Messages refused because nothing could be stored. The lines written while the disk is full are lost, so the first
// message stored afterwards says how many were refused and why.
class StorageRefusals {
public:
    void Refused(STATUS cause) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        cause_ = cause;
    }
    void Stored() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (count_ == 0)
            return;
        Log("SMTP: storing again; " + std::to_string(count_) +
            " messages were refused meanwhile: " + StatusText(cause_));
        count_ = 0;
    }

private:
    std::mutex mutex_;
    unsigned long count_ = 0;
    STATUS cause_ = NOERROR;
};

StorageRefusals storageRefusals;

// Stores accepted messages in mail.box through this connection's own database handle.
class MailboxBackend : public host::SmtpSession::Backend {
public:
    MailboxBackend(DWORD connection, const std::string &client, const std::string &dataDirectory)
        : connection_(connection), client_(client), dataDirectory_(dataDirectory) {}
    ~MailboxBackend() override {
        if (mailbox_ != NULLHANDLE)
            NSFDbClose(mailbox_);
    }
    MailboxBackend(const MailboxBackend &) = delete;
    MailboxBackend &operator=(const MailboxBackend &) = delete;

    Lookup FindRecipient(const std::string &address, std::string &failure) override {
        host::Person person;
        bool found = false;
        if (const STATUS status = host::Directory::Find(address, person, found); status != NOERROR) {
            failure = StatusText(status);
            return Lookup::Failed;
        }
        return found ? Lookup::Known : Lookup::Unknown;
    }

    void Refused(const host::Refusal &refusal) override { ::Refused(refusal, client_); }

    bool HasRoom(size_t declaredSize) override {
        struct statvfs fs {};
        if (::statvfs(dataDirectory_.c_str(), &fs) != 0)
            return true; // unknown: the store itself will tell
        const unsigned long long available = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
        if (available >= host::SmtpSession::kStorageReserve + declaredSize)
            return true;
        storageRefusals.Refused(ERR_SI_DISK_FULL);
        return false;
    }

    std::string Accept(const host::SmtpSession::Envelope &envelope, const std::string &message) override {
        if (mailbox_ == NULLHANDLE) {
            if (const STATUS status = NSFDbOpen("mail.box", &mailbox_); status != NOERROR) {
                mailbox_ = NULLHANDLE;
                return NotStored(envelope, status);
            }
        }
        NOTEHANDLE note = NULLHANDLE;
        if (const STATUS status = NSFNoteCreate(mailbox_, &note); status != NOERROR)
            return Failed(envelope, status);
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
            return Failed(envelope, status);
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
                reply = NotStored(envelope, status);
            }
        } else {
            status = verdict;
            const auto refusal = host::Refusal::RefusedByExtension(envelope.sender, StatusText(verdict));
            Refused(refusal);
            reply = refusal.Reply();
        }
        NSTANDIN_EMRaise(EM_SMTPMESSAGEACCEPT, EM_AFTER, status, args, 4);
        NSFNoteClose(note);
        if (status == NOERROR) {
            storageRefusals.Stored();
            char text[64];
            std::snprintf(text, sizeof text, "0x%X", id);
            Log("SMTP: accepted note " + std::string(text) + " from " + envelope.sender + " for " +
                std::to_string(envelope.recipients.size()) + " recipients");
        }
        return reply;
    }

private:
    std::string Failed(const host::SmtpSession::Envelope &envelope, STATUS status) {
        // A handle that failed may be broken; the next message opens a fresh one.
        NSFDbClose(mailbox_);
        mailbox_ = NULLHANDLE;
        return NotStored(envelope, status);
    }

    // The reply to a message that could not be stored: the client keeps it and tries again later.
    static std::string NotStored(const host::SmtpSession::Envelope &envelope, STATUS status) {
        Log("SMTP: message from " + envelope.sender + " not stored: " + StatusText(status));
        if (IsStorageFailure(status))
            storageRefusals.Refused(status);
        if (IsStorageShortage(status))
            return "452 4.3.1 Insufficient system storage: " + StatusText(status);
        return "451 4.3.0 " + StatusText(status);
    }

    DWORD connection_;
    const std::string &client_;
    const std::string &dataDirectory_;
    DBHANDLE mailbox_ = NULLHANDLE;
};

// Sends a refusal's reply to a connection about to be closed, and logs the refusal.
void Farewell(int fd, const host::Refusal &refusal, const std::string &client) {
    SendAll(fd, refusal.Reply() + "\r\n", kFarewellTimeoutMs);
    Refused(refusal, client);
}

void Serve(int fd, DWORD number, const std::string &client, std::shared_ptr<host::ConnectionSlots::Slot> slot,
           const ListenerSettings &settings, host::ConnectionSlots &slots) {
    {
        MailboxBackend backend(number, client, settings.dataDirectory);
        host::SmtpSession session(settings.server, settings.maxSize, backend);
        host::LineReader reader(fd, settings.idleTimeoutMs, [&] { return forceClose.load() || slot->Yielded(); });
        const auto reply = [&](const std::string &text) { return SendAll(fd, text, settings.idleTimeoutMs); };
        bool open = reply(session.Greeting());
        std::string line;
        bool complete = true;
        auto dataDeadline = std::chrono::steady_clock::time_point::max();
        while (open && !session.Closed()) {
            if (!session.InData())
                dataDeadline = std::chrono::steady_clock::time_point::max();
            else if (dataDeadline == std::chrono::steady_clock::time_point::max())
                dataDeadline = std::chrono::steady_clock::now() +
                               std::chrono::milliseconds(settings.idleTimeoutMs) * kDataTimeoutFactor;
            const bool read =
                slot->Waiting(std::chrono::steady_clock::now()) && reader.Next(line, complete, dataDeadline);
            // A line that came as the slot was given away is not answered: the client is told to come again.
            if (!slot->Working()) {
                Farewell(fd, host::Refusal::BusyIdle(settings.busyIdleSeconds), client);
                break;
            }
            if (!read) {
                if (reader.TimedOut())
                    Farewell(fd,
                             session.InData() ? host::Refusal::DataTimeout(session.Sender(), settings.idleSeconds,
                                                                           kDataTimeoutFactor)
                                              : host::Refusal::IdleTimeout(settings.idleSeconds),
                             client);
                else if (reader.Aborted())
                    Farewell(fd,
                             host::Refusal::ShuttingDown(session.InData(), session.Sender(),
                                                         kStopGrace / std::chrono::seconds(1)),
                             client);
                else if (session.InData())
                    Refused(host::Refusal::ClientGone(session.Sender()), client);
                break;
            }
            const std::string answer = session.OnLine(line, complete);
            if (!answer.empty())
                open = reply(answer);
        }
        ::close(fd);
    }
    slots.Release(slot);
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
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        ::close(fd);
        errno = EINVAL; // not an IPv4 address: the reason the caller reports
        return -1;
    }
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(fd, 128) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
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
    host::StartReport start("nsmtp");
    if (!host::StartTask(argc, argv, start))
        return host::kStartFailed;
    ListenerSettings settings;
    settings.server = Ini("ServerName", "localhost");
    // A listener on a port nobody asked for would look healthy while mail from outside stops.
    const auto endpoint =
        host::ListenerEndpoint::FromSettings(host::IniValue("StandIn_SMTPAddress"), host::IniValue("StandIn_SMTPPort"));
    if (!endpoint.refusal.empty()) {
        NotesTerm();
        return start.Failed(endpoint.refusal);
    }
    const std::string &address = endpoint.address;
    const int port = endpoint.port;
    settings.maxSize = static_cast<size_t>(host::IniNumber(
        {.name = "StandIn_SMTPMaxSize", .lowest = 1, .highest = kLargestMessage, .fallback = kDefaultMaxSize}));
    const long long idleSeconds = host::IniNumber({.name = "StandIn_SMTPIdleTimeout",
                                                   .lowest = 1,
                                                   .highest = kLongestIdleSeconds,
                                                   .fallback = kDefaultIdleSeconds});
    settings.idleSeconds = idleSeconds;
    settings.idleTimeoutMs = static_cast<int>(idleSeconds * 1000);
    host::ConnectionSlots::Limits limits;
    limits.total = kMaxConnections;
    limits.perClient = static_cast<size_t>(host::IniNumber({.name = "StandIn_SMTPClientLimit",
                                                            .lowest = 1,
                                                            .highest = static_cast<long long>(kMaxConnections),
                                                            .fallback = kDefaultClientLimit}));
    // A connection that waits for its client longer than the idle time-out is closed anyway.
    limits.yieldAfter =
        std::chrono::seconds(host::IniNumber({.name = "StandIn_SMTPBusyIdleTimeout",
                                              .lowest = 1,
                                              .highest = idleSeconds,
                                              .fallback = std::min(kDefaultBusyIdleSeconds, idleSeconds)}));
    settings.busyIdleSeconds = limits.yieldAfter / std::chrono::seconds(1);
    char dataDir[MAXPATH] = {0};
    OSGetDataDirectory(dataDir);
    settings.dataDirectory = dataDir;
    const std::string portFile = std::string(dataDir) + "/.standin/smtp.port";

    int boundPort = 0;
    const int listener = Listen(address, port, boundPort);
    if (listener < 0) {
        const std::string reason =
            "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        NotesTerm();
        return start.Failed(reason);
    }
    if (!WritePortFile(portFile, boundPort))
        Log("SMTP: cannot write " + portFile);
    Log("SMTP: listening on " + address + ":" + std::to_string(boundPort));
    start.Ready();

    host::ConnectionSlots slots(limits);
    DWORD nextConnection = 1;
    auto lastFullReport = std::chrono::steady_clock::now() - kFullReportInterval;
    while (!AddInShouldTerminate()) {
        refusals.Flush(std::chrono::steady_clock::now());
        pollfd p = {listener, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        sockaddr_in peer = {};
        socklen_t peerLength = sizeof peer;
        const int fd = ::accept4(listener, reinterpret_cast<sockaddr *>(&peer), &peerLength, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // A reply the client does not take in time ends the wait instead of holding the connection's thread.
        const timeval sendTimeout = {settings.idleTimeoutMs / 1000, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
        char client[INET_ADDRSTRLEN] = {0};
        ::inet_ntop(AF_INET, &peer.sin_addr, client, sizeof client);
        const auto now = std::chrono::steady_clock::now();
        std::shared_ptr<host::ConnectionSlots::Slot> slot;
        const auto admission = slots.Admit(client, now, slot);
        if (admission == host::ConnectionSlots::Admission::ClientFull) {
            // One client may not take every slot: the others keep being served.
            Farewell(fd, host::Refusal::ClientLimit(client, limits.perClient), client);
            ::close(fd);
            continue;
        }
        if (admission != host::ConnectionSlots::Admission::Admitted && now - lastFullReport >= kFullReportInterval) {
            lastFullReport = now;
            Log("SMTP: all " + std::to_string(kMaxConnections) + " connections are taken; one idle for " +
                std::to_string(limits.yieldAfter / std::chrono::seconds(1)) +
                " s or more is closed for each new client");
        }
        if (admission == host::ConnectionSlots::Admission::Full) {
            Farewell(fd, host::Refusal::AllTaken(kMaxConnections), client);
            ::close(fd);
            continue;
        }
        std::thread(Serve, fd, nextConnection++, std::string(client), slot, std::cref(settings), std::ref(slots))
            .detach();
    }
    ::close(listener);
    std::remove(portFile.c_str());
    Log("SMTP: stopping");
    if (!slots.WaitUntilNoneRuns(kStopGrace)) {
        forceClose = true;
        while (!slots.WaitUntilNoneRuns(kStopGrace)) {
        }
    }
    refusals.FlushAll();
    NotesTerm();
    return 0;
}
