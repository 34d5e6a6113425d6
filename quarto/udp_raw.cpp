// udp_raw.cpp - creation of a datagram socket, sending and receiving datagrams.
#include "quarto/udp_raw.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "win/winsock.h"

#include "quarto/address_base.h"
#include "quarto/socket_error.h"
#include "quarto/text.h"

namespace quarto::internet::transport::udp {

raw::~raw() = default;

// Takes only the family from peer and connects nothing, so every send_to names its own
// destination.
void raw::open(const address::base &peer) {
    std::uint16_t family = 0;
    // The family is the first two bytes of a socket address. A shorter address leaves it 0, and
    // the socket call decides what becomes of that. memcpy avoids any assumption about the
    // alignment of the data.
    if (peer.size() >= static_cast<std::int32_t>(sizeof family)) {
        std::memcpy(&family, peer.data(), sizeof family);
    }
    // Protocol 0 asks for the family's default datagram protocol.
    socket_ = win::socket(family, win::SOCK_DGRAM, 0);
    if (socket_ == win::INVALID_SOCKET) {
        raise_socket_error(socket_call::socket, win::WSAGetLastError());
    }
}

void raw::send_to(const address::base &peer, const std::string &data) {
    // The system call takes a signed int, so a longer string would change its length in the cast
    // below; it is refused before anything is sent.
    if (data.size() > INT32_MAX) {
        throw message_truncated("sendto() failed");
    }
    int n = win::sendto(socket_, data.data(), static_cast<int>(data.size()), 0,
                        static_cast<const win::sockaddr *>(peer.data()), peer.size());
    if (n == win::SOCKET_ERROR) {
        raise_socket_error(socket_call::sendto, win::WSAGetLastError());
    }
    if (static_cast<std::size_t>(n) != data.size()) {
        throw message_truncated("sendto() failed");
    }
    sent_ += static_cast<std::uint32_t>(n);
}

void raw::receive_from(address::base &peer, std::string &buffer, std::uint32_t maximum) {
    // The buffer needs its full size before the call because the system writes straight into it;
    // the cut to the real length happens only on success.
    buffer.resize(maximum);
    int length = peer.size();
    // The system takes a signed count; a larger maximum than it can express is no larger datagram.
    int capacity = static_cast<int>(std::min<std::uint32_t>(maximum, INT32_MAX));
    int n = win::recvfrom(socket_, buffer.data(), capacity, 0, static_cast<win::sockaddr *>(peer.data()), &length);
    if (n == win::SOCKET_ERROR) {
        raise_socket_error(socket_call::recvfrom, win::WSAGetLastError());
    }
    // The datagram has already been taken from the socket here. When this raises, received_ is
    // unchanged and the buffer still has maximum bytes.
    if (length != peer.size()) {
        throw generic(text::format("recvfrom() returned address of incorrect size %i (expected %i)", length,
                                   static_cast<int>(peer.size())));
    }
    received_ += static_cast<std::uint32_t>(n);
    // A count of 0 is a valid empty datagram, not the end of a connection as on a stream, and
    // leaves the buffer empty.
    buffer.resize(static_cast<std::size_t>(n));
}

std::uint32_t raw::max_message_size() const {
    std::uint32_t size = 0;
    // In and out like the address lengths: the room offered, then the bytes the system stored. The
    // check further down ensures that size was filled as a whole before it is returned.
    int length = sizeof size;
    if (win::getsockopt(socket_, win::SOL_SOCKET, win::SO_MAX_MSG_SIZE, reinterpret_cast<char *>(&size), &length) !=
        0) {
        raise_socket_error(socket_call::getsockopt, win::WSAGetLastError());
    }
    if (length != static_cast<int>(sizeof size)) {
        throw generic(text::format("getsockopt() returned result of incorrect size %i (expected %i)", length,
                                   static_cast<int>(sizeof size)));
    }
    return size;
}

} // namespace quarto::internet::transport::udp
