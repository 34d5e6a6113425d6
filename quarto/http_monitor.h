// http_monitor - watches the steps of an HTTP exchange and may stop it.
//
// Each operation is called at one step of the exchange on the calling thread; every one of this class returns true
// and does nothing else. A derived monitor that returns false stops the exchange with http::aborted.
#pragma once

#include <cstdint>
#include <string>

namespace quarto::internet::http {

class monitor_type {
public:
    monitor_type() = default;
    virtual ~monitor_type();

    virtual bool on_request(const std::string &method, const std::string &path);
    virtual bool on_status(std::int32_t status);
    virtual bool on_request_header(const std::string &name, const std::string &value);
    virtual bool on_response_header(const std::string &name, const std::string &value);
    virtual bool on_request_body(const std::string &body, std::uint32_t offset, std::uint32_t length,
                                 std::uint32_t total);
    // body is the body so far; size its length, piece the length just added, announced the Content-Length (0: none).
    virtual bool on_response_body(const std::string &body, std::uint32_t size, std::uint32_t piece,
                                  std::uint32_t announced);
};

} // namespace quarto::internet::http
