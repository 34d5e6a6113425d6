// socket_error.cpp - WSA codes to the exception classes and messages of the network part.
//
// Each call has a table of the codes it tells apart; a code outside the table raises the family's generic class
// with the status in eight lower-case hexadecimal digits.
#include "quarto/socket_error.h"

#include <initializer_list>
#include <string>

#include "win/winsock.h"

#include "quarto/environment.h"
#include "quarto/exception.h"
#include "quarto/tcp_base.h"
#include "quarto/text.h"
#include "quarto/udp_raw.h"

namespace quarto::internet {

namespace {

using tcp_errors = transport::tcp::base;
using udp_errors = transport::udp::raw;

using raiser = void (*)(const std::string &message);

// Each instantiation is a plain function of type raiser, so a table can hold an exception class as
// a function pointer. The class must be constructible from a string.
template <class Exception> void raise_as(const std::string &message) {
    throw Exception(message);
}

struct code_class {
    int code;
    raiser raise;
};

using code_table = std::initializer_list<code_class>;

std::string failed(const char *call) {
    return std::string(call) + "() failed";
}

// The cast matches the unsigned argument %x expects. Code 10022 on connect gives "connect()
// returned status 0x00002726", and a negative status prints as its two's complement digits.
std::string returned(const char *call, int code) {
    return text::format("%s() returned status 0x%.8x", call, static_cast<unsigned>(code));
}

// The class the table gives the code, with "<call>() failed"; else the fallback with the status.
[[noreturn]] void raise_from(const char *call, int code, code_table table,
                             raiser fallback = raise_as<transport::generic>) {
    // The first matching entry wins, and its raiser leaves by throwing, so a second entry for the
    // same code would have no effect.
    for (const code_class &entry : table) {
        if (entry.code == code) {
            entry.raise(failed(call));
        }
    }
    fallback(returned(call, code));
    throw transport::generic(returned(call, code)); // not reached: every raiser throws
}

// These four entries are shared so that a code means the same class in every table that lists
// them. The last two raise environment classes, not transport ones, so a handler for transport
// errors alone may not see them.
constexpr code_class interrupted{win::WSAEINTR, raise_as<transport::operation_interrupted>};
constexpr code_class not_a_socket{win::WSAENOTSOCK, raise_as<transport::not_a_socket>};
constexpr code_class network_down{win::WSAENETDOWN, raise_as<environment::subsystem_not_ready>};
constexpr code_class not_started{win::WSANOTINITIALISED, raise_as<environment::subsystem_failed>};

// Serves both recv and send. The list object only refers to its array, which lives as long as this
// namespace-scope table, so handing the table to raise_from by value copies no entries.
const code_table stream_data_codes = {
    interrupted,
    not_a_socket,
    network_down,
    {win::WSAENETRESET, raise_as<tcp_errors::connection_reset>},
    {win::WSAECONNRESET, raise_as<tcp_errors::connection_reset>},
    {win::WSAECONNABORTED, raise_as<tcp_errors::connection_aborted>},
    {win::WSAENOTCONN, raise_as<tcp_errors::connection_failed>},
    {win::WSAESHUTDOWN, raise_as<tcp_errors::connection_closed>},
    {win::WSAETIMEDOUT, raise_as<tcp_errors::connection_timed_out>},
    not_started,
};

// A timeout here means the peer never answered, so it is reported as host_unreachable; on an
// established stream the same code is connection_timed_out.
const code_table connect_codes = {
    interrupted,
    not_a_socket,
    {win::WSAEADDRINUSE, raise_as<transport::address_in_use>},
    {win::WSAEADDRNOTAVAIL, raise_as<transport::address_not_valid>},
    network_down,
    {win::WSAENETUNREACH, raise_as<tcp_errors::network_unreachable>},
    {win::WSAETIMEDOUT, raise_as<tcp_errors::host_unreachable>},
    {win::WSAEHOSTUNREACH, raise_as<tcp_errors::host_unreachable>},
    {win::WSAECONNREFUSED, raise_as<tcp_errors::connection_refused>},
    not_started,
};

// socket and closesocket (closesocket callers treat WSAENOTSOCK as success before they get here).
const code_table handle_codes = {network_down, not_started};

const code_table option_codes = {not_a_socket, network_down, not_started};

// Shared by sendto and recvfrom; only the call name in the message tells which of them failed.
const code_table datagram_codes = {
    interrupted,
    not_a_socket,
    {win::WSAEMSGSIZE, raise_as<udp_errors::message_truncated>},
    network_down,
    {win::WSAENETUNREACH, raise_as<udp_errors::network_unreachable>},
    // A port-unreachable report for an earlier datagram, not a connection error.
    {win::WSAECONNRESET, raise_as<udp_errors::port_unreachable>},
    {win::WSAETIMEDOUT, raise_as<udp_errors::operation_timed_out>},
    {win::WSAEHOSTUNREACH, raise_as<udp_errors::host_unreachable>},
    not_started,
};

const code_table bind_codes = {
    not_a_socket,
    {win::WSAEADDRINUSE, raise_as<transport::address_in_use>},
    {win::WSAEADDRNOTAVAIL, raise_as<transport::address_not_valid>},
    network_down,
    not_started,
};

// WSAECONNRESET is connection_closed here, while the stream table makes it connection_reset.
const code_table accept_codes = {
    interrupted, not_a_socket, network_down, {win::WSAECONNRESET, raise_as<tcp_errors::connection_closed>}, not_started,
};

// WSAENOTSOCK and WSAENOTCONN are no failures of a shutdown; its callers return before they get here.
const code_table shutdown_codes = {network_down, not_started};

// WSAENOTCONN raises the same connection_failed class as in the stream table.
const code_table address_query_codes = {
    not_a_socket,
    network_down,
    {win::WSAENOTCONN, raise_as<tcp_errors::connection_failed>},
    not_started,
};

struct call_table {
    socket_call call;
    const char *name;
    const code_table *codes;
};

// Searched by the call member, not indexed by the enum value, so the rows need not follow the
// enum's order. A new socket_call needs a row here, or raise_socket_error falls through to its
// generic error.
const call_table call_tables[] = {
    {socket_call::recv, "recv", &stream_data_codes},
    {socket_call::send, "send", &stream_data_codes},
    {socket_call::connect, "connect", &connect_codes},
    {socket_call::socket, "socket", &handle_codes},
    {socket_call::closesocket, "closesocket", &handle_codes},
    {socket_call::setsockopt, "setsockopt", &option_codes},
    {socket_call::getsockopt, "getsockopt", &option_codes},
    {socket_call::sendto, "sendto", &datagram_codes},
    {socket_call::recvfrom, "recvfrom", &datagram_codes},
    {socket_call::bind, "bind", &bind_codes},
    {socket_call::listen, "listen", &bind_codes},
    {socket_call::accept, "accept", &accept_codes},
    {socket_call::shutdown, "shutdown", &shutdown_codes},
    {socket_call::getpeername, "getpeername", &address_query_codes},
    {socket_call::getsockname, "getsockname", &address_query_codes},
};

} // namespace

// Two lookups: the call picks a name and a code table, then raise_from picks the class. For recv
// with WSAETIMEDOUT this throws connection_timed_out with the text "recv() failed"; a code not in
// the table throws transport::generic with the status.
void raise_socket_error(socket_call call, int code) {
    for (const call_table &entry : call_tables) {
        if (entry.call == call) {
            raise_from(entry.name, code, *entry.codes);
        }
    }
    // Reached only for a call without a row; the message then says "socket" whatever the call was.
    throw transport::generic(returned("socket", code));
}

void raise_startup_error(int status) {
    // The braced table is a temporary that lives until the end of this full expression, which is
    // long enough because raise_from throws before then. Other codes raise environment::generic
    // instead of the default transport::generic.
    raise_from("WSAStartup", status,
               {{win::WSASYSNOTREADY, raise_as<environment::subsystem_not_ready>},
                {win::WSAVERNOTSUPPORTED, raise_as<environment::version_not_supported>}},
               raise_as<environment::generic>);
}

void raise_cleanup_error(int code) {
    // WSAENETDOWN is subsystem_failed here, whereas the socket tables give subsystem_not_ready for
    // it.
    raise_from("WSACleanup", code, {{win::WSAENETDOWN, raise_as<environment::subsystem_failed>}},
               raise_as<environment::generic>);
}

void raise_resolution_error(int status) {
    // A host that is unknown and a name without data of the requested type both end as
    // host_not_found, so callers cannot tell them apart. WSANOTINITIALISED is subsystem_not_ready
    // here, but subsystem_failed in the socket tables.
    raise_from("GetAddrInfoA", status,
               {{win::WSANOTINITIALISED, raise_as<environment::subsystem_not_ready>},
                {win::WSATYPE_NOT_FOUND, raise_as<address::service_not_found>},
                {win::WSAHOST_NOT_FOUND, raise_as<address::host_not_found>},
                {win::WSANO_DATA, raise_as<address::host_not_found>}},
               raise_as<address::generic>);
}

void raise_reverse_lookup_error(int code) {
    // There is no service entry as in raise_resolution_error, so WSATYPE_NOT_FOUND would raise
    // address::generic with the status.
    raise_from("GetNameInfoA", code,
               {{win::WSANOTINITIALISED, raise_as<environment::subsystem_not_ready>},
                {win::WSAHOST_NOT_FOUND, raise_as<address::host_not_found>},
                {win::WSANO_DATA, raise_as<address::host_not_found>}},
               raise_as<address::generic>);
}

void raise_host_name_error(int code) {
    raise_from("gethostname", code,
               {{win::WSAENETDOWN, raise_as<environment::subsystem_failed>},
                {win::WSASYSNOTREADY, raise_as<environment::subsystem_not_ready>},
                {win::WSANOTINITIALISED, raise_as<environment::subsystem_not_ready>}},
               raise_as<environment::generic>);
}

namespace transport {
void raise_setsockopt_error() {
    // The last-error code belongs to the calling thread and later Winsock calls can replace it, so
    // call this directly after the failed setsockopt, before any clean-up such as closing the
    // socket.
    raise_socket_error(socket_call::setsockopt, win::WSAGetLastError());
}
} // namespace transport

} // namespace quarto::internet
