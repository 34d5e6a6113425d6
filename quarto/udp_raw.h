// udp_raw - a datagram socket.
//
// Only its creation is offered here: open makes a datagram socket of the peer's family and raises as the stream
// socket's creation does. The datagram failures of the family nested here are raised by the datagram calls.
#pragma once

#include "quarto/exception.h"
#include "quarto/transport_base.h"

namespace quarto::internet::transport::udp {

class raw : public ::quarto::internet::transport::base, public raw_exceptions {
public:
    raw() = default;
    ~raw() override;

    void open(const address::base &peer) override;
};

} // namespace quarto::internet::transport::udp
