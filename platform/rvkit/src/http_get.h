// http_get - the stand-in engine's own minimal HTTP/1.1 GET, used by the engine update.
//
// Fetches one "http://host[:port]/path" address: no redirects, no TLS, a 30 second limit on connecting and on each
// wait for data. The body may be delimited by Content-Length, chunked or by the close of the connection; it is
// refused above 16 MB. Answers false on any address, connection, time-out or framing failure.
#pragma once

#include <string>

namespace rvkit {

bool HttpGet(const std::string &url, int &status, std::string &body, int timeoutSeconds = 30);

} // namespace rvkit
