// http_response_reader - reads one HTTP/1.1 response from a connected stream transport.
//
// Reads the status block (skipping interim 100 blocks), the header lines and the body: by "Content-Length", as
// chunks, or up to the orderly close of the connection. Only the empty line ends a header block. The body grows
// with the bytes received, never with an announced length. Raises http::invalid_response for a malformed status
// line, header line, chunk size or transfer coding; http::closed when the connection fails or the body does not end
// where it must; http::aborted when the monitor says no. The HTTP client and the fuzz target share it.
#pragma once

#include "quarto/http_monitor.h"
#include "quarto/http_response.h"
#include "quarto/tcp_base.h"

namespace quarto::internet::http {

// with_body false: the answer to a HEAD request, which carries no body whatever its headers announce.
void read_response(transport::tcp::base &connection, monitor_type &monitor, response &result, bool with_body);

} // namespace quarto::internet::http
