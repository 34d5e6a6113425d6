// socket_error - the exception each failing socket, resolver or start-up call of the network part raises.
//
// One place turns a call and its WSA code into the class and the fixed message the transports, the addresses and
// the environment report: "<call>() failed" where the code has a class of its own, "<call>() returned status
// 0x%.8x" for every other code. Each raise_* function throws and never returns.
#pragma once

#include <cstdint>

namespace quarto::internet {

// The socket calls whose failures the transports tell apart; each has its own table of codes.
enum class socket_call {
    recv,
    send,
    connect,
    socket,
    closesocket,
    setsockopt,
    getsockopt,
    sendto,
    recvfrom,
    bind,
    listen,
    accept,
    shutdown,
    getpeername,
    getsockname,
};

[[noreturn]] void raise_socket_error(socket_call call, int code);
[[noreturn]] void raise_startup_error(int status);
// WSANOTINITIALISED is no failure of the clean-up; the caller returns normally on it and never calls this.
[[noreturn]] void raise_cleanup_error(int code);
[[noreturn]] void raise_resolution_error(int status);
[[noreturn]] void raise_reverse_lookup_error(int code);
// gethostname follows the environment's own start-up calls: a network that is down is subsystem_failed, a layer
// that is not started subsystem_not_ready; other codes raise environment::generic.
[[noreturn]] void raise_host_name_error(int code);

namespace transport {
// Raises the exception for the current last-error code after a failed setsockopt on a transport's socket.
[[noreturn]] void raise_setsockopt_error();
} // namespace transport

} // namespace quarto::internet
