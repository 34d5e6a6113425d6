// address_base - the interface every network peer address offers.
//
// An address is a platform socket address held as raw bytes: it can be replaced by bytes, read back as bytes,
// printed as a host name, asked for its port and compared byte-wise with any other address. Failures are raised by
// the implementations.
#pragma once

#include <cstdint>
#include <string>

namespace quarto::internet::address {

class base {
public:
    virtual void assign(const void *bytes, std::int32_t size) = 0;
    virtual const void *data() const = 0;
    virtual void *data() = 0;
    virtual std::int32_t size() const = 0;
    virtual std::string name(std::int32_t flags) const = 0;
    virtual std::uint16_t port() const = 0;
    virtual bool operator==(const base &other) const = 0;
    virtual bool operator!=(const base &other) const = 0;
    virtual bool operator<(const base &other) const = 0;

protected:
    base() = default;
    base(const base &) = default;
    base &operator=(const base &) = default;
    ~base() = default; // addresses are never deleted through this interface
};

} // namespace quarto::internet::address
