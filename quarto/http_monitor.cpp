// http_monitor.cpp - the monitor that lets every exchange run to its end.
#include "quarto/http_monitor.h"

namespace quarto::internet::http {

monitor_type::~monitor_type() = default;

bool monitor_type::on_request(const std::string &, const std::string &) {
    return true;
}

// Runs once per status block, so an interim 100 is reported before the final status.
bool monitor_type::on_status(std::int32_t) {
    return true;
}

bool monitor_type::on_request_header(const std::string &, const std::string &) {
    return true;
}

bool monitor_type::on_response_header(const std::string &, const std::string &) {
    return true;
}

// Called once, before the body is written, and skipped when it is empty.
bool monitor_type::on_request_body(const std::string &, std::uint32_t, std::uint32_t, std::uint32_t) {
    return true;
}

// With a sink, the first argument holds just the new piece, while the size still counts the whole
// body.
bool monitor_type::on_response_body(const std::string &, std::uint32_t, std::uint32_t, std::uint32_t) {
    return true;
}

} // namespace quarto::internet::http
