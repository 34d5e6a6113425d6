// http_request - an HTTP request: the server's address, the encoded path, headers and body.
//
// Built from a URL, only "http://" (any case) is recognised as a scheme; the host is lower-cased and resolved when
// the request is built, the port defaults to 80, a fragment is never sent, and the headers "Host" (without port)
// and "Connection: close" are set. Built from an address and a path, nothing is resolved and only "Connection:
// close" is set. Either way the path is sent as percent-encoded UTF-8. Construction raises what the resolution or
// the code-page conversion of the path raises.
#pragma once

#include <string>

#include "quarto/address_ip4.h"
#include "quarto/http_headers.h"

namespace quarto::internet::http {

class request {
public:
    // To 255.255.255.255 port 0, with an empty path, no headers and no body.
    request();
    request(const request &other);
    request &operator=(const request &other);
    explicit request(std::string url);
    // path is in the system's ANSI code page.
    request(const address::ip4 &address, const std::string &path);
    ~request();

    address::ip4 address;
    std::string path;
    http::headers headers;
    std::string body;
};

} // namespace quarto::internet::http
