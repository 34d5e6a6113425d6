/* ListenerEndpointTest.cpp - the SMTP listener's address and port settings: what is used, and the refusal of each
 * value that cannot be. */
#include "ListenerEndpoint.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

struct Case {
    std::optional<std::string> address;
    std::optional<std::string> port;
    std::string boundAddress; // when used
    int boundPort;
    // Compared as the whole text, so the wording is fixed here, and so is the escaping of control
    // characters: a newline in the address must come back as the four characters \x0A.
    std::string refusal; // empty when used
};

// Blanks around a port are accepted, so " 25 " gives 25, and 65535 is the highest port taken. No
// row has both settings bad, so which refusal would come first is left open.
TEST(ListenerEndpoint, UsesWhatCanBeBoundAndRefusesTheRest) {
    const Case cases[] = {
        {std::nullopt, std::nullopt, "127.0.0.1", 0, ""},
        {"", "2525", "127.0.0.1", 2525, ""},
        {"0.0.0.0", " 25 ", "0.0.0.0", 25, ""},
        {"10.1.2.3", "65535", "10.1.2.3", 65535, ""},
        {std::nullopt, "0", "127.0.0.1", 0, ""}, // any free port, as asked
        {std::nullopt, "abc", "", 0, "StandIn_SMTPPort \"abc\" is not a whole number from 0 to 65535"},
        {std::nullopt, "70000", "", 0, "StandIn_SMTPPort \"70000\" is not a whole number from 0 to 65535"},
        {std::nullopt, "-1", "", 0, "StandIn_SMTPPort \"-1\" is not a whole number from 0 to 65535"},
        {std::nullopt, "", "", 0, "StandIn_SMTPPort \"\" is not a whole number from 0 to 65535"},
        {std::nullopt, "25\x1b[2J", "", 0, "StandIn_SMTPPort \"25\\x1B[2J\" is not a whole number from 0 to 65535"},
        {"localhost", "25", "", 0, "StandIn_SMTPAddress \"localhost\" is not an IPv4 address"},
        {"256.1.1.1", "25", "", 0, "StandIn_SMTPAddress \"256.1.1.1\" is not an IPv4 address"},
        {"::1", "25", "", 0, "StandIn_SMTPAddress \"::1\" is not an IPv4 address"},
        {"127.0.0.1\n", std::nullopt, "", 0, "StandIn_SMTPAddress \"127.0.0.1\\x0A\" is not an IPv4 address"},
    };
    for (const Case &c : cases) {
        const auto endpoint = host::ListenerEndpoint::FromSettings(c.address, c.port);
        // Names the row in a failure message; "(unset)" keeps an absent setting apart from an
        // empty one.
        const std::string shown = c.address.value_or("(unset)") + " " + c.port.value_or("(unset)");
        EXPECT_EQ(endpoint.refusal, c.refusal) << shown;
        // For a refused row only the text counts: its boundAddress and boundPort are never
        // compared.
        if (c.refusal.empty()) {
            EXPECT_EQ(endpoint.address, c.boundAddress) << shown;
            EXPECT_EQ(endpoint.port, c.boundPort) << shown;
        }
    }
}

} // namespace
