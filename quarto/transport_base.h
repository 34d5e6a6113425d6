// transport_base - one socket and its byte counters, closed when the transport ends.
//
// The root of the transports: it owns a socket handle (INVALID_SOCKET while closed), counts the bytes moved over it
// and closes it. Derived transports create the socket in open. close raises the class the closesocket failure maps
// to (environment::subsystem_not_ready, environment::subsystem_failed, transport::generic); the socket counts as
// closed afterwards either way. The destructor closes silently.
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

    std::uint32_t received() const { return received_; }
    std::uint32_t sent() const { return sent_; }
    win::SOCKET socket() const { return socket_; }

protected:
    std::uint32_t received_ = 0; // wraps around
    std::uint32_t sent_ = 0;     // wraps around
    win::SOCKET socket_ = win::INVALID_SOCKET;
};

} // namespace quarto::internet::transport
