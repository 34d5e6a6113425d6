// transport_base.cpp - closing a transport's socket, binding it and asking its addresses.
#include "quarto/transport_base.h"

#include "quarto/address_base.h"
#include "quarto/exception.h"
#include "quarto/socket_error.h"
#include "quarto/text.h"

namespace quarto::internet::transport {

base::~base() {
    try {
        close();
    } catch (...) {
        // a destructor never fails; the socket is marked closed already
    }
}

void base::close() {
    // Makes a repeated close harmless, including the destructor's after an explicit one.
    if (socket_ == win::INVALID_SOCKET) {
        return;
    }
    int result = win::closesocket(socket_);
    // Marked closed before any error is raised, so a caller who catches the exception cannot close
    // the same handle value twice, which the system may have given to another socket by then.
    socket_ = win::INVALID_SOCKET;
    if (result != 0) {
        int code = win::WSAGetLastError();
        // A handle that is no longer a socket leaves nothing to close, so this code passes
        // silently.
        if (code != win::WSAENOTSOCK) {
            raise_socket_error(socket_call::closesocket, code);
        }
    }
}

// Creates no socket itself, so the derived open has to come first.
void base::bind(const address::base &local) {
    if (win::bind(socket_, static_cast<const win::sockaddr *>(local.data()), local.size()) != 0) {
        raise_socket_error(socket_call::bind, win::WSAGetLastError());
    }
}

void base::set_send_buffer_size(std::int32_t size) {
    if (win::setsockopt(socket_, win::SOL_SOCKET, win::SO_SNDBUF, reinterpret_cast<const char *>(&size), sizeof size) !=
        0) {
        raise_socket_error(socket_call::setsockopt, win::WSAGetLastError());
    }
}

namespace {

using address_query = int (*)(win::SOCKET, win::sockaddr *, int *);

void ask_address(win::SOCKET socket, address_query query, socket_call call, const char *name, address::base &address) {
    // Goes in as the room available and comes back as the length the system reports.
    int length = address.size();
    if (query(socket, static_cast<win::sockaddr *>(address.data()), &length) != 0) {
        raise_socket_error(call, win::WSAGetLastError());
    }
    // Catches an address of another kind than the caller's object: 16 bytes reported for a 28-byte
    // address raise generic with both numbers. The object may already have been written by then.
    if (length != address.size()) {
        throw generic(text::format("%s() returned address of incorrect size %i (expected %i)", name, length,
                                   static_cast<int>(address.size())));
    }
}

} // namespace

void base::local_address(address::base &address) const {
    ask_address(socket_, win::getsockname, socket_call::getsockname, "getsockname", address);
}

void base::peer_address(address::base &address) const {
    ask_address(socket_, win::getpeername, socket_call::getpeername, "getpeername", address);
}

} // namespace quarto::internet::transport
