// environment.cpp - start-up and release of the sockets layer.
#include "quarto/environment.h"

#include "quarto/socket_error.h"

namespace quarto::internet {

environment::environment() {
    int status = win::WSAStartup(0x0101, &data_);
    if (status != 0) {
        raise_startup_error(status);
    }
}

environment::~environment() {
    try {
        cleanup();
    } catch (...) {
        // a destructor never fails; the layer stays as it is
    }
}

void environment::cleanup() {
    if (win::WSACleanup() == 0) {
        return;
    }
    int code = win::WSAGetLastError();
    if (code == win::WSANOTINITIALISED) {
        return;
    }
    raise_cleanup_error(code);
}

} // namespace quarto::internet
