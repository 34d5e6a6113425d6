// http_client.cpp - one exchange: connect, send the request, read the response, close.
#include "quarto/http_client.h"

#include <cstdint>
#include <string>

#include "win/winsock.h"

#include "quarto/coding.h"
#include "quarto/exception.h"
#include "quarto/http_response_reader.h"
#include "quarto/socket_error.h"
#include "quarto/tcp_raw.h"
#include "quarto/variant.h"

namespace quarto::internet::http {

namespace {

// Every wait for data is bounded by this receive time-out.
constexpr win::DWORD receiveTimeoutMilliseconds = 30000;

void check(bool go_on) {
    if (!go_on) {
        throw aborted("");
    }
}

} // namespace

std::string decode_path(const std::string &path) {
    std::string result = path;
    std::size_t position = 0;
    while ((position = result.find('%', position)) != std::string::npos) {
        if (position + 2 >= result.size()) {
            ++position; // fewer than two characters follow
        } else if (result[position + 1] == '%') {
            result.erase(position, 1);
            ++position; // the remaining "%" is never decoded
        } else {
            try {
                result.replace(position, 3, quarto::coding::hex_decode(result.substr(position + 1, 2)));
            } catch (const quarto::coding::translate::generic &) {
                // not an escape: the three characters stay
            }
            ++position; // past the decoded byte, or past the "%" that stayed
        }
    }
    return result;
}

std::string encode_path(const std::string &bytes) {
    std::string encoded;
    encoded.reserve(bytes.size());
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x80) {
            encoded += '%';
            encoded += quarto::coding::hex_encode(std::string(1, c));
        } else {
            encoded += c;
        }
    }
    return encoded;
}

response perform(const std::string &method, const request &request, monitor_type &monitor) {
    transport::tcp::raw connection;
    response result;
    try {
        connection.open(request.address);
        connection.connect(request.address);
        win::DWORD timeout = receiveTimeoutMilliseconds;
        if (win::setsockopt(connection.socket(), win::SOL_SOCKET, win::SO_RCVTIMEO,
                            reinterpret_cast<const char *>(&timeout), sizeof timeout) != 0) {
            transport::raise_setsockopt_error();
        }
        check(monitor.on_request(method, request.path));
        connection.write_line(method + " " + request.path + " HTTP/1.1", false);
        for (const auto &[name, value] : request.headers) {
            check(monitor.on_request_header(name, value));
            connection.write_line(name + ": " + value, false);
        }
        connection.write_line("", true);
        if (!request.body.empty()) {
            auto length = static_cast<std::uint32_t>(request.body.size());
            check(monitor.on_request_body(request.body, 0, length, length));
            connection.write(request.body);
        }
        read_response(connection, monitor, result, method != "HEAD");
    } catch (const transport::tcp::base::connection_failed &) {
        throw closed("");
    }
    connection.close();
    return result;
}

response get(const request &request, monitor_type &monitor) {
    return perform("GET", request, monitor);
}

response get(const request &request) {
    monitor_type monitor;
    return perform("GET", request, monitor);
}

response head(const request &request, monitor_type &monitor) {
    return perform("HEAD", request, monitor);
}

response head(const request &request) {
    monitor_type monitor;
    return perform("HEAD", request, monitor);
}

response post(const request &request, monitor_type &monitor) {
    http::request copy(request);
    copy.headers["Content-Length"] = quarto::variant(static_cast<std::uint32_t>(request.body.size())).as_string();
    return perform("POST", copy, monitor);
}

response post(const request &request) {
    monitor_type monitor;
    return post(request, monitor);
}

} // namespace quarto::internet::http
