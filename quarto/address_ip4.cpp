// address_ip4.cpp - construction from numbers, resolution, reverse lookup and byte-wise comparison of IPv4 socket
// addresses.
#include "quarto/address_ip4.h"

#include <cstring>
#include <string>

#include "win/winsock.h"

#include "quarto/environment.h"
#include "quarto/exception.h"
#include "quarto/socket_error.h"

namespace quarto::internet::address {

// Keeps one IPv4 socket address and fills it from numbers, raw bytes or the system resolver.
// resolve() copies a whole sockaddr_in, port included, so a numeric port must be stored after it
// runs. The 16 bytes asserted here are what assign() demands and what the comparisons run over.
static_assert(sizeof(win::sockaddr_in) == 16, "an IPv4 socket address has 16 bytes");

ip4::ip4() {
    address_.sin_family = win::AF_INET;
    // All bits set reads the same in either byte order, so no htonl is needed.
    address_.sin_addr.s_addr = 0xFFFFFFFFu;
}

ip4::ip4(const std::uint32_t &address, const std::uint16_t &port) {
    address_.sin_family = win::AF_INET;
    address_.sin_port = win::htons(port);
    address_.sin_addr.s_addr = win::htonl(address);
}

ip4::ip4(const std::string &host, std::uint16_t port) {
    resolve(host, nullptr);
    address_.sin_port = win::htons(port);
}

ip4::ip4(const std::string &host, const std::string &service) {
    resolve(host, service.c_str());
}

void ip4::resolve(const std::string &host, const char *service) {
    win::addrinfo *list = nullptr;
    // No hints are passed, so the list can mix address families; the loop below picks the first
    // AF_INET entry of the right length.
    int status = win::getaddrinfo(host.c_str(), service, nullptr, &list);
    win::WSASetLastError(status);
    if (status != 0) {
        raise_resolution_error(status);
    }
    const win::addrinfo *found = nullptr;
    for (const win::addrinfo *entry = list; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == win::AF_INET && entry->ai_addrlen == sizeof address_ && entry->ai_addr != nullptr) {
            found = entry;
            break;
        }
    }
    if (found != nullptr) {
        std::memcpy(&address_, found->ai_addr, sizeof address_);
    }
    // Freed before the throw so that no path leaks the list. The entry is already copied, and
    // found is only tested for null from here on.
    win::freeaddrinfo(list);
    if (found == nullptr) {
        throw address::generic("GetAddrInfoA() walk failed");
    }
}

ip4::~ip4() = default;

void ip4::assign(const void *bytes, std::int32_t size) {
    if (size != static_cast<std::int32_t>(sizeof address_) || bytes == nullptr) {
        throw address::invalid_address_format("Size mismatch");
    }
    std::memcpy(&address_, bytes, sizeof address_);
}

const void *ip4::data() const {
    return &address_;
}

void *ip4::data() {
    return &address_;
}

std::int32_t ip4::size() const {
    return static_cast<std::int32_t>(sizeof address_);
}

std::string ip4::name(std::int32_t flags) const {
    char host[win::NI_MAXHOST] = {};
    auto *raw = reinterpret_cast<const win::sockaddr *>(&address_);
    int status = win::getnameinfo(raw, size(), host, sizeof host, nullptr, 0, flags);
    win::WSASetLastError(status);
    if (status == 0) {
        return std::string(host);
    }
    host[0] = '\0';
    // The second try drops the caller's flags, so a flag that demands a registered name cannot
    // block the numeric form.
    status = win::getnameinfo(raw, size(), host, sizeof host, nullptr, 0, win::NI_NUMERICHOST);
    win::WSASetLastError(status);
    if (status == 0) {
        return std::string(host);
    }
    raise_reverse_lookup_error(win::WSAGetLastError());
}

std::uint16_t ip4::port() const {
    return win::ntohs(address_.sin_port);
}

bool ip4::operator==(const base &other) const {
    // The size test comes first so that memcmp never reads past a shorter address.
    return other.size() == size() && std::memcmp(data(), other.data(), static_cast<std::size_t>(size())) == 0;
}

bool ip4::operator!=(const base &other) const {
    return !(*this == other);
}

bool ip4::operator<(const base &other) const {
    if (size() != other.size()) {
        return size() < other.size();
    }
    // The port bytes lie before the address in network order: port 80 (00 50) sorts before port
    // 8080 (1F 90), whatever the addresses.
    return std::memcmp(data(), other.data(), static_cast<std::size_t>(size())) < 0; // memcmp compares unsigned bytes
}

} // namespace quarto::internet::address
