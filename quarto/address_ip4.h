// address_ip4 - an IPv4 socket address, built by resolving a host name.
//
// Holds the 16 bytes of a platform sockaddr_in: family 2, port and address in network byte order, eight zero
// bytes. Resolution raises address::host_not_found, address::service_not_found, address::generic or
// environment::subsystem_not_ready; assign of a size other than 16 raises address::invalid_address_format and leaves
// the address unchanged. Comparisons are byte-wise, so addresses order by port first, then by address.
#pragma once

#include <cstdint>
#include <string>

#include "win/winsock.h"

#include "quarto/address_base.h"

namespace quarto::internet::address {

class ip4 : public base {
public:
    // 255.255.255.255, port 0.
    ip4();
    // Resolves host (a name or a dotted address) to its first IPv4 address and sets the port (host byte order).
    ip4(const std::string &host, std::uint16_t port);
    ip4(const ip4 &) = default;
    ip4 &operator=(const ip4 &) = default;
    virtual ~ip4();

    void assign(const void *bytes, std::int32_t size) override;
    const void *data() const override;
    void *data() override;
    std::int32_t size() const override;
    // The host name of the address; the numeric form when no name is registered.
    std::string name(std::int32_t flags) const override;
    std::uint16_t port() const override;
    bool operator==(const base &other) const override;
    bool operator!=(const base &other) const override;
    bool operator<(const base &other) const override;

private:
    win::sockaddr_in address_{};
};

} // namespace quarto::internet::address
