/* SendAll.h - writes all of a buffer to a socket, for the stand-ins' SMTP, console and HTTP exchanges.
 *
 * A peer that has gone away never raises SIGPIPE; the send fails instead. An interrupted send is repeated. On a
 * non-blocking socket a full send buffer is waited out for up to timeoutMs milliseconds (a negative value waits
 * without end). False when the peer fails, closes or stays full too long; how much was sent is then unknown. */
#pragma once

#include <string_view>

namespace support {

bool SendAll(int fd, std::string_view data, int timeoutMs = -1);

} // namespace support
