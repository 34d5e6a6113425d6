// environment.cpp - start-up and release of the sockets layer, the host name and the offline state.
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

namespace {
constexpr int host_name_capacity = 2048;
}

std::string environment::host_name() {
    char name[host_name_capacity] = {};
    if (win::gethostname(name, sizeof name) != 0) {
        raise_host_name_error(win::WSAGetLastError());
    }
    name[sizeof name - 1] = '\0';
    return name;
}

bool environment::offline() {
    win::DWORD flags = 0;
    if (win::InternetGetConnectedState(&flags, 0)) {
        return false;
    }
    return (flags & win::INTERNET_CONNECTION_OFFLINE) != 0;
}

} // namespace quarto::internet
