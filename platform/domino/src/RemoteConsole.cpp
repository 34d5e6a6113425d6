/* RemoteConsole.cpp - NSFRemoteConsole: one console command to a server stand-in and its answer.
 *
 * The server is resolved as database paths resolve it: empty or the local ServerName means the local data
 * directory, StandIn_Servers maps other names. The command goes as one line over <data>/.standin/console.sock; the
 * answer is everything the server writes before it closes. An unknown server, no listening server or a broken
 * exchange gives ERR_SI_SERVER_NOT_RESPONDING; a command with a line end or over 1024 bytes ERR_SI_ARGUMENT. The call
 * is counted, logged and open to injection like every other; an injected status, 0 included, is answered without
 * contacting the server and without an answer handle. */
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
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
constexpr int kAnswerTimeoutMs = 60000;

// Connects to the console socket; a path longer than a socket address holds goes through the folder's descriptor.
int ConnectConsole(const std::string &dataDir) {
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
    const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (dirFd >= 0)
        ::close(dirFd);
    if (!connected) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

std::optional<std::string> ReadAnswer(int fd) {
    std::string answer;
    char buf[4096];
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, kAnswerTimeoutMs) <= 0)
            return std::nullopt;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return answer;
        if (answer.size() + static_cast<size_t>(n) > kMaxAnswer)
            return std::nullopt;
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
    const int fd = ConnectConsole(dataDir);
    if (fd < 0)
        return ERR_SI_SERVER_NOT_RESPONDING;
    std::optional<std::string> reply;
    if (support::SendAll(fd, std::string(text) + "\n")) {
        ::shutdown(fd, SHUT_WR);
        reply = ReadAnswer(fd);
    }
    ::close(fd);
    if (!reply)
        return ERR_SI_SERVER_NOT_RESPONDING;
    DHANDLE memory = NULLHANDLE;
    if (const STATUS status = OSMemAlloc(0, static_cast<DWORD>(reply->size() + 1), &memory); status != NOERROR)
        return status;
    char *out = static_cast<char *>(OSLockObject(memory));
    std::memcpy(out, reply->data(), reply->size());
    out[reply->size()] = '\0';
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
