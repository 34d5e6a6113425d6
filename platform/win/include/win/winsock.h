// winsock.h - the Windows sockets calls the system makes, over the host's BSD sockets.
//
// Offers start-up and clean-up (counted, version 1.1 accepted), stream and datagram sockets (blocking or not, and
// WSAPoll to wait for them), name resolution and the byte-order helpers, all with the Windows constants and error
// codes: a failing call returns SOCKET_ERROR, INVALID_SOCKET or a resolver code, and the WSA error code is left as the
// calling thread's last error (shared with GetLastError). Every call made before WSAStartup fails with
// WSANOTINITIALISED. Structures carry the Windows field names; their layouts are this layer's own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win/error.h"
#include "win/types.h"

namespace win {

using SOCKET = std::uintptr_t;
constexpr SOCKET INVALID_SOCKET = ~SOCKET(0);
constexpr int SOCKET_ERROR = -1;

// Families, types and protocols (Windows values).
constexpr int AF_UNSPEC = 0;
constexpr int AF_INET = 2;
constexpr int AF_INET6 = 23;
constexpr int SOCK_STREAM = 1;
constexpr int SOCK_DGRAM = 2;
constexpr int IPPROTO_TCP = 6;
constexpr int IPPROTO_UDP = 17;
constexpr std::uint32_t INADDR_ANY = 0;
constexpr std::uint32_t INADDR_LOOPBACK = 0x7f000001;

// Options.
constexpr int SOL_SOCKET = 0xFFFF;
constexpr int SO_REUSEADDR = 0x0004;
constexpr int SO_KEEPALIVE = 0x0008;
constexpr int SO_BROADCAST = 0x0020;
constexpr int SO_SNDBUF = 0x1001;
constexpr int SO_RCVBUF = 0x1002;
constexpr int SO_SNDTIMEO = 0x1005;
constexpr int SO_RCVTIMEO = 0x1006;
constexpr int SO_ERROR = 0x1007;
constexpr int SO_TYPE = 0x1008;
constexpr int SO_MAX_MSG_SIZE = 0x2003;
constexpr int TCP_NODELAY = 0x0001;
// The host's <sys/ioctl.h> and <poll.h> have macros of these names: a unit that includes one of them first still
// compiles, and there the names stay the host's.
#pragma push_macro("FIONBIO")
#undef FIONBIO
#pragma push_macro("POLLRDNORM")
#undef POLLRDNORM
#pragma push_macro("POLLWRNORM")
#undef POLLWRNORM
#pragma push_macro("POLLERR")
#undef POLLERR
#pragma push_macro("POLLHUP")
#undef POLLHUP
#pragma push_macro("POLLNVAL")
#undef POLLNVAL
// ioctlsocket's command that makes a socket's calls blocking (argument 0) or not (any other).
constexpr long FIONBIO = 0x8004667E;
// What WSAPoll waits for and answers.
constexpr short POLLRDNORM = 0x0100;
constexpr short POLLWRNORM = 0x0010;
constexpr short POLLERR = 0x0001;
constexpr short POLLHUP = 0x0002;
constexpr short POLLNVAL = 0x0004;
#pragma pop_macro("FIONBIO")
#pragma pop_macro("POLLRDNORM")
#pragma pop_macro("POLLWRNORM")
#pragma pop_macro("POLLERR")
#pragma pop_macro("POLLHUP")
#pragma pop_macro("POLLNVAL")
constexpr int SOMAXCONN = 0x7fffffff;

// Flags of send and recv, shutdown directions.
constexpr int MSG_OOB = 0x1;
constexpr int MSG_PEEK = 0x2;
constexpr int SD_RECEIVE = 0;
constexpr int SD_SEND = 1;
constexpr int SD_BOTH = 2;

// Resolver flags.
constexpr int AI_PASSIVE = 0x01;
constexpr int AI_CANONNAME = 0x02;
constexpr int AI_NUMERICHOST = 0x04;
constexpr int NI_NOFQDN = 0x01;
constexpr int NI_NUMERICHOST = 0x02;
constexpr int NI_NAMEREQD = 0x04;
constexpr int NI_NUMERICSERV = 0x08;
constexpr int NI_DGRAM = 0x10;
constexpr int NI_MAXHOST = 1025;
constexpr int NI_MAXSERV = 32;

// Error codes.
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSATYPE_NOT_FOUND = 10109;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char *lpVendorInfo;
};

struct in_addr {
    std::uint32_t s_addr; // network byte order
};

struct WSAPOLLFD {
    SOCKET fd;
    short events;
    short revents;
};
struct sockaddr {
    std::uint16_t sa_family;
    char sa_data[14];
};

struct sockaddr_in {
    std::uint16_t sin_family;
    std::uint16_t sin_port; // network byte order
    in_addr sin_addr;
    char sin_zero[8];
};

struct in6_addr {
    std::uint8_t s6_addr[16];
};

struct sockaddr_in6 {
    std::uint16_t sin6_family;
    std::uint16_t sin6_port;
    std::uint32_t sin6_flowinfo;
    in6_addr sin6_addr;
    std::uint32_t sin6_scope_id;
};

struct addrinfo {
    int ai_flags;
    int ai_family;
    int ai_socktype;
    int ai_protocol;
    std::size_t ai_addrlen;
    char *ai_canonname;
    sockaddr *ai_addr;
    addrinfo *ai_next;
};

int WSAStartup(WORD version, WSADATA *data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int code);

SOCKET socket(int family, int type, int protocol);
int connect(SOCKET s, const sockaddr *address, int length);
int ioctlsocket(SOCKET s, long command, unsigned long *argument);
// Waits until one of the sockets is ready as asked, at most timeout milliseconds (negative: no limit); answers the
// number of sockets with events, 0 when the time ran out.
int WSAPoll(WSAPOLLFD *sockets, unsigned long count, int timeout);
int bind(SOCKET s, const sockaddr *address, int length);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr *address, int *length);
int send(SOCKET s, const char *buffer, int length, int flags);
int recv(SOCKET s, char *buffer, int length, int flags);
int sendto(SOCKET s, const char *buffer, int length, int flags, const sockaddr *to, int toLength);
int recvfrom(SOCKET s, char *buffer, int length, int flags, sockaddr *from, int *fromLength);
int shutdown(SOCKET s, int how);
int closesocket(SOCKET s);
int setsockopt(SOCKET s, int level, int name, const char *value, int length);
int getsockopt(SOCKET s, int level, int name, char *value, int *length);
int getpeername(SOCKET s, sockaddr *address, int *length);
int getsockname(SOCKET s, sockaddr *address, int *length);
int gethostname(char *name, int length);

int getaddrinfo(const char *node, const char *service, const addrinfo *hints, addrinfo **result);
void freeaddrinfo(addrinfo *list);
int getnameinfo(const sockaddr *address, int length, char *host, DWORD hostLength, char *service, DWORD serviceLength,
                int flags);

std::uint16_t htons(std::uint16_t value);
std::uint16_t ntohs(std::uint16_t value);
std::uint32_t htonl(std::uint32_t value);
std::uint32_t ntohl(std::uint32_t value);

constexpr DWORD INTERNET_CONNECTION_LAN = 0x02;
constexpr DWORD INTERNET_CONNECTION_OFFLINE = 0x20;
// TRUE with INTERNET_CONNECTION_LAN; FALSE with INTERNET_CONNECTION_OFFLINE when PLATWIN_OFFLINE=1.
BOOL InternetGetConnectedState(DWORD *flags, DWORD reserved);

} // namespace win
