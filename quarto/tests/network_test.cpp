// Socket start-up, IPv4 addresses, the error table of the socket calls and the stream transport's readers.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "win/winsock.h"

#include "quarto/address_ip4.h"
#include "quarto/environment.h"
#include "quarto/exception.h"
#include "quarto/socket_error.h"
#include "quarto/tcp_raw.h"
#include "quarto/tests/memory_transport.h"
#include "quarto/tests/what_of.h"

#include "tests/support/LoopbackHttpServer.h"

namespace {

using namespace quarto::internet;
using quarto_test::memory_transport;
using quarto_test::what_of;

// Copies the raw socket address, size() bytes from data(), so tests can compare the exact layout
// and not just what the accessors report.
std::vector<unsigned char> bytes_of(const address::base &a) {
    const auto *p = static_cast<const unsigned char *>(a.data());
    return {p, p + a.size()};
}

// Start-ups are counted by layer: each environment holds one and gives it back once, through
// cleanup() or its destructor, whichever comes first. Sockets work while at least one layer is
// held.
TEST(Environment, StartsNestsAndReleasesOnce) {
    {
        environment outer;
        environment inner;
        inner.cleanup();
        // The outer start-up still holds: a socket can be made.
        win::SOCKET s = win::socket(win::AF_INET, win::SOCK_STREAM, 0);
        // Stops the test here on failure, since the lines after it need a real socket.
        ASSERT_NE(s, win::INVALID_SOCKET);
        win::closesocket(s);
    } // inner's destructor finds its layer already released and returns normally
    // Both layers are gone after the block, so making a socket must fail. If inner had released
    // twice, the socket made inside the block would already have failed.
    EXPECT_EQ(win::socket(win::AF_INET, win::SOCK_STREAM, 0), win::INVALID_SOCKET);
    // The error is read straight after the failing call, before another socket call can replace
    // it. The block that follows starts and releases a fresh layer, so a full release does not
    // prevent a later start-up.
    EXPECT_EQ(win::WSAGetLastError(), win::WSANOTINITIALISED);
    { environment again; }
    environment after;
    after.cleanup();
    EXPECT_NO_THROW(after.cleanup()); // a released layer is no failure
}

// Pins the 16-byte layout: the family in the host's low-byte-first order, then the port and the
// address in network order, then eight zero bytes.
TEST(Ip4, DefaultAndResolvedBytes) {
    environment env;
    address::ip4 none;
    std::vector<unsigned char> expected = {2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(bytes_of(none), expected);
    EXPECT_EQ(none.size(), 16);
    EXPECT_EQ(none.port(), 0);

    address::ip4 dotted("127.0.0.1", 80);
    expected = {2, 0, 0, 0x50, 0x7F, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(bytes_of(dotted), expected);
    EXPECT_EQ(dotted.port(), 80);

    address::ip4 named("localhost", 8080);
    EXPECT_EQ(bytes_of(named)[4], 0x7F);
    EXPECT_EQ(named.port(), 8080);
    // The numeric flag gives a fixed text. Without it the name depends on the host's own
    // configuration, so the next line only asks that it is not empty.
    EXPECT_EQ(dotted.name(win::NI_NUMERICHOST), "127.0.0.1");
    EXPECT_FALSE(dotted.name(0).empty());
}

TEST(Ip4, UnknownHostAndBadAssign) {
    environment env;
    // The top-level domain "invalid" is reserved and never resolves, so the failure does not
    // depend on which names exist.
    EXPECT_EQ(what_of([] { address::ip4("no-such-host.invalid", 80); }),
              "internet.address.host_not_found[GetAddrInfoA() failed]");
    address::ip4 a("127.0.0.1", 80);
    std::vector<unsigned char> before = bytes_of(a);
    // Holds 17 bytes so that even the larger of the two wrong sizes stays inside the array.
    unsigned char raw[17] = {};
    // One byte below and one above the required 16, so the check must be for equality and not for
    // a minimum. After each failure the address must still hold its old bytes: the size is checked
    // before anything is overwritten.
    for (int size : {15, 17}) {
        EXPECT_EQ(what_of([&] { a.assign(raw, size); }), "internet.address.invalid_address_format[Size mismatch]");
        EXPECT_EQ(bytes_of(a), before);
    }
    address::ip4 b;
    // The exact size is accepted, and a copy made from raw bytes equals its source.
    b.assign(a.data(), 16);
    EXPECT_TRUE(b == a);
}

// No environment is alive here, so resolution itself reports the absent start-up. The test relies
// on the other tests having released all their layers when they run in the same process.
TEST(Ip4, ResolutionBeforeStartUp) {
    EXPECT_EQ(what_of([] { address::ip4("localhost", 80); }),
              "internet.environment.subsystem_not_ready[GetAddrInfoA() failed]");
}

TEST(Ip4, OrdersByPortThenAddress) {
    environment env;
    address::ip4 high_port_low_address("10.0.0.1", 81);
    address::ip4 low_port_high_address("10.0.0.9", 80);
    address::ip4 low_port_low_address("10.0.0.1", 80);
    EXPECT_TRUE(low_port_high_address < high_port_low_address);
    EXPECT_FALSE(high_port_low_address < low_port_high_address);
    EXPECT_TRUE(low_port_low_address < low_port_high_address);
    EXPECT_TRUE(low_port_low_address == low_port_low_address);
    EXPECT_FALSE(low_port_low_address != low_port_low_address);
    // An address is not less than itself, which ordered containers and sorting require.
    EXPECT_FALSE(low_port_low_address < low_port_low_address);
    EXPECT_TRUE(low_port_low_address != high_port_low_address);
}

// Every socket error code the library classifies on its own, for every call that reports it; any other code falls
// back to the general transport error with the status in hex.
TEST(SocketErrors, EveryCodeMapsToItsClassAndMessage) {
    // One expected outcome: the call that failed, the code it reported, and the text what_of gives
    // for the exception, its class path followed by the message in brackets.
    struct row {
        socket_call call;
        int code;
        const char *what;
    };
    // The call matters as much as the code. 10054 is connection_reset from recv, connection_closed
    // from accept, port_unreachable from sendto, and unclassified from connect. Likewise 10060 is
    // connection_timed_out from recv but host_unreachable from connect. Rows with "returned
    // status" cover the fallback: 10061 from recv is 0x274d. A change to one call's mapping must
    // not be carried over to the others unchecked.
    const row rows[] = {
        {socket_call::recv, 10004, "internet.transport.operation_interrupted[recv() failed]"},
        {socket_call::recv, 10038, "internet.transport.not_a_socket[recv() failed]"},
        {socket_call::recv, 10050, "internet.environment.subsystem_not_ready[recv() failed]"},
        {socket_call::recv, 10052, "internet.transport.connection_failed.connection_reset[recv() failed]"},
        {socket_call::recv, 10053, "internet.transport.connection_failed.connection_aborted[recv() failed]"},
        {socket_call::recv, 10054, "internet.transport.connection_failed.connection_reset[recv() failed]"},
        {socket_call::recv, 10057, "internet.transport.connection_failed[recv() failed]"},
        {socket_call::recv, 10058, "internet.transport.connection_failed.connection_closed[recv() failed]"},
        {socket_call::recv, 10060, "internet.transport.connection_failed.connection_timed_out[recv() failed]"},
        {socket_call::recv, 10093, "internet.environment.subsystem_failed[recv() failed]"},
        {socket_call::recv, 10061, "internet.transport[recv() returned status 0x0000274d]"},
        {socket_call::send, 10004, "internet.transport.operation_interrupted[send() failed]"},
        {socket_call::send, 10054, "internet.transport.connection_failed.connection_reset[send() failed]"},
        {socket_call::send, 10058, "internet.transport.connection_failed.connection_closed[send() failed]"},
        {socket_call::send, 10060, "internet.transport.connection_failed.connection_timed_out[send() failed]"},
        {socket_call::send, 10048, "internet.transport[send() returned status 0x00002740]"},
        {socket_call::connect, 10004, "internet.transport.operation_interrupted[connect() failed]"},
        {socket_call::connect, 10038, "internet.transport.not_a_socket[connect() failed]"},
        {socket_call::connect, 10048, "internet.transport.address_in_use[connect() failed]"},
        {socket_call::connect, 10049, "internet.transport.address_not_valid[connect() failed]"},
        {socket_call::connect, 10050, "internet.environment.subsystem_not_ready[connect() failed]"},
        {socket_call::connect, 10051, "internet.transport.connection_failed.network_unreachable[connect() failed]"},
        {socket_call::connect, 10060, "internet.transport.connection_failed.host_unreachable[connect() failed]"},
        {socket_call::connect, 10065, "internet.transport.connection_failed.host_unreachable[connect() failed]"},
        {socket_call::connect, 10061, "internet.transport.connection_failed.connection_refused[connect() failed]"},
        {socket_call::connect, 10093, "internet.environment.subsystem_failed[connect() failed]"},
        {socket_call::connect, 10054, "internet.transport[connect() returned status 0x00002746]"},
        {socket_call::socket, 10050, "internet.environment.subsystem_not_ready[socket() failed]"},
        {socket_call::socket, 10093, "internet.environment.subsystem_failed[socket() failed]"},
        {socket_call::socket, 10038, "internet.transport[socket() returned status 0x00002736]"},
        {socket_call::closesocket, 10050, "internet.environment.subsystem_not_ready[closesocket() failed]"},
        {socket_call::closesocket, 10093, "internet.environment.subsystem_failed[closesocket() failed]"},
        {socket_call::closesocket, 10004, "internet.transport[closesocket() returned status 0x00002714]"},
        {socket_call::setsockopt, 10038, "internet.transport.not_a_socket[setsockopt() failed]"},
        {socket_call::setsockopt, 10050, "internet.environment.subsystem_not_ready[setsockopt() failed]"},
        {socket_call::setsockopt, 10093, "internet.environment.subsystem_failed[setsockopt() failed]"},
        {socket_call::setsockopt, 10042, "internet.transport[setsockopt() returned status 0x0000273a]"},
        {socket_call::getsockopt, 10038, "internet.transport.not_a_socket[getsockopt() failed]"},
        {socket_call::getsockopt, 10093, "internet.environment.subsystem_failed[getsockopt() failed]"},
        {socket_call::sendto, 10004, "internet.transport.operation_interrupted[sendto() failed]"},
        {socket_call::sendto, 10040, "internet.transport.operation_failed.message_truncated[sendto() failed]"},
        {socket_call::sendto, 10050, "internet.environment.subsystem_not_ready[sendto() failed]"},
        {socket_call::sendto, 10051, "internet.transport.operation_failed.network_unreachable[sendto() failed]"},
        {socket_call::sendto, 10054, "internet.transport.operation_failed.port_unreachable[sendto() failed]"},
        {socket_call::sendto, 10060, "internet.transport.operation_failed.operation_timed_out[sendto() failed]"},
        {socket_call::sendto, 10065, "internet.transport.operation_failed.host_unreachable[sendto() failed]"},
        {socket_call::recvfrom, 10038, "internet.transport.not_a_socket[recvfrom() failed]"},
        {socket_call::recvfrom, 10054, "internet.transport.operation_failed.port_unreachable[recvfrom() failed]"},
        {socket_call::recvfrom, 10057, "internet.transport[recvfrom() returned status 0x00002749]"},
        {socket_call::bind, 10048, "internet.transport.address_in_use[bind() failed]"},
        {socket_call::bind, 10049, "internet.transport.address_not_valid[bind() failed]"},
        {socket_call::bind, 10013, "internet.transport[bind() returned status 0x0000271d]"},
        {socket_call::listen, 10038, "internet.transport.not_a_socket[listen() failed]"},
        {socket_call::listen, 10093, "internet.environment.subsystem_failed[listen() failed]"},
        {socket_call::accept, 10004, "internet.transport.operation_interrupted[accept() failed]"},
        {socket_call::accept, 10054, "internet.transport.connection_failed.connection_closed[accept() failed]"},
        {socket_call::accept, 10050, "internet.environment.subsystem_not_ready[accept() failed]"},
        {socket_call::accept, 10048, "internet.transport[accept() returned status 0x00002740]"},
        {socket_call::shutdown, 10050, "internet.environment.subsystem_not_ready[shutdown() failed]"},
        {socket_call::shutdown, 10093, "internet.environment.subsystem_failed[shutdown() failed]"},
        {socket_call::shutdown, 10004, "internet.transport[shutdown() returned status 0x00002714]"},
        {socket_call::getpeername, 10057, "internet.transport.connection_failed[getpeername() failed]"},
        {socket_call::getsockname, 10038, "internet.transport.not_a_socket[getsockname() failed]"},
        {socket_call::getsockname, 10050, "internet.environment.subsystem_not_ready[getsockname() failed]"},
    };
    for (const row &r : rows) {
        // A mismatch does not stop the loop, so one run shows every wrong row. The code is added
        // to the failure text because several rows can share the same expected class.
        EXPECT_EQ(what_of([&] { raise_socket_error(r.call, r.code); }), r.what) << r.code;
    }
    // These functions take only the code, since each one stands for a single call; the row
    // therefore holds a function pointer in place of a socket_call.
    struct other_row {
        void (*raise)(int);
        int code;
        const char *what;
    };
    // The same code again differs by function: 10093 is subsystem_not_ready from resolution,
    // reverse lookup and gethostname, while socket and recv in the table above report it as
    // subsystem_failed. Both 11001 and 11004 become host_not_found, but 11002 from resolution and
    // 11003 from reverse lookup fall back to the general address error, with 11002 shown as
    // 0x2afa.
    const other_row others[] = {
        {raise_startup_error, 10091, "internet.environment.subsystem_not_ready[WSAStartup() failed]"},
        {raise_startup_error, 10092, "internet.environment.version_not_supported[WSAStartup() failed]"},
        {raise_startup_error, 10014, "internet.environment[WSAStartup() returned status 0x0000271e]"},
        {raise_cleanup_error, 10050, "internet.environment.subsystem_failed[WSACleanup() failed]"},
        {raise_cleanup_error, 10004, "internet.environment[WSACleanup() returned status 0x00002714]"},
        {raise_resolution_error, 10093, "internet.environment.subsystem_not_ready[GetAddrInfoA() failed]"},
        {raise_resolution_error, 10109, "internet.address.service_not_found[GetAddrInfoA() failed]"},
        {raise_resolution_error, 11001, "internet.address.host_not_found[GetAddrInfoA() failed]"},
        {raise_resolution_error, 11004, "internet.address.host_not_found[GetAddrInfoA() failed]"},
        {raise_resolution_error, 11002, "internet.address[GetAddrInfoA() returned status 0x00002afa]"},
        {raise_reverse_lookup_error, 10093, "internet.environment.subsystem_not_ready[GetNameInfoA() failed]"},
        {raise_reverse_lookup_error, 11001, "internet.address.host_not_found[GetNameInfoA() failed]"},
        {raise_reverse_lookup_error, 11004, "internet.address.host_not_found[GetNameInfoA() failed]"},
        {raise_reverse_lookup_error, 11003, "internet.address[GetNameInfoA() returned status 0x00002afb]"},
        {raise_host_name_error, 10050, "internet.environment.subsystem_failed[gethostname() failed]"},
        {raise_host_name_error, 10091, "internet.environment.subsystem_not_ready[gethostname() failed]"},
        {raise_host_name_error, 10093, "internet.environment.subsystem_not_ready[gethostname() failed]"},
        {raise_host_name_error, 10014, "internet.environment[gethostname() returned status 0x0000271e]"},
    };
    for (const other_row &r : others) {
        EXPECT_EQ(what_of([&] { r.raise(r.code); }), r.what) << r.code;
    }
}

// A line ends at CR, LF, or the two together in either order; two equal characters end two lines.
// When the terminator is the last byte received, read_line has to fetch more to learn whether its
// partner follows.
TEST(TcpBase, ReadLinePairsTerminatorsAcrossReceives) {
    struct row {
        std::vector<std::string> pieces;
        std::vector<std::string> lines;
        // Bytes received but not yet consumed after the last line; pieces that were never fetched
        // do not count.
        std::size_t left;
    };
    // In the second row "\r\r" gives two empty lines, and the LF after "x" is the last byte, so
    // "z" is fetched and stays queued: 1. In the third row the final CR LF is already a full pair,
    // so "z" is never fetched: 0. In the fourth row LF CR counts as one terminator, and the second
    // LF after "b" ends an empty line and then pulls in "c": 1.
    const row rows[] = {
        {{"abc", "\r", "\n"}, {"abc"}, 0},
        {{"\r\rx\n", "z"}, {"", "", "x"}, 1},
        {{"x\r\ny\r\n", "z"}, {"x", "y"}, 0},
        {{"a\n\r", "b\n\n", "c"}, {"a", "b", ""}, 1},
    };
    for (const row &r : rows) {
        memory_transport t(r.pieces);
        std::string line;
        // The same string is reused for each line, so read_line must replace its content and not
        // append to it.
        for (const std::string &expected : r.lines) {
            t.read_line(line);
            EXPECT_EQ(line, expected);
        }
        EXPECT_EQ(t.queued(), r.left);
    }
    // The peer closes before any terminator arrives. The unfinished "abc" is not handed out as a
    // line; the receive error reaches the caller.
    memory_transport cut({"abc"});
    std::string line;
    EXPECT_EQ(what_of([&] { cut.read_line(line); }),
              "internet.transport.connection_failed.connection_closed[recv() failed]");
}

TEST(TcpBase, ReadUpToAndAvailable) {
    memory_transport t({"abcd", "0123456789abcdef"});
    std::string bytes;
    // Asks for 10 bytes but gets the 4 of the first piece: read_up_to returns what one receive
    // brought and does not wait to fill the limit.
    t.read_up_to(bytes, 10);
    EXPECT_EQ(bytes, "abcd");
    EXPECT_EQ(t.receives, 1);
    // The queue is empty, so a second receive brings 16 bytes; 10 are returned, replacing the old
    // content, and 6 stay queued.
    t.read_up_to(bytes, 10);
    EXPECT_EQ(bytes, "0123456789");
    // Takes the 6 queued bytes without touching the transport, so the receive count stays at 2.
    t.read_available(bytes);
    EXPECT_EQ(bytes, "abcdef");
    EXPECT_EQ(t.receives, 2);
}

// Runs the raw transport over a real loopback connection, from open to close, then connects to the
// same port once the server is gone.
TEST(TcpRaw, ConnectsSendsReceivesAndReportsRefusal) {
    environment env;
    // Declared outside the block because the refusal check needs the port after the server has
    // been destroyed.
    std::uint16_t port = 0;
    {
        test_support::LoopbackHttpServer server({test_support::SendBytes("pong\r\n"), test_support::CloseOrderly()});
        port = server.Port();
        address::ip4 peer("127.0.0.1", port);
        transport::tcp::raw t;
        t.open(peer);
        t.connect(peer);
        // An empty send is allowed and leaves the sent count at 0.
        t.send_all("", 0);
        EXPECT_EQ(t.sent(), 0u);
        t.write_line("ping", false);
        // The empty line adds just its terminator, completing the request text "ping\r\n\r\n".
        t.write_line("", true);
        std::string line;
        t.read_line(line);
        EXPECT_EQ(line, "pong");
        EXPECT_EQ(t.sent(), 8u);
        EXPECT_EQ(t.received(), 6u);
        // The script closes in order after its one line, so a further read reports
        // connection_closed and not a reset.
        EXPECT_EQ(what_of([&] { t.read_line(line); }),
                  "internet.transport.connection_failed.connection_closed[recv() failed]");
        EXPECT_EQ(server.Request(), "ping\r\n\r\n");
        t.close();
        t.close(); // a closed transport stays closed
        EXPECT_EQ(t.socket(), win::INVALID_SOCKET);
    }
    address::ip4 nobody("127.0.0.1", port); // the server has gone
    // A new transport, as the first one was closed. Opening succeeds without a peer, since it only
    // makes the socket; the refusal comes from connect, because nothing listens on the port any
    // more.
    transport::tcp::raw refused;
    refused.open(nobody);
    EXPECT_EQ(what_of([&] { refused.connect(nobody); }),
              "internet.transport.connection_failed.connection_refused[connect() failed]");
}

// A default address needs no resolution, so it can be built without an environment and the first
// failure comes from open. Here the absent start-up is subsystem_failed, unlike the
// subsystem_not_ready of a name lookup.
TEST(TcpRaw, SocketBeforeStartUp) {
    address::ip4 peer;
    transport::tcp::raw t;
    EXPECT_EQ(what_of([&] { t.open(peer); }), "internet.environment.subsystem_failed[socket() failed]");
    // The failed open leaves no handle behind, so the transport is destroyed in its unopened
    // state.
    EXPECT_EQ(t.socket(), win::INVALID_SOCKET);
}

} // namespace
