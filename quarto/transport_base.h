// transport_base - one socket and its byte counters, closed when the transport ends.
//
// The root of the transports: it owns a socket handle (INVALID_SOCKET while closed), counts the bytes moved over it
// and closes it. Derived transports create the socket in open. close raises the class the closesocket failure maps
// to (environment::subsystem_not_ready, environment::subsystem_failed, transport::generic); the socket counts as
// closed afterwards either way. The destructor closes silently. bind, the send buffer size and the two address
// queries work on stream and datagram sockets alike and raise the class their call's table gives the WSA code.
#pragma once

#include <cstdint>

#include "win/winsock.h"

namespace quarto::internet::address {
class base;
}

namespace quarto::internet::transport {

class base {
public:
    base() = default;
    base(const base &) = delete;
    base &operator=(const base &) = delete;
    virtual ~base();

    virtual void open(const address::base &peer) = 0;
    void close();

    void bind(const address::base &local);
    void set_send_buffer_size(std::int32_t size);
    // Fill the address with the socket's own address or with the connected peer's; a length other than the
    // address's size raises transport::generic.
    void local_address(address::base &address) const;
    void peer_address(address::base &address) const;

    std::uint32_t received() const { return received_; }
    std::uint32_t sent() const { return sent_; }
    win::SOCKET socket() const { return socket_; }

protected:
    std::uint32_t received_ = 0; // wraps around
    std::uint32_t sent_ = 0;     // wraps around
    win::SOCKET socket_ = win::INVALID_SOCKET;
};

} // namespace quarto::internet::transport
