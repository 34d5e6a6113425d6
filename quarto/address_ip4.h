// address_ip4 - an IPv4 socket address, built from numbers or by resolving a host name (and a service).
//
// Holds the 16 bytes of a platform sockaddr_in: family 2, port and address in network byte order, eight zero
// bytes. Resolution takes the first IPv4 address the system gives and raises address::host_not_found,
// address::service_not_found, address::generic ("GetAddrInfoA() walk failed" when there is no IPv4 address) or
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
    // Address and port in host byte order: (0x7F000001, 8080) is 127.0.0.1 port 8080.
    ip4(const std::uint32_t &address, const std::uint16_t &port);
    // Resolves host (a name or a dotted address) to its first IPv4 address and sets the port (host byte order).
    ip4(const std::string &host, std::uint16_t port);
    // Resolves host and service (a decimal port or a service name) together; the port comes from the service.
    ip4(const std::string &host, const std::string &service);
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
    // The first IPv4 entry the resolver gives for host and service (null: none), with the port it gives.
    void resolve(const std::string &host, const char *service);

    win::sockaddr_in address_{};
};

} // namespace quarto::internet::address
