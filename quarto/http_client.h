// http_client - one HTTP/1.1 exchange over a plain TCP connection of its own.
//
// perform connects to the request's server, sets a receive time-out (30 seconds unless the options say otherwise)
// and, when the options give them, an overall deadline for the whole exchange and a minimum rate at which the answer
// must arrive window by window, so that a peer that trickles ends within a window, not at the deadline. It sends the
// request head in one piece (and the body when there is one), reads the whole response and closes the connection on
// every path. GET, HEAD and POST run it with their method; the answer to HEAD has no body whatever its headers
// announce, and POST sends one Content-Length header with the body's length, replacing the request's own in whatever
// case it was spelled. The caller keeps a quarto::internet::environment alive. A lost connection, or a body that ends
// before its announced length or without an orderly close, raises http::closed naming the cause (the transport's
// failure, the deadline, or the minimum rate); a malformed or oversized response head http::invalid_response; a
// monitor that says no http::aborted. Other transport and environment failures pass unchanged. With a body sink in
// the options, the body is handed on as it arrives and the response's body stays empty.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "quarto/http_monitor.h"
#include "quarto/http_request.h"
#include "quarto/http_response.h"
#include "quarto/http_response_reader.h"

namespace quarto::internet::http {

// How long one exchange may take and where its body goes.
struct exchange_options {
    // The longest wait for the connection, and for any one piece of the answer.
    std::chrono::milliseconds read_timeout{30000};
    // The longest the exchange may take once connected; zero: no limit beyond the read time-out.
    std::chrono::milliseconds deadline{0};
    // The fewest bytes a second the answer must bring, over each rate_window counted from the connection on (head
    // included); a window that brings fewer ends the exchange. Zero: no minimum rate.
    std::uint32_t min_rate = 0;
    std::chrono::milliseconds rate_window{60000};
    // When set, the body goes here instead of into the response.
    body_sink *sink = nullptr;
};

// Bytes 0x00-0x20 and 0x80-0xFF become "%" and two lower-case hexadecimal digits; every other byte is kept.
std::string encode_path(const std::string &bytes);
// The reverse: "%" and two hexadecimal digits of either case give the byte, "%%" gives "%"; neither result is
// decoded again, and an escape that is not one stays as it is.
std::string decode_path(const std::string &path);

response perform(const std::string &method, const request &request, monitor_type &monitor,
                 const exchange_options &options = {});
response get(const request &request, monitor_type &monitor, const exchange_options &options);
response get(const request &request, monitor_type &monitor);
response get(const request &request);
response head(const request &request, monitor_type &monitor);
response head(const request &request);
response post(const request &request, monitor_type &monitor);
response post(const request &request);

} // namespace quarto::internet::http
