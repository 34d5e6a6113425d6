// http_response_reader - reads one HTTP/1.1 response from a connected stream transport.
//
// Reads the status block (skipping interim 100 blocks), the header lines and the body: by "Content-Length", as
// chunks, or up to the orderly close of the connection. Only the empty line ends a header block. The body grows
// with the bytes received, never with an announced length; given a body sink, it is handed on piece by piece and
// never held whole. A status, header or chunk-size line is bounded in length, and a header block in size and in
// lines, so a peer cannot grow the reader's memory outside the body. Raises http::invalid_response for a malformed
// or oversized status line, header line, header block, chunk size or transfer coding; http::closed (naming the
// transport's cause) when the connection fails or the body does not end where it must; http::aborted when the
// monitor says no. The HTTP client and the fuzz target share it.
#pragma once

#include <cstddef>
#include <string>

#include "quarto/exception.h"
#include "quarto/http_monitor.h"
#include "quarto/http_response.h"
#include "quarto/tcp_base.h"

namespace quarto::internet::http {

// Where a streamed body goes. write may raise; the exchange then ends with that error.
class body_sink {
public:
    body_sink() = default;
    virtual ~body_sink();
    virtual void write(const char *bytes, std::size_t count) = 0;
};

// The longest status, header or chunk-size line, and the largest header block by bytes and by lines.
constexpr std::size_t max_line_bytes = 8192;
constexpr std::size_t max_header_block_bytes = 65536;
constexpr std::size_t max_header_lines = 100;

// with_body false: the answer to a HEAD request, which carries no body whatever its headers announce. With a sink,
// the body goes there and result.body stays empty; the monitor's on_response_body then sees each piece as its body
// argument, with the running size.
void read_response(transport::tcp::base &connection, monitor_type &monitor, response &result, bool with_body,
                   body_sink *sink = nullptr);

// A transport failure as a text for the reader's and the client's http::closed: the transport's message and the
// kind of failure ("recv() failed: connection timed out").
std::string transport_cause(const quarto::exception &failure);

} // namespace quarto::internet::http
