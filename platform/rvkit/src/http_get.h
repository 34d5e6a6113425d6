// http_get - the stand-in engine's own minimal HTTP/1.1 GET, used by the engine update.
//
// Fetches one "http://host[:port]/path" address: no redirects, no TLS, a 30 second limit on connecting and on each
// wait for data, a deadline for the whole fetch, and a minimum rate that the response must keep window after window,
// so a server that trickles holds the caller for one window, not until the deadline. The body may be delimited by
// Content-Length, chunked or by the close of the connection; the response is refused above 16 MB, head included.
// Answers false on any address, connection, time-out, deadline, rate or framing failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace rvkit {

// Long enough for the largest response (16 MB) from a slow server.
constexpr std::chrono::seconds kDefaultFetchDeadline{300};
// A window that brings fewer bytes than this a second ends the fetch.
constexpr std::uint32_t kDefaultFetchMinRate = 1024;
constexpr std::chrono::seconds kFetchRateWindow{60};

struct FetchLimits {
    int timeoutSeconds = 30; // connecting, and each wait for data
    std::chrono::milliseconds deadline = kDefaultFetchDeadline;
    std::uint32_t minRate = kDefaultFetchMinRate; // bytes a second over each window from the request on; 0: none
    std::chrono::milliseconds rateWindow = kFetchRateWindow;
};

bool HttpGet(const std::string &url, int &status, std::string &body, const FetchLimits &limits = {});

} // namespace rvkit
