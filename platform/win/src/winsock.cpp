// winsock.cpp - the Windows sockets calls over the host's BSD sockets.
//
// Translates the Windows constants, structures and flags into the host's, and every errno or resolver code into the
// WSA code that Windows reports for the same condition, left as the thread's last error. A receive that the receive
// time-out ends reports WSAETIMEDOUT; send never raises SIGPIPE. Start-up is counted per process.
#include "win/winsock.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// The host headers below define macros named like some Windows constants (AF_INET, SOL_SOCKET, SO_RCVTIMEO ...)
// with other values, so the Windows values this file needs are taken here, before those headers.
namespace {
// Once the host headers are in, a name such as AF_INET is a macro, and win::AF_INET would expand
// to a number after the scope operator and fail to compile. A further Windows constant that shares
// a host macro's name has to be added to this list.
constexpr int winAfInet = win::AF_INET;
constexpr int winAfInet6 = win::AF_INET6;
constexpr int winAfUnspec = win::AF_UNSPEC;
constexpr int winSockStream = win::SOCK_STREAM;
constexpr int winSockDgram = win::SOCK_DGRAM;
constexpr int winSolSocket = win::SOL_SOCKET;
constexpr int winIpprotoTcp = win::IPPROTO_TCP;
constexpr int winSoReuseAddr = win::SO_REUSEADDR;
constexpr int winSoKeepAlive = win::SO_KEEPALIVE;
constexpr int winSoBroadcast = win::SO_BROADCAST;
constexpr int winSoSndBuf = win::SO_SNDBUF;
constexpr int winSoRcvBuf = win::SO_RCVBUF;
constexpr int winSoSndTimeo = win::SO_SNDTIMEO;
constexpr int winSoRcvTimeo = win::SO_RCVTIMEO;
constexpr int winSoError = win::SO_ERROR;
constexpr int winSoType = win::SO_TYPE;
constexpr int winSoMaxMsgSize = win::SO_MAX_MSG_SIZE;
constexpr int winTcpNoDelay = win::TCP_NODELAY;
constexpr long winFionbio = win::FIONBIO;
constexpr short winPollRdNorm = win::POLLRDNORM;
constexpr short winPollWrNorm = win::POLLWRNORM;
constexpr short winPollErr = win::POLLERR;
constexpr short winPollHup = win::POLLHUP;
constexpr short winPollNval = win::POLLNVAL;
constexpr int winSoMaxConn = win::SOMAXCONN;
constexpr int winMsgOob = win::MSG_OOB;
constexpr int winMsgPeek = win::MSG_PEEK;
constexpr int winAiPassive = win::AI_PASSIVE;
constexpr int winAiCanonName = win::AI_CANONNAME;
constexpr int winAiNumericHost = win::AI_NUMERICHOST;
constexpr int winNiNoFqdn = win::NI_NOFQDN;
constexpr int winNiNumericHost = win::NI_NUMERICHOST;
constexpr int winNiNameReqd = win::NI_NAMEREQD;
constexpr int winNiNumericServ = win::NI_NUMERICSERV;
constexpr int winNiDgram = win::NI_DGRAM;
} // namespace

#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Raised by WSAStartup and lowered by WSACleanup; calls guarded by started() work while it is
// above zero.
std::atomic<int> startCount{0};

// Socket errors share the thread's slot with the other Windows calls, which is why WSAGetLastError
// can simply read GetLastError.
void setError(int code) {
    win::SetLastError(static_cast<std::uint32_t>(code));
}

// Fails with WSANOTINITIALISED while the layer is not started.
bool started() {
    if (startCount.load() > 0) {
        return true;
    }
    setError(win::WSANOTINITIALISED);
    return false;
}

// A plain table without knowledge of the socket; failFromErrno corrects the two cases that depend
// on it. Zero is not handled as success but falls to WSAEINVAL, so callers must test for it first.
// On Linux EWOULDBLOCK has the value of EAGAIN and needs no case of its own.
int wsaFromErrno(int error) {
    switch (error) {
    case EINTR:
        return win::WSAEINTR;
    case EBADF:
    case ENOTSOCK:
        return win::WSAENOTSOCK;
    case EACCES:
    case EPERM:
        return win::WSAEACCES;
    case EFAULT:
        return win::WSAEFAULT;
    case EINVAL:
        return win::WSAEINVAL;
    case EMFILE:
    case ENFILE:
        return win::WSAEMFILE;
    // Windows reports WSAEWOULDBLOCK when a connect on a non-blocking socket has begun but not
    // finished, where the host says EINPROGRESS.
    case EINPROGRESS:
    case EALREADY:
        return win::WSAEWOULDBLOCK;
    case EMSGSIZE:
        return win::WSAEMSGSIZE;
    case ENOPROTOOPT:
        return win::WSAENOPROTOOPT;
    case EPROTONOSUPPORT:
        return win::WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT:
        return win::WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP:
        return win::WSAEOPNOTSUPP;
    case EAFNOSUPPORT:
        return win::WSAEAFNOSUPPORT;
    case EADDRINUSE:
        return win::WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return win::WSAEADDRNOTAVAIL;
    case ENETDOWN:
        return win::WSAENETDOWN;
    case ENETUNREACH:
        return win::WSAENETUNREACH;
    case ENETRESET:
        return win::WSAENETRESET;
    case ECONNABORTED:
        return win::WSAECONNABORTED;
    case ECONNRESET:
        return win::WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
        return win::WSAENOBUFS;
    case EISCONN:
        return win::WSAEISCONN;
    case ENOTCONN:
        return win::WSAENOTCONN;
    case EPIPE:
    case ESHUTDOWN:
        return win::WSAESHUTDOWN;
    case ETIMEDOUT:
    case EAGAIN:
        return win::WSAETIMEDOUT; // a blocking socket reports EAGAIN only when its time-out expired
    case ECONNREFUSED:
        return win::WSAECONNREFUSED;
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return win::WSAEHOSTUNREACH;
    default:
        return win::WSAEINVAL;
    }
}

