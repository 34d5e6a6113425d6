/* ListenerEndpoint.cpp - the SMTP listener's address and port checked before it binds; see ListenerEndpoint.h. */
#include "ListenerEndpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "support/EscapeControls.h"
#include "support/NumberSetting.h"

namespace host {

// The address is checked first and a bad one returns at once, so refusal names one setting at most
// and port stays kAnyPort.
ListenerEndpoint ListenerEndpoint::FromSettings(std::optional<std::string_view> address,
                                                std::optional<std::string_view> port) {
    ListenerEndpoint endpoint;
    endpoint.address = address && !address->empty() ? std::string(*address) : kDefaultAddress;
    in_addr parsed{};
    // Only the verdict counts here; parsed is not used further. A host name fails, as does a short
    // form such as 127.1.
    if (::inet_pton(AF_INET, endpoint.address.c_str(), &parsed) != 1) {
        endpoint.refusal =
            "StandIn_SMTPAddress \"" + support::EscapeControls(endpoint.address) + "\" is not an IPv4 address";
        return endpoint;
    }
    // Only an unset port takes the default; an empty value, unlike an empty address, goes on to
    // the parser.
    if (!port)
        return endpoint;
    if (const auto number = support::ParseWholeNumber(*port, kAnyPort, kHighestPort))
        endpoint.port = static_cast<int>(*number);
    else
        endpoint.refusal = "StandIn_SMTPPort \"" + support::EscapeControls(*port) + "\" is not a whole number from " +
                           std::to_string(kAnyPort) + " to " + std::to_string(kHighestPort);
    return endpoint;
}

} // namespace host
