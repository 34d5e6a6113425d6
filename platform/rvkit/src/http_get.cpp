// http_get - minimal HTTP/1.1 GET over a POSIX socket (see http_get.h).
#include "http_get.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/AsciiText.h"
#include "support/SendAll.h"

namespace rvkit {
namespace {

// Fetches one URL in a straight sequence: split the address, connect, send the request, gather the
// raw response in one string, then take status, headers and body from it. HttpGet drives the
// steps, and a helper that answers false ends the fetch at once. The socket is non-blocking, so
// connecting and receiving do their waiting in WaitFor. ResponseComplete only tells ReceiveAll
// when it may stop reading; HttpGet reads the framing again to cut out the body and to refuse a
// short one.
constexpr size_t kMaxResponse = 16u * 1024 * 1024;

class Socket {
public:
    // Releases the descriptor on each return path of HttpGet, including a failed Connect that left
    // its last attempt here.
    ~Socket() {
        if (fd >= 0)
            ::close(fd);
    }
    int fd = -1;
};

bool SplitUrl(const std::string &url, std::string &host, std::string &port, std::string &path) {
    const std::string scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0)
        return false;
    std::string rest = url.substr(scheme.size());
    size_t slash = rest.find('/');
    // Without a slash the position is npos, so substr takes the whole rest and the path becomes
    // "/".
    std::string authority = rest.substr(0, slash);
    path = slash == std::string::npos ? "/" : rest.substr(slash);
    size_t colon = authority.rfind(':');
    host = authority.substr(0, colon);
    port = colon == std::string::npos ? "80" : authority.substr(colon + 1);
    if (host.empty() || port.empty() || port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // Host and path are pasted into the request text, where a line break or a space would end the
    // line or field early.
    return path.find_first_of("\r\n ") == std::string::npos && host.find_first_of("\r\n /") == std::string::npos;
}

using Clock = std::chrono::steady_clock;

// Waits at most the time-out, and never past the deadline.
bool WaitFor(int fd, short events, int timeoutSeconds, Clock::time_point deadline = Clock::time_point::max()) {
    pollfd p{fd, events, 0};
    int n;
    do {
        // Worked out anew after each interrupted poll, so with a deadline set, signals cannot
        // stretch the wait past it.
        long long wait = timeoutSeconds * 1000LL;
        if (deadline != Clock::time_point::max()) {
            // Rounded up: 0.4 ms left must wait 1 ms, not 0, or poll would return early and
            // ReceiveAll would take that for a failed wait.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            wait = std::min(wait, static_cast<long long>(left));
        }
        n = ::poll(&p, 1, static_cast<int>(wait));
    } while (n < 0 && errno == EINTR);
    // Also true when poll reports an error or hang-up; the caller learns which from SO_ERROR or
    // recv.
    return n > 0;
}

bool Connect(Socket &s, const std::string &host, const std::string &port, int timeoutSeconds) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0)
        return false;
    bool connected = false;
    for (addrinfo *ai = list; ai != nullptr && !connected; ai = ai->ai_next) {
        // Drops the previous address's failed attempt before its descriptor is overwritten.
        if (s.fd >= 0)
            ::close(s.fd);
        s.fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (s.fd < 0)
            continue;
        if (::connect(s.fd, ai->ai_addr, ai->ai_addrlen) == 0) {
            connected = true;
        } else if (errno == EINPROGRESS && WaitFor(s.fd, POLLOUT, timeoutSeconds)) {
            int error = 0;
            socklen_t len = sizeof error;
            // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
            connected = ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
        }
    }
    ::freeaddrinfo(list);
    return connected;
}

// True once the bytes hold a whole response by its own framing, so a server that keeps the connection open
// despite "Connection: close" is not waited for until the time-out.
bool ResponseComplete(const std::string &data) {
    size_t headerEnd = data.find("\r\n\r\n");
    if (headerEnd == std::string::npos)
        return false;
    // Keeps the line break of the last header line. Searching for names with a leading line break
    // then matches only at the start of a line.
    const std::string head = support::AsciiLower(data.substr(0, headerEnd + 2));
    // The 9 is the blank line's 4 bytes plus the 5 of the closing chunk, so the compared tail lies
    // wholly within the body.
    if (head.find("\r\ntransfer-encoding:") != std::string::npos && head.find("chunked") != std::string::npos)
        return data.size() >= headerEnd + 9 && data.compare(data.size() - 5, 5, "0\r\n\r\n") == 0;
    size_t at = head.find("\r\ncontent-length:");
    if (at == std::string::npos)
        return false; // delimited by the close of the connection
    // 17 is the length of the searched text: line break 2, name 14, colon 1. strtoull skips the
    // blanks that follow.
    unsigned long long length = std::strtoull(head.c_str() + at + 17, nullptr, 10);
    return data.size() - (headerEnd + 4) >= length;
}

