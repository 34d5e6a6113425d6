// socket_error.cpp - WSA codes to the exception classes and messages of the network part.
#include "quarto/socket_error.h"

#include <cstdio>
#include <string>

#include "win/winsock.h"

#include "quarto/environment.h"
#include "quarto/exception.h"
#include "quarto/tcp_base.h"

namespace quarto::internet {

namespace {

using tcp_errors = transport::tcp::base;

std::string failed(const char *call) {
    return std::string(call) + "() failed";
}

std::string returned(const char *call, int code) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%.8x", static_cast<unsigned>(code));
    return std::string(call) + "() returned status 0x" + digits;
}

const char *call_name(socket_call call) {
    switch (call) {
    case socket_call::recv:
        return "recv";
    case socket_call::send:
        return "send";
    case socket_call::connect:
        return "connect";
    case socket_call::socket:
        return "socket";
    case socket_call::closesocket:
        return "closesocket";
    case socket_call::setsockopt:
        return "setsockopt";
    }
    return "socket";
}

[[noreturn]] void raise_data_error(const char *call, int code) {
    switch (code) {
    case win::WSAEINTR:
        throw transport::operation_interrupted(failed(call));
    case win::WSAENOTSOCK:
        throw transport::not_a_socket(failed(call));
    case win::WSAENETDOWN:
        throw environment::subsystem_not_ready(failed(call));
    case win::WSAENETRESET:
    case win::WSAECONNRESET:
        throw tcp_errors::connection_reset(failed(call));
    case win::WSAECONNABORTED:
        throw tcp_errors::connection_aborted(failed(call));
    case win::WSAENOTCONN:
        throw tcp_errors::connection_failed(failed(call));
    case win::WSAESHUTDOWN:
        throw tcp_errors::connection_closed(failed(call));
    case win::WSAETIMEDOUT:
        throw tcp_errors::connection_timed_out(failed(call));
    case win::WSANOTINITIALISED:
        throw environment::subsystem_failed(failed(call));
    default:
        throw transport::generic(returned(call, code));
    }
}

[[noreturn]] void raise_connect_error(int code) {
    const char *call = "connect";
    switch (code) {
    case win::WSAEINTR:
        throw transport::operation_interrupted(failed(call));
    case win::WSAENOTSOCK:
        throw transport::not_a_socket(failed(call));
    case win::WSAEADDRINUSE:
        throw transport::address_in_use(failed(call));
    case win::WSAEADDRNOTAVAIL:
        throw transport::address_not_valid(failed(call));
    case win::WSAENETDOWN:
        throw environment::subsystem_not_ready(failed(call));
    case win::WSAENETUNREACH:
        throw tcp_errors::network_unreachable(failed(call));
    case win::WSAETIMEDOUT:
    case win::WSAEHOSTUNREACH:
        throw tcp_errors::host_unreachable(failed(call));
    case win::WSAECONNREFUSED:
        throw tcp_errors::connection_refused(failed(call));
    case win::WSANOTINITIALISED:
        throw environment::subsystem_failed(failed(call));
    default:
        throw transport::generic(returned(call, code));
    }
}

// socket, closesocket and setsockopt share their table; only setsockopt has a class for WSAENOTSOCK (closesocket
// callers treat that code as success before they get here).
[[noreturn]] void raise_handle_error(socket_call call, int code) {
    const char *name = call_name(call);
    if (code == win::WSAENOTSOCK && call == socket_call::setsockopt) {
        throw transport::not_a_socket(failed(name));
    }
    switch (code) {
    case win::WSAENETDOWN:
        throw environment::subsystem_not_ready(failed(name));
    case win::WSANOTINITIALISED:
        throw environment::subsystem_failed(failed(name));
    default:
        throw transport::generic(returned(name, code));
    }
}

} // namespace

void raise_socket_error(socket_call call, int code) {
    switch (call) {
    case socket_call::recv:
    case socket_call::send:
        raise_data_error(call_name(call), code);
    case socket_call::connect:
        raise_connect_error(code);
    case socket_call::socket:
    case socket_call::closesocket:
    case socket_call::setsockopt:
        raise_handle_error(call, code);
    }
    raise_handle_error(call, code);
}

void raise_startup_error(int status) {
    switch (status) {
    case win::WSASYSNOTREADY:
        throw environment::subsystem_not_ready("WSAStartup() failed");
    case win::WSAVERNOTSUPPORTED:
        throw environment::version_not_supported("WSAStartup() failed");
    default:
        throw environment::generic(returned("WSAStartup", status));
    }
}

void raise_cleanup_error(int code) {
    if (code == win::WSAENETDOWN) {
        throw environment::subsystem_failed("WSACleanup() failed");
    }
    throw environment::generic(returned("WSACleanup", code));
}

void raise_resolution_error(int status) {
    switch (status) {
    case win::WSANOTINITIALISED:
        throw environment::subsystem_not_ready("GetAddrInfoA() failed");
    case win::WSATYPE_NOT_FOUND:
        throw address::service_not_found("GetAddrInfoA() failed");
    case win::WSAHOST_NOT_FOUND:
    case win::WSANO_DATA:
        throw address::host_not_found("GetAddrInfoA() failed");
    default:
        throw address::generic(returned("GetAddrInfoA", status));
    }
}

void raise_reverse_lookup_error(int code) {
    switch (code) {
    case win::WSANOTINITIALISED:
        throw environment::subsystem_not_ready("GetNameInfoA() failed");
    case win::WSAHOST_NOT_FOUND:
    case win::WSANO_DATA:
        throw address::host_not_found("GetNameInfoA() failed");
    default:
        throw address::generic(returned("GetNameInfoA", code));
    }
}

namespace transport {
void raise_setsockopt_error() {
    raise_socket_error(socket_call::setsockopt, win::WSAGetLastError());
}
} // namespace transport

} // namespace quarto::internet
