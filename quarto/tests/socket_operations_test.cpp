// The server and datagram operations of the transports on loopback, the queue readers, and the host queries.
#include <cstdlib>
#include <deque>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "win/winsock.h"

#include "quarto/address_ip4.h"
#include "quarto/environment.h"
#include "quarto/exception.h"
#include "quarto/tcp_raw.h"
#include "quarto/tests/what_of.h"
#include "quarto/udp_raw.h"

namespace {

using namespace quarto::internet;
using quarto_test::what_of;
using transport::tcp::raw;
using datagram = transport::udp::raw;

// 127.0.0.1 with port 0, so a bind takes a free port; resolved only once the layer is started.
address::ip4 loopback_any_port() {
    return address::ip4("127.0.0.1", 0);
}

// A datagram socket bound to a free loopback port; its address says which.
struct bound_datagram : datagram {
    // The address is read back after bind, because that is when port 0 becomes a real port. An
    // environment must already exist when this is constructed.
    bound_datagram() {
        open(loopback_any_port());
        bind(loopback_any_port());
        local_address(address);
    }
    address::ip4 address;
};

// A stream transport whose queues the test can see.
struct visible_stream : raw {
    std::deque<char> &input() { return input_; }
    std::deque<char> &output() { return output_; }
};

// A listener on a free loopback port, a client connected to it and the accepted server side.
struct connected_pair {
    // One thread can do all of this: the system completes the connection in the listener's
    // backlog, so connect returns before accept is called. The listener's address has to be read
    // after bind, since the client needs the real port. Tests declare their environment before the
    // pair, so that it is destroyed after the sockets.
    connected_pair() {
        listener.open(loopback_any_port());
        listener.bind(loopback_any_port());
        listener.listen();
        listener.local_address(listening_at);
        client.open(listening_at);
        client.connect(listening_at);
        server.accept(listener);
    }
    raw listener;
    address::ip4 listening_at;
    visible_stream client;
    visible_stream server;
};

TEST(Datagram, RoundTripKeepsBytesCountersAndSender) {
    environment env;
    bound_datagram sender;
    bound_datagram receiver;
    EXPECT_NE(sender.address.port(), 0);
    // An IPv4 packet holds at most 65535 bytes; 20 for the IP header and 8 for the UDP header
    // leave 65507.
    EXPECT_EQ(receiver.max_message_size(), 65507u);

    // The length is given because the payload starts with a zero byte, which would end a C string
    // at once.
    const std::string payload("\0da\xFFta\r\n", 8);
    sender.send_to(receiver.address, payload);
    sender.send_to(receiver.address, ""); // an empty datagram is a datagram
    EXPECT_EQ(sender.sent(), 8u);

    address::ip4 from;
    // The old content shows that receive_from replaces the buffer and does not append to it.
    std::string buffer = "old";
    receiver.receive_from(from, buffer, 100);
    EXPECT_EQ(buffer, payload); // as long as the datagram, not the maximum
    EXPECT_TRUE(from == sender.address);
    receiver.receive_from(from, buffer, 100);
    EXPECT_EQ(buffer, "");
    EXPECT_EQ(receiver.received(), 8u);
}

// With a maximum of 4, the ten bytes sent leave four in the buffer, yet the call throws and the
// counter stays at 0. A caller that catches the exception can still look at the part that arrived.
TEST(Datagram, LongerThanMaximumIsTruncatedAndNotCounted) {
    environment env;
    bound_datagram sender;
    bound_datagram receiver;
    sender.send_to(receiver.address, "0123456789");
    address::ip4 from;
    std::string buffer;
    EXPECT_EQ(what_of([&] { receiver.receive_from(from, buffer, 4); }),
              "internet.transport.operation_failed.message_truncated[recvfrom() failed]");
    EXPECT_EQ(buffer.size(), 4u);
    EXPECT_EQ(receiver.received(), 0u);
}

TEST(Datagram, ClosedPeerPortIsPortUnreachable) {
    environment env;
    address::ip4 gone;
    {
        bound_datagram closed_soon;
        // The address is copied out before the socket goes at the end of the block; after that no
        // one receives on this port.
        gone = closed_soon.address;
    }
    bound_datagram sender;
    // The system reports the refusal of an earlier datagram only on a connected datagram socket.
    ASSERT_EQ(win::connect(sender.socket(), static_cast<const win::sockaddr *>(gone.data()), gone.size()), 0);
    const win::DWORD generous_milliseconds = 30000; // a lost report fails the test instead of hanging it
    win::setsockopt(sender.socket(), win::SOL_SOCKET, win::SO_RCVTIMEO,
                    reinterpret_cast<const char *>(&generous_milliseconds), sizeof generous_milliseconds);
    // The send itself succeeds. The refusal comes back from the system afterwards and is reported
    // by the receive below.
    sender.send_to(gone, "anyone?");
    address::ip4 from;
    std::string buffer;
    EXPECT_EQ(what_of([&] { sender.receive_from(from, buffer, 100); }),
              "internet.transport.operation_failed.port_unreachable[recvfrom() failed]");
}

TEST(Datagram, FailuresFollowTheErrorTable) {
    datagram never_opened;
    address::ip4 anywhere;
    {
        // Resolving the address needs a started layer. This environment ends with the block, so
        // the first send_to below runs with the layer stopped again.
        environment resolving;
        anywhere = address::ip4("127.0.0.1", 9);
    }
    std::string buffer;
    // Before start-up every call reports the layer not started.
    EXPECT_EQ(what_of([&] { never_opened.send_to(anywhere, "x"); }),
              "internet.environment.subsystem_failed[sendto() failed]");
    environment env;
    // The same call on the same object now fails for another reason: the layer runs, but there is
    // no socket.
    EXPECT_EQ(what_of([&] { never_opened.send_to(anywhere, "x"); }),
              "internet.transport.not_a_socket[sendto() failed]");
    EXPECT_EQ(never_opened.sent(), 0u);
    EXPECT_EQ(what_of([&] { never_opened.receive_from(anywhere, buffer, 7); }),
              "internet.transport.not_a_socket[recvfrom() failed]");
    // The buffer was sized to the maximum of 7 before the system call, and a failure leaves it at
    // that size. Its length says nothing about received bytes after an exception.
    EXPECT_EQ(buffer.size(), 7u);
    EXPECT_EQ(what_of([&] { never_opened.max_message_size(); }),
              "internet.transport.not_a_socket[getsockopt() failed]");
    EXPECT_EQ(what_of([&] { never_opened.set_send_buffer_size(4096); }),
              "internet.transport.not_a_socket[setsockopt() failed]");
}

TEST(Stream, ListensAcceptsAndKnowsBothEnds) {
    environment env;
    connected_pair pair;
    address::ip4 client_end;
    address::ip4 server_sees;
    address::ip4 client_sees;
    pair.client.local_address(client_end);
    pair.server.peer_address(server_sees);
    pair.client.peer_address(client_sees);
    // Each end's peer address must match the other side's own: the server sees the client's local
    // port, and the client sees the port of the listener.
    EXPECT_TRUE(server_sees == client_end);
    EXPECT_TRUE(client_sees == pair.listening_at);
    EXPECT_NE(pair.listening_at.port(), 0);

    pair.server.set_send_buffer_size(65536);
    pair.client.write("hello");
    std::string line;
    pair.server.read_available(line);
    EXPECT_EQ(line, "hello");
    // The counters belong to one transport and one direction: the five bytes of "hello" count as
    // received here and leave the sent counter at 0.
    EXPECT_EQ(pair.server.received(), 5u);
    EXPECT_EQ(pair.server.sent(), 0u);
}

TEST(Stream, ShutdownEmptiesTheChosenQueues) {
    environment env;
    connected_pair pair;
    // The queues are filled by hand, so the sizes below depend on shutdown alone and not on
    // traffic.
    pair.server.output().assign({'o', 'u', 't'});
    pair.server.input().assign({'i', 'n'});

    pair.server.shutdown(false, false); // neither flag: the receive direction, nothing emptied
    EXPECT_EQ(pair.server.output().size(), 3u);
    EXPECT_EQ(pair.server.input().size(), 2u);

    // The first flag picks the sending side and empties the output queue; the second stands for
    // the receiving side and its input queue.
    pair.server.shutdown(true, false);
    EXPECT_TRUE(pair.server.output().empty());
    EXPECT_EQ(pair.server.input().size(), 2u);
    std::string rest;
    // The client meets the end of the stream, which proves that the sending direction was really
    // shut, while the server keeps its socket.
    EXPECT_EQ(what_of([&] { pair.client.read_available(rest); }),
              "internet.transport.connection_failed.connection_closed[recv() failed]");
    EXPECT_NE(pair.server.socket(), win::INVALID_SOCKET);

    pair.server.shutdown(true, true);
    EXPECT_TRUE(pair.server.input().empty());
    // Choosing both directions also gives up the socket, which one direction alone does not.
    EXPECT_EQ(pair.server.socket(), win::INVALID_SOCKET);

    // On a socket that is gone a shutdown of both still empties both queues.
    pair.server.output().assign({'x'});
    pair.server.input().assign({'y'});
    EXPECT_NO_THROW(pair.server.shutdown(true, true));
    EXPECT_TRUE(pair.server.output().empty());
    EXPECT_TRUE(pair.server.input().empty());
}

TEST(Stream, FailuresFollowTheErrorTable) {
    environment env;
    raw unconnected;
    unconnected.open(loopback_any_port());
    address::ip4 peer;
    // open creates a socket without connecting it, so there is a valid handle but no peer to name.
    EXPECT_EQ(what_of([&] { unconnected.peer_address(peer); }),
              "internet.transport.connection_failed[getpeername() failed]");

    raw listener;
    listener.open(loopback_any_port());
    listener.bind(loopback_any_port());
    listener.listen();
    address::ip4 taken;
    listener.local_address(taken);
    raw second;
    second.open(taken);
    // Opening with a taken address is no conflict; the port is claimed by bind, and that is the
    // call that fails. The listener has to stay open until here.
    EXPECT_EQ(what_of([&] { second.bind(taken); }), "internet.transport.address_in_use[bind() failed]");
    // TEST-NET-1 is no address of this machine.
    raw foreign;
    foreign.open(taken);
    EXPECT_EQ(what_of([&] { foreign.bind(address::ip4("192.0.2.1", 0)); }),
              "internet.transport.address_not_valid[bind() failed]");

    listener.close();
    raw accepted;
    EXPECT_EQ(what_of([&] { accepted.accept(listener); }), "internet.transport.not_a_socket[accept() failed]");
    // A failed accept leaves the transport without a socket, so the two calls after it fail on the
    // missing handle and not on a wrong state.
    EXPECT_EQ(accepted.socket(), win::INVALID_SOCKET);
    EXPECT_EQ(what_of([&] { accepted.listen(); }), "internet.transport.not_a_socket[listen() failed]");
    EXPECT_EQ(what_of([&] { accepted.local_address(peer); }), "internet.transport.not_a_socket[getsockname() failed]");
}

// These readers are static and work on plain containers, so no environment is needed.
TEST(Stream, QueueReaders) {
    std::deque<char> queue = {'a', 'b', 'c', 'd'};
    char buffer[8] = {'-', '-', '-', '-', '-', '-', '-', '-'};
    EXPECT_EQ(raw::take_bytes(queue, buffer, 0), 0u);
    EXPECT_EQ(buffer[0], '-');
    EXPECT_EQ(raw::take_bytes(queue, buffer, 3), 3u);
    // Three bytes are copied and the fourth is still '-': no terminating zero is added, and the
    // caller must use the returned count.
    EXPECT_EQ(std::string(buffer, 4), "abc-");
    // The count is cut to what the queue holds. 100 are asked for and one is left, so one byte is
    // written and the 8-byte buffer is not overrun.
    EXPECT_EQ(raw::take_bytes(queue, buffer, 100), 1u);
    EXPECT_EQ(buffer[0], 'd');
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(raw::take_bytes(queue, buffer, 5), 0u);

    std::string text = "lost";
    std::deque<char> bytes = {'x', '\0', 'y'};
    EXPECT_EQ(raw::take_all(bytes, text), 3u);
    EXPECT_EQ(text, std::string("x\0y", 3));
    EXPECT_TRUE(bytes.empty());
    // An empty queue still clears the text, so no bytes of an earlier call can be taken for new
    // ones.
    EXPECT_EQ(raw::take_all(bytes, text), 0u);
    EXPECT_EQ(text, "");
}

TEST(Environment, HostNameAndOfflineState) {
    // Must run before the environment below exists, because the expected error is that of a layer
    // not yet started.
    EXPECT_EQ(what_of([] { environment::host_name(); }),
              "internet.environment.subsystem_not_ready[gethostname() failed]");
    environment env;
    // The array is zeroed and its last byte is kept out of the call, so the name is terminated
    // even if it was cut.
    char expected[256] = {};
    ASSERT_EQ(::gethostname(expected, sizeof expected - 1), 0);
    EXPECT_EQ(env.host_name(), expected);

    // Needs PLATWIN_OFFLINE to be unset when the test starts. The variable is looked at on each
    // call, as the change below shows, and it is removed at the end so that later tests in the
    // process are not affected.
    EXPECT_FALSE(environment::offline());
    ::setenv("PLATWIN_OFFLINE", "1", 1);
    EXPECT_TRUE(environment::offline());
    ::unsetenv("PLATWIN_OFFLINE");
}

} // namespace