// Reads until the response is complete or the peer closes; false on a time-out, the deadline, an error, an
// oversized response, or a rate window that ends with fewer bytes than the minimum rate asks. Each wait ends at the
// nearest of the time-out, the deadline and the window's end; a window that kept the rate gives way to the next one
// without lengthening the time-out.
bool ReceiveAll(int fd, std::string &out, const FetchLimits &limits, Clock::time_point deadline) {
    const bool rated = limits.minRate > 0 && limits.rateWindow.count() > 0;
    // With the defaults, 1024 * 60000 / 1000 = 61440 bytes per window. Multiplying first keeps
    // windows of less than a second exact.
    const std::uint64_t perWindow =
        static_cast<std::uint64_t>(limits.minRate) * static_cast<std::uint64_t>(limits.rateWindow.count()) / 1000;
    const std::chrono::seconds timeout(limits.timeoutSeconds);
    Clock::time_point windowEnds = Clock::now() + limits.rateWindow;
    std::uint64_t windowBytes = 0;
    Clock::time_point silenceEnds = Clock::now() + timeout;
    char buffer[16384];
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (rated && now >= windowEnds) {
            if (windowBytes < perWindow)
                return false;
            windowBytes = 0;
            windowEnds = now + limits.rateWindow;
        }
        if (now >= silenceEnds || now >= deadline)
            return false;
        // An unrated fetch puts the largest time point in the window's place, so it never decides
        // the minimum.
        const Clock::time_point until =
            std::min({silenceEnds, deadline, rated ? windowEnds : Clock::time_point::max()});
        if (!WaitFor(fd, POLLIN, limits.timeoutSeconds, until)) {
            if (Clock::now() < until)
                return false; // the wait failed before its time
            // A limit was reached; the checks at the top of the loop decide whether it ends the
            // fetch or only starts a new window.
            continue;
        }
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // A close counts as success here because it may delimit the body; HttpGet finds out
        // whether an announced length or the chunks were cut short.
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return false;
        }
        out.append(buffer, static_cast<size_t>(n));
        windowBytes += static_cast<std::uint64_t>(n);
        // Any received byte restarts the silence limit, so only the rate and the deadline stop a
        // slow but steady sender.
        silenceEnds = Clock::now() + timeout;
        if (out.size() > kMaxResponse)
            return false;
        if (ResponseComplete(out))
            return true;
    }
}

// "3\r\nabc\r\n0\r\n\r\n" appends "abc", moves pos from 3 to 8, reads size 0 there and succeeds.
// On failure, body may hold the chunks decoded so far.
bool Dechunk(const std::string &raw, std::string &body) {
    size_t pos = 0;
    for (;;) {
        size_t eol = raw.find("\r\n", pos);
        if (eol == std::string::npos)
            return false;
        std::string sizeText = raw.substr(pos, eol - pos);
        // Cuts off a chunk extension, which starts at the semicolon.
        sizeText = sizeText.substr(0, sizeText.find(';'));
        // At most 8 hex digits, so the value fits an unsigned long and strtoul cannot overflow.
        if (sizeText.empty() || sizeText.size() > 8 ||
            sizeText.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
        size_t size = std::strtoul(sizeText.c_str(), nullptr, 16);
        pos = eol + 2;
        if (size == 0)
            return true;
        if (raw.size() - pos < size + 2)
            return false;
        body.append(raw, pos, size);
        pos += size + 2;
    }
}

} // namespace

// True means that a response was read and unpacked, whatever its status code, so callers must
// check status too. On false, status and body may already have been changed.
bool HttpGet(const std::string &url, int &status, std::string &body, const FetchLimits &limits) {
    // Taken before connecting, so the time spent on connecting and sending is deducted from what
    // ReceiveAll may use.
    const Clock::time_point ends = Clock::now() + limits.deadline;
    const int timeoutSeconds = limits.timeoutSeconds;
    std::string host, port, path;
    if (!SplitUrl(url, host, port, path))
        return false;
    Socket s;
    if (!Connect(s, host, port, timeoutSeconds))
        return false;
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host + (port == "80" ? "" : ":" + port) +
                          "\r\nConnection: close\r\nAccept: */*\r\n\r\n";
    std::string response;
    if (!support::SendAll(s.fd, request, timeoutSeconds * 1000) || !ReceiveAll(s.fd, response, limits, ends))
        return false;

    size_t headerEnd = response.find("\r\n\r\n");
    if (headerEnd == std::string::npos || response.compare(0, 5, "HTTP/") != 0)
        return false;
    size_t space = response.find(' ');
    // Leaves room for three digits: in "HTTP/1.1 200" the space is at 8 and the head ends at 12, a
    // difference of 4.
    if (space == std::string::npos || space > headerEnd || headerEnd - space < 4)
        return false;
    std::string code = response.substr(space + 1, 3);
    if (code.find_first_not_of("0123456789") != std::string::npos)
        return false;
    status = std::atoi(code.c_str());

    bool chunked = false;
    long long contentLength = -1;
    size_t pos = response.find("\r\n") + 2;
    while (pos < headerEnd) {
        // Always found, since the last header line ends at headerEnd itself; pos then passes
        // headerEnd and the loop stops.
        size_t eol = response.find("\r\n", pos);
        std::string line = response.substr(pos, eol - pos);
        pos = eol + 2;
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = support::AsciiLower(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        if (name == "transfer-encoding" && support::AsciiLower(value).find("chunked") != std::string::npos)
            chunked = true;
        else if (name == "content-length" && !value.empty() &&
                 value.find_first_not_of("0123456789 \t") == std::string::npos)
            contentLength = std::atoll(value.c_str());
    }
    std::string raw = response.substr(headerEnd + 4);
    body.clear();
    // Chunked framing takes precedence over a Content-Length sent along with it.
    if (chunked)
        return Dechunk(raw, body);
    // Still -1 when no usable Content-Length came; the body is then all that arrived before the
    // close.
    if (contentLength >= 0) {
        if (raw.size() < static_cast<unsigned long long>(contentLength))
            return false; // the connection closed before the announced end
        // Bytes beyond the announced length are dropped.
        body = raw.substr(0, static_cast<size_t>(contentLength));
        return true;
    }
    body = std::move(raw);
    return true;
}

} // namespace rvkit
