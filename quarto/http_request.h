// http_request - an HTTP request built from a URL: the resolved server, the encoded path, headers and body.
//
// Only "http://" (any case) is recognised as a scheme; the host is lower-cased and resolved when the request is
// built, the port defaults to 80, a fragment is never sent, and the path is sent as percent-encoded UTF-8. The
// headers "Host" (without port) and "Connection: close" are set. Construction raises what the resolution raises.
#pragma once

#include <string>

#include "quarto/address_ip4.h"
#include "quarto/http_headers.h"

namespace quarto::internet::http {

class request {
public:
    explicit request(std::string url);
    ~request();

    address::ip4 address;
    std::string path;
    http::headers headers;
    std::string body;
};

} // namespace quarto::internet::http
