// udp_raw - a datagram socket: one datagram per send, one per receive.
//
// open makes a datagram socket of the address's family and raises as the stream socket's creation does. send_to
// sends a whole string as one datagram, receive_from takes one datagram of at most the given size with its sender,
// and both count their bytes as the stream calls do. Failures raise the datagram family nested here
// (message_truncated, port_unreachable, ...) or the transport and environment classes, with "sendto() failed",
// "recvfrom() failed" or "getsockopt() failed".
#pragma once

#include <cstdint>
#include <string>

#include "quarto/exception.h"
#include "quarto/transport_base.h"

namespace quarto::internet::transport::udp {

class raw : public ::quarto::internet::transport::base, public raw_exceptions {
public:
    raw() = default;
    ~raw() override;

    void open(const address::base &peer) override;

    // A datagram sent short raises message_truncated; the sent-byte count then stays as it was.
    void send_to(const address::base &peer, const std::string &data);
    // The buffer ends as long as the datagram; a longer datagram raises message_truncated and the buffer keeps
    // maximum bytes. The sender's address is written into peer.
    void receive_from(address::base &peer, std::string &buffer, std::uint32_t maximum);
    std::uint32_t max_message_size() const;
};

} // namespace quarto::internet::transport::udp
