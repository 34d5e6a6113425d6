/* RemoteConsole.cpp - NSFRemoteConsole: one console command to a server stand-in and its answer.
 *
 * The server is resolved as database paths resolve it: empty or the local ServerName means the local data
 * directory, StandIn_Servers maps other names. The command goes as one line over <data>/.standin/console.sock; the
 * answer is everything the server writes before it closes. An unknown server, no listening server or a broken
 * exchange gives ERR_SI_SERVER_NOT_RESPONDING; a server that has not answered whole within the console deadline
 * (NSTANDIN_CONSOLE_MS, 1 to 3600000 ms from the connect to the last byte, default 15000; another value gives the
 * default and a line on the standard error) ERR_SI_CONSOLE_TIMEOUT; a command with a line end or over 1024 bytes
 * ERR_SI_ARGUMENT. The call is counted, logged and open to injection like every other; an injected status, 0
 * included, is answered without contacting the server and without an answer handle. */
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "domino/addin.h"
#include "domino/os.h"
#include "support/SendAll.h"

#include "Paths.h"
#include "Runtime.h"
#include "Text.h"

namespace {

constexpr size_t kMaxCommand = 1024;
constexpr size_t kMaxAnswer = 1 << 20;
// The server answers a console command as soon as it has run it; none of its commands takes this long.
constexpr support::NumberSetting kDeadlineSetting{
    .name = "NSTANDIN_CONSOLE_MS", .lowest = 1, .highest = 3600000, .fallback = 15000};

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds ConsoleDeadline() {
    return std::chrono::milliseconds(standin::EnvironmentNumber(kDeadlineSetting));
}

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Connects to the console socket; a path longer than a socket address holds goes through the folder's descriptor.
// -1 when it cannot, with *timedOut set when the deadline passed while the server's queue was full.
int ConnectConsole(const std::string &dataDir, Clock::time_point deadline, bool *timedOut) {
    const std::string dir = dataDir + "/.standin";
    int dirFd = -1;
    std::string path = dir + "/console.sock";
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0)
            return -1;
        path = "/proc/self/fd/" + std::to_string(dirFd) + "/console.sock";
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A server whose queue of connections is full would hold the connect without end.
    const int leftMs = RemainingMs(deadline);
    const timeval limit = {leftMs / 1000, (leftMs % 1000) * 1000};
    const bool connected = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0 &&
                           ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    *timedOut = !connected && fd >= 0 && (errno == EAGAIN || errno == ETIMEDOUT);
    if (dirFd >= 0)
        ::close(dirFd);
    if (!connected) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// The whole answer, read until the server closes; ERR_SI_CONSOLE_TIMEOUT when the deadline passes first, and
// ERR_SI_SERVER_NOT_RESPONDING when the exchange breaks or the answer passes its bound.
STATUS ReadAnswer(int fd, Clock::time_point deadline, std::string &answer) {
    char buf[4096];
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, RemainingMs(deadline));
        if (ready == 0)
            return ERR_SI_CONSOLE_TIMEOUT;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return ERR_SI_SERVER_NOT_RESPONDING;
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0)
            return ERR_SI_SERVER_NOT_RESPONDING;
        if (n == 0)
            return NOERROR;
        if (answer.size() + static_cast<size_t>(n) > kMaxAnswer)
            return ERR_SI_SERVER_NOT_RESPONDING;
        answer.append(buf, static_cast<size_t>(n));
    }
}

// The exchange with the server; *answer is NULLHANDLE on entry.
STATUS Exchange(const char *server, const char *command, DHANDLE *answer) {
    if (command == nullptr || answer == nullptr)
        return ERR_SI_ARGUMENT;
    const std::string_view text = standin::CText(command, kMaxCommand + 1);
    if (text.empty() || text.size() > kMaxCommand || text.find_first_of("\r\n") != std::string_view::npos)
        return ERR_SI_ARGUMENT;
    std::string dataDir;
    if (standin::ServerDataDirectory(standin::CText(server, MAXPATH), dataDir) != NOERROR || dataDir.empty())
        return ERR_SI_SERVER_NOT_RESPONDING;
    const Clock::time_point deadline = Clock::now() + ConsoleDeadline();
    bool timedOut = false;
    const int fd = ConnectConsole(dataDir, deadline, &timedOut);
    if (fd < 0)
        return timedOut ? ERR_SI_CONSOLE_TIMEOUT : ERR_SI_SERVER_NOT_RESPONDING;
    STATUS status = ERR_SI_SERVER_NOT_RESPONDING;
    std::string reply;
    if (support::SendAll(fd, std::string(text) + "\n")) {
        ::shutdown(fd, SHUT_WR);
        status = ReadAnswer(fd, deadline, reply);
    }
    ::close(fd);
    if (status != NOERROR)
        return status;
    DHANDLE memory = NULLHANDLE;
    if (const STATUS allocated = OSMemAlloc(0, static_cast<DWORD>(reply.size() + 1), &memory); allocated != NOERROR)
        return allocated;
    char *out = static_cast<char *>(OSLockObject(memory));
    std::memcpy(out, reply.data(), reply.size());
    out[reply.size()] = '\0';
    OSUnlockObject(memory);
    *answer = memory;
    return NOERROR;
}

} // namespace

STATUS NSFRemoteConsole(const char *server, const char *command, DHANDLE *answer) {
    standin::Call call("NSFRemoteConsole");
    if (answer != nullptr)
        *answer = NULLHANDLE;
    const STATUS entered = call.Enter(standin::CText(server, MAXPATH), standin::CText(command, kMaxCommand + 1));
    if (entered != NOERROR || call.WasInjected())
        return entered;
    return call.Result(Exchange(server, command, answer));
}
