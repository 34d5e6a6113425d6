// http_request.cpp - requests from a URL, from an address and a path, and copies.
#include "quarto/http_request.h"

#include <string>

#include "quarto/http_client.h"
#include "quarto/text.h"
#include "quarto/unicode.h"

namespace quarto::internet::http {

request::request(std::string url) {
    if (quarto::text::lower_copy(url.substr(0, 7)) == "http://") {
        url.erase(0, 7);
    }
    // For "Host:81/a#b" p stops at the colon, giving "host"; the later search moves p to the
    // slash, and the path ends up as "/a".
    std::size_t p = url.find_first_of(":/");
    std::string host = quarto::text::lower_copy(url.substr(0, p));
    std::int32_t port = 80;
    if (p != std::string::npos && url[p] == ':') {
        port = quarto::text::parse_int32(url.c_str() + p + 1);
        p = url.find('/', p);
    }
    std::string raw_path = p != std::string::npos ? url.substr(p) : std::string("/");
    raw_path = raw_path.substr(0, raw_path.find('#'));
    address = address::ip4(host, static_cast<std::uint16_t>(port & 0xFFFF));
    // Conversion comes first because encoding leaves pure ASCII; "%" is kept, so an escape already
    // in the URL is not encoded twice.
    path = encode_path(quarto::unicode::to_utf8(raw_path));
    headers["Host"] = host;
    // An unchunked body without Content-Length ends only when the server closes.
    headers["Connection"] = "close";
}

request::request() = default;

request::request(const request &other) = default;

request &request::operator=(const request &other) = default;

// Unlike the URL form, a "#" stays in the path here.
request::request(const address::ip4 &target, const std::string &raw_path)
    : address(target), path(encode_path(quarto::unicode::to_utf8(raw_path))) {
    headers["Connection"] = "close";
}

request::~request() = default;

} // namespace quarto::internet::http
