/* SendAll.cpp - a whole buffer to a socket; see SendAll.h. */
#include "support/SendAll.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace support {

namespace {

// True on an event poll reports, errors and hang-ups included, so the next send shows the real
// outcome. A signal restarts the full timeoutMs.
bool WaitWritable(int fd, int timeoutMs) {
    pollfd p{fd, POLLOUT, 0};
    int n;
    do
        n = ::poll(&p, 1, timeoutMs);
    while (n < 0 && errno == EINTR);
    return n > 0;
}

} // namespace

// timeoutMs bounds each wait for room, not the whole transfer. False can come after part of data
// has gone out; empty data gives true.
bool SendAll(int fd, std::string_view data, int timeoutMs) {
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitWritable(fd, timeoutMs))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace support