// The error argument is the errno left by the resolver call and matters for EAI_SYSTEM alone.
// Callers set errno to zero beforehand, so a system failure that left no errno becomes
// WSANO_RECOVERY instead of a stale code.
int wsaFromResolver(int status, int error) {
    switch (status) {
    case 0:
        return 0;
    case EAI_NONAME:
        return win::WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
        return win::WSATRY_AGAIN;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return win::WSANO_DATA;
#endif
    case EAI_SERVICE:
        return win::WSATYPE_NOT_FOUND;
    case EAI_FAMILY:
        return win::WSAEAFNOSUPPORT;
    case EAI_MEMORY:
        return win::WSAENOBUFS;
    case EAI_OVERFLOW:
        return win::WSAEFAULT;
    case EAI_SYSTEM:
        return error == 0 ? win::WSANO_RECOVERY : wsaFromErrno(error);
    default:
        return win::WSANO_RECOVERY;
    }
}

// Answers false when the query fails, so a bad descriptor is treated as not being a datagram
// socket.
bool isDatagram(int fd) {
    int type = 0;
    socklen_t length = sizeof type;
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_DGRAM;
}

// Sets the last error from errno and answers SOCKET_ERROR. A refused datagram is reported as Windows does: as a
// reset by the port's host; so is a call that would block on a non-blocking socket.
int failFromErrno(int fd) {
    // Saved first because isDatagram and fcntl make system calls that may overwrite errno.
    int error = errno;
    int code = wsaFromErrno(error);
    // Callers without a usable descriptor pass -1, which skips both socket-dependent corrections.
    if (error == ECONNREFUSED && fd >= 0 && isDatagram(fd)) {
        code = win::WSAECONNRESET;
    } else if (error == EAGAIN && fd >= 0 && (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0) {
        code = win::WSAEWOULDBLOCK;
    }
    setError(code);
    return win::SOCKET_ERROR;
}

// The host descriptor of a socket, or -1 with WSAENOTSOCK.
int descriptor(win::SOCKET s) {
    // The upper bound has to be tested before the cast: narrowing a larger handle to int could
    // turn it into the number of an unrelated descriptor.
    if (s == win::INVALID_SOCKET || s > static_cast<win::SOCKET>(INT_MAX)) {
        setError(win::WSAENOTSOCK);
        return -1;
    }
    return static_cast<int>(s);
}

// Unknown families give -1, while the unspecified family gives the host's AF_UNSPEC, which is 0.
// socket() refuses both by testing for <= 0; getaddrinfo refuses just the negative one, since
// there "unspecified" means either family.
int nativeFamily(int family) {
    switch (family) {
    case winAfInet:
        return AF_INET;
    case winAfInet6:
        return AF_INET6;
    case winAfUnspec:
        return AF_UNSPEC;
    default:
        return -1;
    }
}

int windowsFamily(int family) {
    switch (family) {
    case AF_INET:
        return winAfInet;
    case AF_INET6:
        return winAfInet6;
    default:
        return winAfUnspec;
    }
}

// A Windows socket address as the host's; false with the WSA code set when it is too short or of another family.
bool toNative(const win::sockaddr *address, int length, sockaddr_storage &out, socklen_t &outLength) {
    std::memset(&out, 0, sizeof out);
    if (address == nullptr || length < static_cast<int>(sizeof(std::uint16_t))) {
        setError(win::WSAEFAULT);
        return false;
    }
    std::uint16_t family = 0;
    // Copied rather than read through a cast, so the caller's buffer needs no particular
    // alignment.
    std::memcpy(&family, address, sizeof family);
    if (family == winAfInet) {
        if (length < static_cast<int>(sizeof(win::sockaddr_in))) {
            setError(win::WSAEFAULT);
            return false;
        }
        win::sockaddr_in in{};
        std::memcpy(&in, address, sizeof in);
        auto *native = reinterpret_cast<sockaddr_in *>(&out);
        native->sin_family = AF_INET;
        native->sin_port = in.sin_port;
        native->sin_addr.s_addr = in.sin_addr.s_addr;
        outLength = sizeof(sockaddr_in);
        return true;
    }
    if (family == winAfInet6) {
        if (length < static_cast<int>(sizeof(win::sockaddr_in6))) {
            setError(win::WSAEFAULT);
            return false;
        }
        win::sockaddr_in6 in{};
        std::memcpy(&in, address, sizeof in);
        auto *native = reinterpret_cast<sockaddr_in6 *>(&out);
        native->sin6_family = AF_INET6;
        native->sin6_port = in.sin6_port;
        native->sin6_flowinfo = in.sin6_flowinfo;
        std::memcpy(&native->sin6_addr, &in.sin6_addr, 16); // s6_addr is a macro of the host header
        native->sin6_scope_id = in.sin6_scope_id;
        outLength = sizeof(sockaddr_in6);
        return true;
    }
    setError(win::WSAEAFNOSUPPORT);
    return false;
}

// Writes a host socket address in the Windows layout; the size needed comes back in *length. A buffer too small
// fails with WSAEFAULT, as on Windows.
bool fromNative(const sockaddr_storage &native, win::sockaddr *address, int *length) {
    if (address == nullptr || length == nullptr) {
        return true; // the caller did not ask for the address
    }
    if (native.ss_family == AF_INET6) {
        const auto &in = reinterpret_cast<const sockaddr_in6 &>(native);
        win::sockaddr_in6 out{};
        out.sin6_family = static_cast<std::uint16_t>(winAfInet6);
        out.sin6_port = in.sin6_port;
        out.sin6_flowinfo = in.sin6_flowinfo;
        std::memcpy(&out.sin6_addr, &in.sin6_addr, 16);
        out.sin6_scope_id = in.sin6_scope_id;
        if (*length < static_cast<int>(sizeof out)) {
            setError(win::WSAEFAULT);
            return false;
        }
        std::memcpy(address, &out, sizeof out);
        *length = sizeof out;
        return true;
    }
    // Everything that is not IPv6 takes the IPv4 layout. A receive on a connected TCP socket
    // supplies no sender, so the zeroed storage passed in comes out as an unspecified family with
    // port 0 and address 0.
    const auto &in = reinterpret_cast<const sockaddr_in &>(native);
    win::sockaddr_in out{};
    out.sin_family = static_cast<std::uint16_t>(native.ss_family == AF_INET ? winAfInet : winAfUnspec);
    out.sin_port = in.sin_port;
    out.sin_addr.s_addr = in.sin_addr.s_addr;
    if (*length < static_cast<int>(sizeof out)) {
        setError(win::WSAEFAULT);
        return false;
    }
    std::memcpy(address, &out, sizeof out);
    *length = sizeof out;
    return true;
}

// Flags are rebuilt bit by bit because the two systems number them differently; bits other than
// these two are dropped without an error.
int nativeMessageFlags(int flags) {
    int native = 0;
    if (flags & winMsgOob) {
        native |= MSG_OOB;
    }
    if (flags & winMsgPeek) {
        native |= MSG_PEEK;
    }
    return native;
}

// Translates a socket option; false when the host has none of that name.
bool nativeOption(int level, int name, int &nativeLevel, int &nativeName) {
    if (level == winSolSocket) {
        nativeLevel = SOL_SOCKET;
        switch (name) {
        case winSoReuseAddr:
            nativeName = SO_REUSEADDR;
            return true;
        case winSoKeepAlive:
            nativeName = SO_KEEPALIVE;
            return true;
        case winSoBroadcast:
            nativeName = SO_BROADCAST;
            return true;
        case winSoSndBuf:
            nativeName = SO_SNDBUF;
            return true;
        case winSoRcvBuf:
            nativeName = SO_RCVBUF;
            return true;
        case winSoSndTimeo:
            nativeName = SO_SNDTIMEO;
            return true;
        case winSoRcvTimeo:
            nativeName = SO_RCVTIMEO;
            return true;
        case winSoError:
            nativeName = SO_ERROR;
            return true;
        case winSoType:
            nativeName = SO_TYPE;
            return true;
        default:
            return false;
        }
    }
    if (level == winIpprotoTcp && name == winTcpNoDelay) {
        nativeLevel = IPPROTO_TCP;
        nativeName = TCP_NODELAY;
        return true;
    }
    return false;
}

} // namespace

