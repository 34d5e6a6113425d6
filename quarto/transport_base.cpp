// transport_base.cpp - closing a transport's socket.
#include "quarto/transport_base.h"

#include "quarto/socket_error.h"

namespace quarto::internet::transport {

base::~base() {
    try {
        close();
    } catch (...) {
        // a destructor never fails; the socket is marked closed already
    }
}

void base::close() {
    if (socket_ == win::INVALID_SOCKET) {
        return;
    }
    int result = win::closesocket(socket_);
    socket_ = win::INVALID_SOCKET;
    if (result != 0) {
        int code = win::WSAGetLastError();
        if (code != win::WSAENOTSOCK) {
            raise_socket_error(socket_call::closesocket, code);
        }
    }
}

} // namespace quarto::internet::transport
