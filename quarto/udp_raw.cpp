// udp_raw.cpp - creation of a datagram socket.
#include "quarto/udp_raw.h"

#include <cstdint>
#include <cstring>

#include "win/winsock.h"

#include "quarto/address_base.h"
#include "quarto/socket_error.h"

namespace quarto::internet::transport::udp {

raw::~raw() = default;

void raw::open(const address::base &peer) {
    std::uint16_t family = 0;
    if (peer.size() >= static_cast<std::int32_t>(sizeof family)) {
        std::memcpy(&family, peer.data(), sizeof family);
    }
    socket_ = win::socket(family, win::SOCK_DGRAM, 0);
    if (socket_ == win::INVALID_SOCKET) {
        raise_socket_error(socket_call::socket, win::WSAGetLastError());
    }
}

} // namespace quarto::internet::transport::udp
