// The Winsock calls over BSD sockets (start-up, error codes of streams, non-blocking connects and WSAPoll, datagrams
// and the resolver) and the first
// steps of the TLS package's calls.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "win/sspi.h"
#include "win/winsock.h"

namespace {

// Holds one start-up for the length of a test. The destructor also runs when an ASSERT returns
// early, so the count goes back down and StartUpIsCountedAndRequired can still find it at zero.
class Started {
public:
    // Asks for version 1.1, the major and minor number in one byte each.
    Started() { win::WSAStartup(0x0101, &data); }
    ~Started() { win::WSACleanup(); }
    win::WSADATA data{};
};

win::sockaddr_in loopback(std::uint16_t port) {
    win::sockaddr_in address{};
    address.sin_family = win::AF_INET;
    address.sin_port = win::htons(port);
    address.sin_addr.s_addr = win::htonl(win::INADDR_LOOPBACK);
    return address;
}

const win::sockaddr *raw(const win::sockaddr_in &address) {
    return reinterpret_cast<const win::sockaddr *>(&address);
}

// A socket bound to a free loopback port; the port comes back in port.
win::SOCKET bound(int type, std::uint16_t &port) {
    win::SOCKET s = win::socket(win::AF_INET, type, 0);
    // Binding to port 0 lets the system pick, and getsockname then tells which port it was. Fixed
    // numbers could collide with other programs on the machine.
    win::sockaddr_in address = loopback(0);
    win::bind(s, raw(address), sizeof address);
    // Goes in as the room in address and comes back as the length written.
    int length = sizeof address;
    win::getsockname(s, reinterpret_cast<win::sockaddr *>(&address), &length);
    port = win::ntohs(address.sin_port);
    return s;
}

TEST(Winsock, StartUpIsCountedAndRequired) {
    // Needs a start-up count of zero, so it relies on earlier tests having cleaned up after
    // themselves.
    EXPECT_EQ(win::socket(win::AF_INET, win::SOCK_STREAM, 0), win::INVALID_SOCKET);
    EXPECT_EQ(win::WSAGetLastError(), win::WSANOTINITIALISED);
    win::addrinfo *list = nullptr;
    // getaddrinfo returns its error code directly, where socket above returns INVALID_SOCKET and
    // leaves the code to WSAGetLastError.
    EXPECT_EQ(win::getaddrinfo("localhost", nullptr, nullptr, &list), win::WSANOTINITIALISED);
    EXPECT_EQ(win::WSACleanup(), win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSANOTINITIALISED);

    win::WSADATA data{};
    // A refused start-up must not be counted. If it were, the last WSACleanup of this test would
    // still find one to undo and would succeed.
    EXPECT_EQ(win::WSAStartup(0x0000, &data), win::WSAVERNOTSUPPORTED);
    ASSERT_EQ(win::WSAStartup(0x0101, &data), 0);
    // wVersion is the version granted, here the 1.1 that was asked for, while wHighVersion is the
    // highest on offer, 2.2.
    EXPECT_EQ(data.wVersion, 0x0101);
    EXPECT_EQ(data.wHighVersion, 0x0202);
    ASSERT_EQ(win::WSAStartup(0x0101, &data), 0);
    // Takes the count from 2 to 1, so sockets must still work.
    EXPECT_EQ(win::WSACleanup(), 0);
    win::SOCKET s = win::socket(win::AF_INET, win::SOCK_STREAM, 0);
    EXPECT_NE(s, win::INVALID_SOCKET) << "one start-up still holds";
    EXPECT_EQ(win::closesocket(s), 0);
    EXPECT_EQ(win::WSACleanup(), 0);
    EXPECT_EQ(win::WSACleanup(), win::SOCKET_ERROR);
}

TEST(Winsock, StreamErrors) {
    Started started;
    std::uint16_t port = 0;
    // Bound only to learn a free port, then closed, so that nobody listens there when the client
    // connects.
    win::SOCKET gone = bound(win::SOCK_STREAM, port);
    win::closesocket(gone);
    win::SOCKET client = win::socket(win::AF_INET, win::SOCK_STREAM, 0);
    win::sockaddr_in address = loopback(port);
    EXPECT_EQ(win::connect(client, raw(address), sizeof address), win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAECONNREFUSED);
    win::closesocket(client);

    win::SOCKET listener = bound(win::SOCK_STREAM, port);
    ASSERT_EQ(win::listen(listener, win::SOMAXCONN), 0);
    client = win::socket(win::AF_INET, win::SOCK_STREAM, 0);
    address = loopback(port);
    // Completes before accept is called, because the system queues the connection once the socket
    // listens. That lets one thread play both sides.
    ASSERT_EQ(win::connect(client, raw(address), sizeof address), 0);
    win::SOCKET server = win::accept(listener, nullptr, nullptr);
    ASSERT_NE(server, win::INVALID_SOCKET);

    // Winsock takes the time-out as a DWORD of milliseconds, where BSD sockets take a timeval.
    // Reading it back checks the conversion in both directions.
    win::DWORD milliseconds = 200;
    ASSERT_EQ(win::setsockopt(client, win::SOL_SOCKET, win::SO_RCVTIMEO, reinterpret_cast<const char *>(&milliseconds),
                              sizeof milliseconds),
              0);
    win::DWORD read_back = 0;
    int length = sizeof read_back;
    ASSERT_EQ(win::getsockopt(client, win::SOL_SOCKET, win::SO_RCVTIMEO, reinterpret_cast<char *>(&read_back), &length),
              0);
    EXPECT_EQ(read_back, 200u);
    char buffer[16];
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(win::recv(client, buffer, sizeof buffer, 0), win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAETIMEDOUT);
    // Compared with 150, not the full 200, to leave some slack for timers. It still rules out a
    // recv that returns at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));

    // The time-out must leave the connection usable: data sent afterwards still arrives.
    EXPECT_EQ(win::send(server, "abc", 3, 0), 3);
    EXPECT_EQ(win::recv(client, buffer, sizeof buffer, 0), 3);
    // The server has read everything sent to it, so its close ends the stream in order and does
    // not reset it.
    win::closesocket(server);
    EXPECT_EQ(win::recv(client, buffer, sizeof buffer, 0), 0) << "an orderly close reads as 0 bytes";
    EXPECT_EQ(win::setsockopt(client, 0x1234, 1, reinterpret_cast<const char *>(&milliseconds), 4), win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAENOPROTOOPT);
    win::closesocket(client);
    win::closesocket(listener);
    // A socket handle is dead after its close; a second close is an error and must not reach
    // another socket.
    EXPECT_EQ(win::closesocket(listener), win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAENOTSOCK);
}

// A non-blocking connect answers WSAEWOULDBLOCK, WSAPoll then sees the socket writable and SO_ERROR says whether the
// connection came about; a wait with nothing to read ends at its time-out with no socket ready.
TEST(Winsock, NonBlockingConnectAndPoll) {
    Started started;
    std::uint16_t port = 0;
    win::SOCKET listener = bound(win::SOCK_STREAM, port);
    ASSERT_EQ(win::listen(listener, win::SOMAXCONN), 0);
    win::SOCKET client = win::socket(win::AF_INET, win::SOCK_STREAM, 0);
    unsigned long nonBlocking = 1;
    ASSERT_EQ(win::ioctlsocket(client, win::FIONBIO, &nonBlocking), 0);
    win::sockaddr_in address = loopback(port);
    // On loopback the connection may be complete at once, so success is accepted too, and only a
    // failure must be WSAEWOULDBLOCK.
    if (win::connect(client, raw(address), sizeof address) != 0) {
        EXPECT_EQ(win::WSAGetLastError(), win::WSAEWOULDBLOCK);
    }
    win::WSAPOLLFD waiting{client, win::POLLWRNORM, 0};
    ASSERT_EQ(win::WSAPoll(&waiting, 1, 5000), 1);
    EXPECT_EQ(waiting.revents, win::POLLWRNORM);
    // Starts at 1 so that the 0 expected below must have been written by the call.
    win::DWORD error = 1;
    int length = sizeof error;
    ASSERT_EQ(win::getsockopt(client, win::SOL_SOCKET, win::SO_ERROR, reinterpret_cast<char *>(&error), &length), 0);
    EXPECT_EQ(error, 0u);

    // The same socket, now waiting to read. The server side has sent nothing, so the wait runs its
    // 50 milliseconds and counts no socket as ready.
    waiting = {client, win::POLLRDNORM, 0};
    EXPECT_EQ(win::WSAPoll(&waiting, 1, 50), 0);
    EXPECT_EQ(waiting.revents, 0);
    char byte = 0;
    EXPECT_EQ(win::recv(client, &byte, 1, 0), win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAEWOULDBLOCK) << "nothing to read, and the socket does not block";
    unsigned long blocking = 0;
    EXPECT_EQ(win::ioctlsocket(client, win::FIONBIO, &blocking), 0);

    EXPECT_EQ(win::ioctlsocket(client, 0x1234, &blocking), win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAEINVAL);
    // An empty list is an error in Winsock, while the POSIX poll would simply wait.
    EXPECT_EQ(win::WSAPoll(nullptr, 0, 0), win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAEINVAL);
    win::closesocket(client);
    win::closesocket(listener);
    EXPECT_EQ(win::ioctlsocket(listener, win::FIONBIO, &blocking), win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAENOTSOCK);

    // A refused connection shows as an error on the socket.
    client = win::socket(win::AF_INET, win::SOCK_STREAM, 0);
    ASSERT_EQ(win::ioctlsocket(client, win::FIONBIO, &nonBlocking), 0);
    // address still holds the port of the listener closed above, so the connection is refused. The
    // refusal may come at once or only after the wait, and both branches expect the same Winsock
    // error.
    if (win::connect(client, raw(address), sizeof address) != 0 && win::WSAGetLastError() == win::WSAEWOULDBLOCK) {
        waiting = {client, win::POLLWRNORM, 0};
        ASSERT_EQ(win::WSAPoll(&waiting, 1, 5000), 1);
        ASSERT_EQ(win::getsockopt(client, win::SOL_SOCKET, win::SO_ERROR, reinterpret_cast<char *>(&error), &length),
                  0);
        EXPECT_EQ(error, static_cast<win::DWORD>(win::WSAECONNREFUSED));
    } else {
        EXPECT_EQ(win::WSAGetLastError(), win::WSAECONNREFUSED);
    }
    win::closesocket(client);
}

TEST(Winsock, Datagrams) {
    Started started;
    std::uint16_t port = 0;
    win::SOCKET receiver = bound(win::SOCK_DGRAM, port);
    win::SOCKET sender = win::socket(win::AF_INET, win::SOCK_DGRAM, 0);
    win::sockaddr_in address = loopback(port);
    // 100 bytes for a buffer of 10. The different first byte shows that the start of the datagram
    // is what was kept.
    std::string datagram(100, 'd');
    datagram[0] = 'x';
    ASSERT_EQ(win::sendto(sender, datagram.data(), 100, 0, raw(address), sizeof address), 100);
    char buffer[10] = {};
    win::sockaddr_in from{};
    int fromLength = sizeof from;
    // BSD sockets would cut the datagram and report 10 bytes; Winsock must report an error
    // although it fills the buffer and the sender's address.
    EXPECT_EQ(win::recvfrom(receiver, buffer, sizeof buffer, 0, reinterpret_cast<win::sockaddr *>(&from), &fromLength),
              win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAEMSGSIZE);
    EXPECT_EQ(std::string(buffer, 10), datagram.substr(0, 10)) << "the buffer is filled all the same";
    EXPECT_EQ(from.sin_family, win::AF_INET);

    win::DWORD size = 0;
    int length = sizeof size;
    ASSERT_EQ(win::getsockopt(sender, win::SOL_SOCKET, win::SO_MAX_MSG_SIZE, reinterpret_cast<char *>(&size), &length),
              0);
    // The largest IPv4 packet is 65535 bytes; less 20 for the IP header and 8 for the UDP header,
    // 65507 remain.
    EXPECT_EQ(size, 65507u);

    // A datagram to a port where nobody listens comes back as a reset, as Windows reports it.
    win::closesocket(receiver);
    // The system reports an unreachable port only to a connected datagram socket, so without this
    // the recv below would just time out.
    ASSERT_EQ(win::connect(sender, raw(address), sizeof address), 0);
    win::send(sender, "x", 1, 0);
    // Limits the wait if no error comes back; a time-out would then fail the check for
    // WSAECONNRESET.
    win::DWORD milliseconds = 1000;
    win::setsockopt(sender, win::SOL_SOCKET, win::SO_RCVTIMEO, reinterpret_cast<const char *>(&milliseconds), 4);
    EXPECT_EQ(win::recv(sender, buffer, sizeof buffer, 0), win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAECONNRESET);
    win::closesocket(sender);
}

TEST(Winsock, Resolver) {
    Started started;
    win::addrinfo *list = nullptr;
    ASSERT_EQ(win::getaddrinfo("localhost", nullptr, nullptr, &list), 0);
    const win::addrinfo *ipv4 = nullptr;
    // "localhost" may also resolve to an IPv6 address, in either order, so the first IPv4 entry is
    // searched for.
    for (const win::addrinfo *entry = list; entry != nullptr && ipv4 == nullptr; entry = entry->ai_next) {
        if (entry->ai_family == win::AF_INET) {
            ipv4 = entry;
        }
    }
    ASSERT_NE(ipv4, nullptr);
    EXPECT_EQ(ipv4->ai_addrlen, 16u);
    const auto *address = reinterpret_cast<const win::sockaddr_in *>(ipv4->ai_addr);
    EXPECT_EQ(address->sin_family, win::AF_INET);
    EXPECT_EQ(win::ntohl(address->sin_addr.s_addr), win::INADDR_LOOPBACK);
    char host[win::NI_MAXHOST] = {};
    // NI_NUMERICHOST asks for the address as digits, so the result does not depend on the
    // machine's name tables.
    EXPECT_EQ(win::getnameinfo(ipv4->ai_addr, 16, host, sizeof host, nullptr, 0, win::NI_NUMERICHOST), 0);
    EXPECT_STREQ(host, "127.0.0.1");
    // ipv4 and address point into the list, so this must follow their last use.
    win::freeaddrinfo(list);

    list = nullptr;
    // The .invalid ending is reserved and never resolves. The error is both returned and left as
    // the last error, and list stays null.
    EXPECT_EQ(win::getaddrinfo("no-such-host.invalid", nullptr, nullptr, &list), win::WSAHOST_NOT_FOUND);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAHOST_NOT_FOUND);
    EXPECT_EQ(list, nullptr);
    // These values hold on a little-endian machine, where conversion to network order reverses the
    // bytes.
    EXPECT_EQ(win::htons(0x1234), 0x3412);
    EXPECT_EQ(win::htonl(0x01020304u), 0x04030201u);
}