namespace win {

int WSAStartup(WORD version, WSADATA *data) {
    // The low byte is the major version: 0x0202 asks for 2.2 and passes, while 0x0002 passes as
    // 2.0 and 0x0200 is refused because its major part is 0. Failures are returned directly and do
    // not touch the last error.
    if ((version & 0xFF) == 0) {
        return WSAVERNOTSUPPORTED;
    }
    if (data == nullptr) {
        return WSAEFAULT;
    }
    std::memset(data, 0, sizeof *data);
    data->wVersion = 0x0101;
    data->wHighVersion = 0x0202;
    std::strcpy(data->szDescription, "WinSock 2.0");
    std::strcpy(data->szSystemStatus, "Running");
    data->iMaxSockets = 0;
    data->iMaxUdpDg = 0;
    // Counted after the checks, so a refused start needs no matching WSACleanup.
    ++startCount;
    return 0;
}

int WSACleanup() {
    int count = startCount.load();
    // Lowers the count without letting it fall below zero, even when threads race. A failed
    // exchange reloads count and tries again; a successful one leaves the old value in it. From 2
    // the counter becomes 1 while count stays 2, so a value of 0 below means there was no start to
    // undo.
    while (count > 0 && !startCount.compare_exchange_weak(count, count - 1)) {
    }
    if (count <= 0) {
        setError(WSANOTINITIALISED);
        return SOCKET_ERROR;
    }
    return 0;
}

// Works before WSAStartup too, so the WSANOTINITIALISED set by a refused call can be read.
int WSAGetLastError() {
    return static_cast<int>(GetLastError());
}

void WSASetLastError(int code) {
    setError(code);
}

SOCKET socket(int family, int type, int protocol) {
    if (!started()) {
        return INVALID_SOCKET;
    }
    int nativeFam = nativeFamily(family);
    if (nativeFam <= 0) {
        setError(WSAEAFNOSUPPORT);
        return INVALID_SOCKET;
    }
    // Stream and datagram are the two types supported; raw and other types end in
    // WSAESOCKTNOSUPPORT.
    int nativeType = type == winSockStream ? SOCK_STREAM : type == winSockDgram ? SOCK_DGRAM : -1;
    if (nativeType < 0) {
        setError(WSAESOCKTNOSUPPORT);
        return INVALID_SOCKET;
    }
    // SOCK_CLOEXEC keeps the descriptor from leaking into programs the process executes.
    int fd = ::socket(nativeFam, nativeType | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        failFromErrno(-1);
        return INVALID_SOCKET;
    }
    return static_cast<SOCKET>(fd);
}

// On a non-blocking socket the usual result is SOCKET_ERROR with WSAEWOULDBLOCK. The caller then
// waits for writability with WSAPoll and reads the outcome through getsockopt with SO_ERROR.
int connect(SOCKET s, const sockaddr *address, int length) {
    if (!started()) {
        return SOCKET_ERROR;
    }
    int fd = descriptor(s);
    sockaddr_storage native;
    socklen_t nativeLength = 0;
    // The order matters for the error code: a bad handle is reported as WSAENOTSOCK before the
    // address is looked at.
    if (fd < 0 || !toNative(address, length, native, nativeLength)) {
        return SOCKET_ERROR;
    }
    if (::connect(fd, reinterpret_cast<::sockaddr *>(&native), nativeLength) != 0) {
        return failFromErrno(fd);
    }
    return 0;
}

int ioctlsocket(SOCKET s, long command, unsigned long *argument) {
    if (!started()) {
        return SOCKET_ERROR;
    }
    int fd = descriptor(s);
    if (fd < 0) {
        return SOCKET_ERROR;
    }
    if (command != winFionbio) {
        setError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    if (argument == nullptr) {
        setError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    // The flags are read, changed in one bit and written back, so the descriptor's other status
    // flags survive. failFromErrno later consults this same O_NONBLOCK bit to tell "would block"
    // from an expired time-out.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        return failFromErrno(fd);
    }
    flags = *argument != 0 ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    if (::fcntl(fd, F_SETFL, flags) != 0) {
        return failFromErrno(fd);
    }
    return 0;
}

// Builds a host array parallel to the caller's, waits on it and copies the results back by index.
// The answer is the number of entries with events, or 0 when the time ran out.
int WSAPoll(WSAPOLLFD *sockets, unsigned long count, int timeout) {
    if (!started()) {
        return SOCKET_ERROR;
    }
    if (sockets == nullptr || count == 0) {
        setError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    std::vector<pollfd> native(count);
    for (unsigned long i = 0; i < count; ++i) {
        // One invalid handle fails the whole call before any waiting, with WSAENOTSOCK set by
        // descriptor and the revents fields unwritten.
        native[i].fd = descriptor(sockets[i].fd);
        if (native[i].fd < 0) {
            return SOCKET_ERROR;
        }
        native[i].events = static_cast<short>(((sockets[i].events & winPollRdNorm) != 0 ? POLLIN : 0) |
                                              ((sockets[i].events & winPollWrNorm) != 0 ? POLLOUT : 0));
    }
    // A signal does not end the wait early: it goes on for what is left of the time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    int ready = 0;
    for (;;) {
        // A negative timeout goes to poll unchanged and waits without limit, and 0 returns at
        // once; neither needs recomputing after a signal.
        int left = timeout;
        if (timeout > 0) {
            // Rounded up so that the wait does not end a fraction of a millisecond early: with a
            // timeout of 250 and a signal after 100.3 ms, 149.7 ms are left and poll gets 150.
            const auto rest = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            // The floor of 0 matters when a signal arrives after the deadline: a negative rest
            // would make poll wait forever.
            left = static_cast<int>(std::max<std::chrono::milliseconds::rep>(rest.count(), 0));
        }
        ready = ::poll(native.data(), static_cast<nfds_t>(count), left);
        if (ready >= 0 || errno != EINTR) {
            break;
        }
    }
    if (ready < 0) {
        return failFromErrno(-1);
    }
    for (unsigned long i = 0; i < count; ++i) {
        const short got = native[i].revents;
        // Errors, hang-ups and invalid descriptors are passed on even though they cannot be
        // requested through events; poll reports them unasked.
        sockets[i].revents =
            static_cast<short>(((got & POLLIN) != 0 ? winPollRdNorm : 0) | ((got & POLLOUT) != 0 ? winPollWrNorm : 0) |
                               ((got & POLLERR) != 0 ? winPollErr : 0) | ((got & POLLHUP) != 0 ? winPollHup : 0) |
                               ((got & POLLNVAL) != 0 ? winPollNval : 0));
    }
    return ready;
}

int bind(SOCKET s, const sockaddr *address, int length) {
    if (!started()) {
        return SOCKET_ERROR;
    }
    int fd = descriptor(s);
    sockaddr_storage native;
    socklen_t nativeLength = 0;
    // toNative runs only for a valid descriptor and sets its own error, so both failures can
    // return without a further setError.
    if (fd < 0 || !toNative(address, length, native, nativeLength)) {
        return SOCKET_ERROR;
    }
    if (::bind(fd, reinterpret_cast<::sockaddr *>(&native), nativeLength) != 0) {
        return failFromErrno(fd);
    }
    return 0;
}

int listen(SOCKET s, int backlog) {
    if (!started()) {
        return SOCKET_ERROR;
    }
    int fd = descriptor(s);
    if (fd < 0) {
        return SOCKET_ERROR;
    }
    // SOMAXCONN is a request for the largest queue and has a different value on each side, so it
    // is mapped by meaning; other backlogs pass through as numbers.
    if (::listen(fd, backlog == winSoMaxConn ? SOMAXCONN : backlog) != 0) {
        return failFromErrno(fd);
    }
    return 0;
}

SOCKET accept(SOCKET s, sockaddr *address, int *length) {
    if (!started()) {
        return INVALID_SOCKET;
    }
    int fd = descriptor(s);
    if (fd < 0) {
        return INVALID_SOCKET;
    }
    sockaddr_storage native{};
    socklen_t nativeLength = sizeof native;
    // accept4 sets close-on-exec in the same step, since the flag is not inherited from the
    // listening socket and a separate fcntl would leave a gap in which another thread could fork.
    int client = ::accept4(fd, reinterpret_cast<::sockaddr *>(&native), &nativeLength, SOCK_CLOEXEC);
    if (client < 0) {
        failFromErrno(fd);
        return INVALID_SOCKET;
    }
    // When the peer's address does not fit the caller's buffer the connection is dropped: the
    // caller gets no handle, so an open client descriptor could not be closed by anyone. Passing
    // null for the address or its length avoids this check.
    if (!fromNative(native, address, length)) {
        ::close(client);
        return INVALID_SOCKET;
    }
    return static_cast<SOCKET>(client);
}

int send(SOCKET s, const char *buffer, int length, int flags) {
    if (!started()) {
        return SOCKET_ERROR;
    }
    int fd = descriptor(s);
    if (fd < 0) {
        return SOCKET_ERROR;
    }
    // A null buffer is accepted with length 0. The sign test protects the cast to size_t, which
    // would turn -1 into a huge count.
    if (length < 0 || (buffer == nullptr && length > 0)) {
        setError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE, reported as WSAESHUTDOWN,
    // where the default SIGPIPE would end the process. The result may be less than length, so
    // callers have to send the remainder themselves.
    ssize_t n = ::send(fd, buffer, static_cast<std::size_t>(length), nativeMessageFlags(flags) | MSG_NOSIGNAL);
    if (n < 0) {
        return failFromErrno(fd);
    }
    return static_cast<int>(n);
}

int recv(SOCKET s, char *buffer, int length, int flags) {
    if (!started()) {
        return SOCKET_ERROR;
    }
    int fd = descriptor(s);
    if (fd < 0) {
        return SOCKET_ERROR;
    }
    if (length < 0 || (buffer == nullptr && length > 0)) {
        setError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    // A result of 0 on a stream with a non-zero length means the peer has finished sending; it is
    // not an error and leaves the last error as it was.
    ssize_t n = ::recv(fd, buffer, static_cast<std::size_t>(length), nativeMessageFlags(flags));
    if (n < 0) {
        return failFromErrno(fd);
    }
    return static_cast<int>(n);
}

int sendto(SOCKET s, const char *buffer, int length, int flags, const sockaddr *to, int toLength) {
    if (!started()) {
        return SOCKET_ERROR;
    }
    int fd = descriptor(s);
    if (fd < 0) {
        return SOCKET_ERROR;
    }
    if (length < 0 || (buffer == nullptr && length > 0)) {
        setError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    sockaddr_storage native;
    socklen_t nativeLength = 0;
    // With a null destination the target stays null and its length 0, and the host sends to the
    // peer the socket is connected to.
    const ::sockaddr *target = nullptr;
    if (to != nullptr) {
        if (!toNative(to, toLength, native, nativeLength)) {
            return SOCKET_ERROR;
        }
        target = reinterpret_cast<const ::sockaddr *>(&native);
    }
    ssize_t n = ::sendto(fd, buffer, static_cast<std::size_t>(length), nativeMessageFlags(flags) | MSG_NOSIGNAL, target,
                         nativeLength);
    if (n < 0) {
        return failFromErrno(fd);
    }
    return static_cast<int>(n);
}

int recvfrom(SOCKET s, char *buffer, int length, int flags, sockaddr *from, int *fromLength) {
    if (!started()) {
        return SOCKET_ERROR;
    }
    int fd = descriptor(s);
    if (fd < 0) {
        return SOCKET_ERROR;
    }
    if (length < 0 || (buffer == nullptr && length > 0)) {
        setError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    // Zeroed because a stream socket may leave it unwritten, and fromNative reads its family
    // afterwards.
    sockaddr_storage native{};
    socklen_t nativeLength = sizeof native;
    int nativeFlags = nativeMessageFlags(flags);
    // Restricted to datagrams: on a Linux TCP socket MSG_TRUNC throws the received bytes away
    // instead of storing them.
    if (isDatagram(fd)) {
        nativeFlags |= MSG_TRUNC; // learn the datagram's real size: Windows fills the buffer and reports WSAEMSGSIZE
    }
    ssize_t n = ::recvfrom(fd, buffer, static_cast<std::size_t>(length), nativeFlags,
                           reinterpret_cast<::sockaddr *>(&native), &nativeLength);
    if (n < 0) {
        return failFromErrno(fd);
    }
    // Done before the size test, so the caller learns the sender even when the datagram was cut
    // short.
    if (!fromNative(native, from, fromLength)) {
        return SOCKET_ERROR;
    }
    // With MSG_TRUNC the host returns the datagram's full size. For 1500 bytes arriving in a
    // buffer of 512, n is 1500: the first 512 bytes are in place and the call fails with
    // WSAEMSGSIZE.
    if (n > length) {
        setError(WSAEMSGSIZE);
        return SOCKET_ERROR;
    }
    return static_cast<int>(n);
}

int shutdown(SOCKET s, int how) {
    if (!started()) {
        return SOCKET_ERROR;
    }
    int fd = descriptor(s);
    if (fd < 0) {
        return SOCKET_ERROR;
    }
    // An unknown value becomes -1 and is refused here, before the host sees it.
    int nativeHow = how == SD_RECEIVE ? SHUT_RD : how == SD_SEND ? SHUT_WR : how == SD_BOTH ? SHUT_RDWR : -1;
    if (nativeHow < 0) {
        setError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    if (::shutdown(fd, nativeHow) != 0) {
        return failFromErrno(fd);
    }
    return 0;
}

int closesocket(SOCKET s) {
    if (!started()) {
        return SOCKET_ERROR;
    }
    int fd = descriptor(s);
    if (fd < 0) {
        return SOCKET_ERROR;
    }
    int type = 0;
    socklen_t typeLength = sizeof type;
    // Asking for the socket type serves as the test, since it fails on files, pipes and closed
    // descriptors alike.
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0) {
        // not a socket: refuse it rather than close some other descriptor of the process
        setError(WSAENOTSOCK);
        return SOCKET_ERROR;
    }
    // Linux has already released the descriptor when close reports EINTR, so this counts as
    // success. A retry could close a number that another thread has just been given.
    if (::close(fd) != 0 && errno != EINTR) {
        return failFromErrno(-1);
    }
    return 0;
}

int setsockopt(SOCKET s, int level, int name, const char *value, int length) {
    if (!started()) {
        return SOCKET_ERROR;
    }
    int fd = descriptor(s);
    if (fd < 0) {
        return SOCKET_ERROR;
    }
    int nativeLevel = 0;
    int nativeName = 0;
    if (!nativeOption(level, name, nativeLevel, nativeName)) {
        setError(WSAENOPROTOOPT);
        return SOCKET_ERROR;
    }
    // Each supported option is read as one 32-bit word, so shorter values are refused, even for
    // on/off options.
    if (value == nullptr || length < static_cast<int>(sizeof(DWORD))) {
        setError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    DWORD word = 0;
    std::memcpy(&word, value, sizeof word);
    int result = 0;
    // Windows gives time-outs as milliseconds and the host wants a timeval: 1500 becomes 1 second
    // and 500000 microseconds. Zero stays zero, which means no time-out on both sides.
    if (name == winSoRcvTimeo || name == winSoSndTimeo) {
        timeval limit{};
        limit.tv_sec = static_cast<time_t>(word / 1000);
        limit.tv_usec = static_cast<suseconds_t>((word % 1000) * 1000);
        result = ::setsockopt(fd, nativeLevel, nativeName, &limit, sizeof limit);
    } else {
        int number = static_cast<int>(word);
        result = ::setsockopt(fd, nativeLevel, nativeName, &number, sizeof number);
    }
    if (result != 0) {
        return failFromErrno(fd);
    }
    return 0;
}

// Mirrors setsockopt, gathering the answer in one 32-bit word that is written at the end; on
// failure neither value nor *length is changed.
int getsockopt(SOCKET s, int level, int name, char *value, int *length) {
    if (!started()) {
        return SOCKET_ERROR;
    }
    int fd = descriptor(s);
    if (fd < 0) {
        return SOCKET_ERROR;
    }
    if (value == nullptr || length == nullptr || *length < static_cast<int>(sizeof(DWORD))) {
        setError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    DWORD word = 0;
    // Answered here without asking the host, which has no such option.
    if (level == winSolSocket && name == winSoMaxMsgSize) {
        word = 65507; // the largest UDP payload over IPv4
    } else {
        int nativeLevel = 0;
        int nativeName = 0;
        if (!nativeOption(level, name, nativeLevel, nativeName)) {
            setError(WSAENOPROTOOPT);
            return SOCKET_ERROR;
        }
        if (name == winSoRcvTimeo || name == winSoSndTimeo) {
            timeval limit{};
            socklen_t limitLength = sizeof limit;
            if (::getsockopt(fd, nativeLevel, nativeName, &limit, &limitLength) != 0) {
                return failFromErrno(fd);
            }
            // The reverse of setsockopt's conversion: 1 second and 500000 microseconds give 1500.
            word = static_cast<DWORD>(limit.tv_sec * 1000 + limit.tv_usec / 1000);
        } else {
            int number = 0;
            socklen_t numberLength = sizeof number;
            if (::getsockopt(fd, nativeLevel, nativeName, &number, &numberLength) != 0) {
                return failFromErrno(fd);
            }
            // The pending error is a host errno and has to be translated like any other. Zero is
            // kept out because wsaFromErrno would turn "no error" into WSAEINVAL. Reading the
            // option also clears it on the host, so a second query no longer shows it.
            if (name == winSoError && number != 0) {
                number = wsaFromErrno(number);
            } else if (name == winSoType) {
                number = number == SOCK_DGRAM ? winSockDgram : winSockStream;
            }
            word = static_cast<DWORD>(number);
        }
    }
    std::memcpy(value, &word, sizeof word);
    *length = sizeof word;
    return 0;
}

int getpeername(SOCKET s, sockaddr *address, int *length) {
    if (!started()) {
        return SOCKET_ERROR;
    }
    int fd = descriptor(s);
    if (fd < 0) {
        return SOCKET_ERROR;
    }
    sockaddr_storage native{};
    socklen_t nativeLength = sizeof native;
    if (::getpeername(fd, reinterpret_cast<::sockaddr *>(&native), &nativeLength) != 0) {
        return failFromErrno(fd);
    }
    // fromNative has already set the last error when it fails. A null address or length counts as
    // success here, with nothing written.
    return fromNative(native, address, length) ? 0 : SOCKET_ERROR;
}

int getsockname(SOCKET s, sockaddr *address, int *length) {
    if (!started()) {
        return SOCKET_ERROR;
    }
    int fd = descriptor(s);
    if (fd < 0) {
        return SOCKET_ERROR;
    }
    sockaddr_storage native{};
    socklen_t nativeLength = sizeof native;
    if (::getsockname(fd, reinterpret_cast<::sockaddr *>(&native), &nativeLength) != 0) {
        return failFromErrno(fd);
    }
    // For a socket bound to port 0 this is how a caller learns the port the host picked.
    return fromNative(native, address, length) ? 0 : SOCKET_ERROR;
}

int gethostname(char *name, int length) {
    if (!started()) {
        return SOCKET_ERROR;
    }
    char buffer[256] = {};
    // One byte is held back so the zeroed buffer stays terminated even if the host fills the rest.
    if (::gethostname(buffer, sizeof buffer - 1) != 0) {
        return failFromErrno(-1);
    }
    // The terminator counts: a name of six letters needs a length of at least 7, otherwise the
    // call fails and nothing is copied.
    std::size_t needed = std::strlen(buffer) + 1;
    if (name == nullptr || length < 0 || static_cast<std::size_t>(length) < needed) {
        setError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    std::memcpy(name, buffer, needed);
    return 0;
}

namespace {

// One entry of a resolution result: the record and room for the largest address it can hold.
struct ResultNode {
    // Must stay the first member: callers see just the address of info, and freeaddrinfo casts it
    // back to the node.
    addrinfo info;
    // Lives in the node's own allocation, so ai_addr needs no separate release.
    sockaddr_in6 storage;
};

} // namespace

// Resolves through the host, then rebuilds the list in nodes of its own with Windows constants and
// layouts, so the host's list can be freed before returning. Errors are both returned and left as
// the last error. The result must be released with this namespace's freeaddrinfo.
int getaddrinfo(const char *node, const char *service, const addrinfo *hints, addrinfo **result) {
    // Cleared before any check, so the caller holds a null list after each failure.
    if (result != nullptr) {
        *result = nullptr;
    }
    if (!started()) {
        return WSANOTINITIALISED;
    }
    if (result == nullptr || (node == nullptr && service == nullptr)) {
        setError(WSAHOST_NOT_FOUND);
        return WSAHOST_NOT_FOUND;
    }
    ::addrinfo nativeHints{};
    const ::addrinfo *hintsPointer = nullptr;
    if (hints != nullptr) {
        // The unspecified family passes this test, as it asks for IPv4 and IPv6 results together.
        int family = nativeFamily(hints->ai_family);
        if (family < 0) {
            setError(WSAEAFNOSUPPORT);
            return WSAEAFNOSUPPORT;
        }
        nativeHints.ai_family = family;
        // Types other than stream and datagram turn into 0, which the host reads as "any type".
        nativeHints.ai_socktype = hints->ai_socktype == winSockStream  ? SOCK_STREAM
                                  : hints->ai_socktype == winSockDgram ? SOCK_DGRAM
                                                                       : 0;
        nativeHints.ai_protocol = hints->ai_protocol;
        nativeHints.ai_flags = ((hints->ai_flags & winAiPassive) ? AI_PASSIVE : 0) |
                               ((hints->ai_flags & winAiCanonName) ? AI_CANONNAME : 0) |
                               ((hints->ai_flags & winAiNumericHost) ? AI_NUMERICHOST : 0);
        hintsPointer = &nativeHints;
    }
    ::addrinfo *list = nullptr;
    // Lets wsaFromResolver tell a real errno from one left by an earlier call.
    errno = 0;
    int status = ::getaddrinfo(node, service, hintsPointer, &list);
    int code = wsaFromResolver(status, errno);
    if (status != 0) {
        setError(code);
        return code;
    }
    addrinfo *head = nullptr;
    // Points at the link the next node goes into: head at first, then the ai_next of the node
    // added last. This keeps the host's order of preference without a special case for the first
    // entry.
    addrinfo **tail = &head;
    for (::addrinfo *entry = list; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) {
            continue;
        }
        // Zero-initialised, so ai_next is null and the list is properly ended after each step. The
        // out-of-memory path relies on this when it frees the part built so far.
        auto *resultNode = new (std::nothrow) ResultNode{};
        if (resultNode == nullptr) {
            ::freeaddrinfo(list);
            win::freeaddrinfo(head);
            setError(WSAENOBUFS);
            return WSAENOBUFS;
        }
        addrinfo &info = resultNode->info;
        info.ai_flags = hints != nullptr ? hints->ai_flags : 0;
        info.ai_family = windowsFamily(entry->ai_family);
        info.ai_socktype = entry->ai_socktype == SOCK_DGRAM    ? winSockDgram
                           : entry->ai_socktype == SOCK_STREAM ? winSockStream
                                                               : entry->ai_socktype;
        info.ai_protocol = entry->ai_protocol;
        sockaddr_storage native{};
        std::memcpy(&native, entry->ai_addr, std::min<std::size_t>(entry->ai_addrlen, sizeof native));
        // The IPv6 structure is the larger of the two, so the size check in fromNative passes for
        // both families; afterwards length is the size actually used and becomes ai_addrlen.
        int length = sizeof resultNode->storage;
        fromNative(native, reinterpret_cast<sockaddr *>(&resultNode->storage), &length);
        info.ai_addr = reinterpret_cast<sockaddr *>(&resultNode->storage);
        info.ai_addrlen = static_cast<std::size_t>(length);
        if (entry->ai_canonname != nullptr) {
            std::size_t size = std::strlen(entry->ai_canonname) + 1;
            info.ai_canonname = new (std::nothrow) char[size];
            // Running out of memory for the name is tolerated: the entry is still returned, with a
            // null ai_canonname.
            if (info.ai_canonname != nullptr) {
                std::memcpy(info.ai_canonname, entry->ai_canonname, size);
            }
        }
        *tail = &info;
        tail = &info.ai_next;
    }
    ::freeaddrinfo(list);
    *result = head;
    setError(0);
    return 0;
}

void freeaddrinfo(addrinfo *list) {
    while (list != nullptr) {
        // Read before the node is deleted, because the link lives inside it. A null list is a
        // no-op, and so is deleting a null canonical name.
        addrinfo *next = list->ai_next;
        delete[] list->ai_canonname;
        delete reinterpret_cast<ResultNode *>(list); // the record is the first member of its node
        list = next;
    }
}

int getnameinfo(const sockaddr *address, int length, char *host, DWORD hostLength, char *service, DWORD serviceLength,
                int flags) {
    if (!started()) {
        return WSANOTINITIALISED;
    }
    sockaddr_storage native;
    socklen_t nativeLength = 0;
    if (!toNative(address, length, native, nativeLength)) {
        // toNative reports through the last error, but this function returns its code, so the code
        // is read back from there.
        int code = WSAGetLastError();
        return code;
    }
    int nativeFlags = ((flags & winNiNoFqdn) ? NI_NOFQDN : 0) | ((flags & winNiNumericHost) ? NI_NUMERICHOST : 0) |
                      ((flags & winNiNameReqd) ? NI_NAMEREQD : 0) | ((flags & winNiNumericServ) ? NI_NUMERICSERV : 0) |
                      ((flags & winNiDgram) ? NI_DGRAM : 0);
    errno = 0;
    // A null buffer is passed with size 0, which tells the host that this part of the answer is
    // not wanted.
    int status = ::getnameinfo(reinterpret_cast<::sockaddr *>(&native), nativeLength, host, host ? hostLength : 0,
                               service, service ? serviceLength : 0, nativeFlags);
    int code = wsaFromResolver(status, errno);
    // Set on success as well, where the code is 0 and clears the earlier error.
    setError(code);
    return code;
}

// The names are parenthesised: the host header may define them as macros.
std::uint16_t(htons)(std::uint16_t value) {
    if constexpr (std::endian::native == std::endian::little) {
        // The shift works in int, so the cast is what drops the surplus high bits: 0x1F90 (port
        // 8080) gives 0x1F9000 | 0x1F = 0x1F901F, cut to 0x901F.
        return static_cast<std::uint16_t>((value << 8) | (value >> 8));
    }
    return value;
}

std::uint16_t(ntohs)(std::uint16_t value) {
    // Swapping two bytes undoes itself, so one function serves both directions. The parentheses
    // keep a host macro from replacing the call.
    return (win::htons)(value);
}

std::uint32_t(htonl)(std::uint32_t value) {
    if constexpr (std::endian::native == std::endian::little) {
        return __builtin_bswap32(value);
    }
    return value;
}

std::uint32_t(ntohl)(std::uint32_t value) {
    return (win::htonl)(value);
}

BOOL InternetGetConnectedState(DWORD *flags, DWORD) {
    const char *offline = std::getenv("PLATWIN_OFFLINE");
    // Nothing is probed: the state comes from the environment, and just the exact value "1" means
    // offline. Unset, empty or other text counts as connected over a LAN.
    bool isOffline = offline != nullptr && std::strcmp(offline, "1") == 0;
    if (flags != nullptr) {
        *flags = isOffline ? INTERNET_CONNECTION_OFFLINE : INTERNET_CONNECTION_LAN;
    }
    return isOffline ? 0 : 1;
}

} // namespace win
