/* ListenerEndpoint.h - the address and port the SMTP listener binds, from notes.ini StandIn_SMTPAddress and
 * StandIn_SMTPPort, or the reason they cannot be used.
 *
 * The address is an IPv4 address in dotted form (unset or empty: 127.0.0.1); the port a whole number from 0 to 65535
 * (unset: 0), 0 asking for any free port. Any other value is refused with one line that names the setting and the
 * value as given, control characters escaped: a listener on a port nobody asked for would look healthy while mail
 * from outside stops, so the listener ends its start with that reason instead. Nothing here throws. */
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host {

struct ListenerEndpoint {
    static constexpr char kDefaultAddress[] = "127.0.0.1";
    static constexpr int kAnyPort = 0;
    static constexpr int kHighestPort = 65535;

    std::string address;
    int port = kAnyPort;
    std::string refusal; // empty when the address and the port can be used

    // The endpoint of the settings' values as given; nullopt: the setting is not set at all.
    static ListenerEndpoint FromSettings(std::optional<std::string_view> address, std::optional<std::string_view> port);
};

} // namespace host