TEST(Sspi, CredentialsAndAnIncompleteHandshakeRecord) {
    win::CredHandle credential{};
    EXPECT_EQ(win::AcquireCredentialsHandleA(nullptr, "Negotiate", win::SECPKG_CRED_OUTBOUND, nullptr, nullptr, nullptr,
                                             nullptr, &credential, nullptr),
              win::SEC_E_SECPKG_NOT_FOUND);
    win::SCHANNEL_CRED record{};
    record.dwVersion = win::SCHANNEL_CRED_VERSION;
    // An inbound credential is a server's and needs a certificate. The record names none, so it is
    // refused, while the same record serves an outbound client below.
    EXPECT_EQ(win::AcquireCredentialsHandleA(nullptr, win::UNISP_NAME_A, win::SECPKG_CRED_INBOUND, nullptr, &record,
                                             nullptr, nullptr, &credential, nullptr),
              win::SEC_E_NO_CREDENTIALS);
    ASSERT_EQ(win::AcquireCredentialsHandleA(nullptr, win::UNISP_NAME_A, win::SECPKG_CRED_OUTBOUND, nullptr, &record,
                                             nullptr, nullptr, &credential, nullptr),
              win::SEC_E_OK);

    const std::uint32_t flags = 0xC11C | win::ISC_REQ_MANUAL_CRED_VALIDATION;
    win::CtxtHandle context{};
    // Size 0 and a null pointer: the call allocates the token itself, and FreeContextBuffer must
    // release it.
    win::SecBuffer token{0, win::SECBUFFER_TOKEN, nullptr};
    win::SecBufferDesc output{win::SECBUFFER_VERSION, 1, &token};
    // The first step has no context and no input, only the place where the new context goes. It
    // succeeds by asking to continue, with the first message in token.
    ASSERT_EQ(win::InitializeSecurityContextA(&credential, nullptr, "", flags, 0, win::SECURITY_NATIVE_DREP, nullptr, 0,
                                              &context, &output, nullptr, nullptr),
              win::SEC_I_CONTINUE_NEEDED);
    // A TLS record header takes 5 bytes, so anything above that means the record has content.
    ASSERT_GT(token.cbBuffer, 5u);
    EXPECT_EQ(static_cast<unsigned char *>(token.pvBuffer)[0], 22) << "the ClientHello is a handshake record";
    win::FreeContextBuffer(token.pvBuffer);

    // The first bytes of the server's answer only: nothing is consumed.
    char partial[] = {22, 3, 3, 0, 80, 2, 0};
    // The header announces 80 bytes (0, 80) but only 2 follow, so 7 of 85 bytes are there.
    win::SecBuffer input[2] = {{sizeof partial, win::SECBUFFER_TOKEN, partial}, {0, win::SECBUFFER_EMPTY, nullptr}};
    win::SecBufferDesc inputDescription{win::SECBUFFER_VERSION, 2, input};
    // Reset because its old pointer was just freed. output still points to this same token, so it
    // needs no change.
    token = win::SecBuffer{0, win::SECBUFFER_TOKEN, nullptr};
    // A later step passes the existing context as input and null for a new one.
    EXPECT_EQ(win::InitializeSecurityContextA(&credential, &context, nullptr, 0xC11C, 0, win::SECURITY_NATIVE_DREP,
                                              &inputDescription, 0, nullptr, &output, nullptr, nullptr),
              win::SEC_E_INCOMPLETE_MESSAGE);
    EXPECT_EQ(token.cbBuffer, 0u);
    win::SecBuffer message[4] = {{sizeof partial, win::SECBUFFER_DATA, partial}, {}, {}, {}};
    win::SecBufferDesc messageDescription{win::SECBUFFER_VERSION, 4, message};
    EXPECT_EQ(win::DecryptMessage(&context, &messageDescription, 0, nullptr), win::SEC_E_INVALID_HANDLE)
        << "no record is decrypted before the handshake completes";
    // The context was made from the credential, so it is deleted first.
    EXPECT_EQ(win::DeleteSecurityContext(&context), win::SEC_E_OK);
    EXPECT_EQ(win::FreeCredentialsHandle(&credential), win::SEC_E_OK);
}

} // namespace

namespace {

TEST(Winsock, ConnectedStateFollowsTheOfflineControl) {
    // Both states write flags as well as the return value, so a caller may rely on either.
    // Clearing the variable first keeps the result independent of the environment the tests run
    // in.
    win::DWORD flags = 0;
    ::unsetenv("PLATWIN_OFFLINE");
    EXPECT_EQ(win::InternetGetConnectedState(&flags, 0), 1);
    EXPECT_EQ(flags, win::INTERNET_CONNECTION_LAN);
    ::setenv("PLATWIN_OFFLINE", "1", 1);
    EXPECT_EQ(win::InternetGetConnectedState(&flags, 0), 0);
    EXPECT_EQ(flags, win::INTERNET_CONNECTION_OFFLINE);
    ::unsetenv("PLATWIN_OFFLINE");
}

} // namespace
