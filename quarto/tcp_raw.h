// tcp_raw - plain TCP: the queued bytes go to the wire as they are.
//
// send moves the whole output queue into one buffer, empties the queue and sends it (a failed send loses the
// bytes); receive appends what one recv of at most 8192 bytes delivers. Failures as in tcp::base.
#pragma once

#include "quarto/tcp_base.h"

namespace quarto::internet::transport::tcp {

class raw : public base {
public:
    raw() = default;
    ~raw() override;

    void send() override;
    void receive() override;
};

} // namespace quarto::internet::transport::tcp
