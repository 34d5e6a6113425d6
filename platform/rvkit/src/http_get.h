// http_get - the stand-in engine's own minimal HTTP/1.1 GET, used by the engine update.
//
// Fetches one "http://host[:port]/path" address: no redirects, no TLS, a 30 second limit on connecting and on each
// wait for data, and a deadline for the whole fetch, so a server that trickles cannot hold the caller longer. The
// body may be delimited by Content-Length, chunked or by the close of the connection; the response is refused above
// 16 MB, head included. Answers false on any address, connection, time-out, deadline or framing failure.
#pragma once

#include <chrono>
#include <string>

namespace rvkit {

// Long enough for the largest response (16 MB) from a slow server.
constexpr std::chrono::seconds kDefaultFetchDeadline{300};

bool HttpGet(const std::string &url, int &status, std::string &body, int timeoutSeconds = 30,
             std::chrono::milliseconds deadline = kDefaultFetchDeadline);

} // namespace rvkit
