// http_client.cpp - one exchange: connect, send the request, read the response, close.
#include "quarto/http_client.h"

#include <algorithm>
#include <chrono>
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

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A plain connection whose every receive is bounded by the read time-out, by what is left of the exchange's deadline
// and by the end of the current rate window: the socket's receive time-out is cut to the nearest of the three, so a
// peer that trickles one byte at a time still ends at the deadline, or at the first window that brings fewer bytes
// than the minimum rate asks, not a read time-out after it. Windows follow one another from the connection on; a
// window is judged when it has ended, so an answer that is whole before its first window ends is never judged.
class timed_connection : public transport::tcp::raw {
public:
    explicit timed_connection(const exchange_options &options)
        : read_timeout_(options.read_timeout), deadline_(options.deadline), min_rate_(options.min_rate),
          rate_window_(options.rate_window) {}

    // Sets the socket's receive time-out; from here on the deadline and the first rate window count.
    void start() {
        const auto now = steady_clock::now();
        ends_ = now + deadline_;
        window_ends_ = now + rate_window_;
        set_timeout(read_timeout_);
    }

    void receive() override {
        const auto silence_ends = steady_clock::now() + read_timeout_;
        for (;;) {
            auto now = steady_clock::now();
            check_limits(now);
            auto wait_until = silence_ends;
            if (deadline_.count() > 0) {
                wait_until = std::min(wait_until, ends_);
            }
            if (rate_checked()) {
                wait_until = std::min(wait_until, window_ends_);
            }
            set_timeout(std::chrono::ceil<milliseconds>(wait_until - now));
            const std::size_t queued = input_.size();
            try {
                raw::receive();
                window_bytes_ += input_.size() - queued;
                return;
            } catch (const connection_timed_out &) {
                now = steady_clock::now();
                check_limits(now);
                if (now >= silence_ends) {
                    throw;
                }
                // a window ended and brought enough: wait on for the rest of the read time-out
            }
        }
    }

private:
    bool rate_checked() const { return min_rate_ > 0 && rate_window_.count() > 0; }

    void set_timeout(milliseconds timeout) {
        // A zero time-out would mean "wait for ever" to the socket.
        auto value = static_cast<win::DWORD>(std::max<milliseconds::rep>(timeout.count(), 1));
        if (value == applied_) {
            return;
        }
        if (win::setsockopt(socket(), win::SOL_SOCKET, win::SO_RCVTIMEO, reinterpret_cast<const char *>(&value),
                            sizeof value) != 0) {
            transport::raise_setsockopt_error();
        }
        applied_ = value;
    }

    // Ends the exchange when its deadline has passed, or when a rate window has ended with fewer bytes than the
    // minimum rate asks; a window that brought enough gives way to the next one.
    void check_limits(steady_clock::time_point now) {
        if (deadline_.count() > 0 && now >= ends_) {
            throw closed("no complete answer within the deadline of " + std::to_string(deadline_.count()) + " ms");
        }
        if (!rate_checked() || now < window_ends_) {
            return;
        }
        const std::uint64_t wanted =
            static_cast<std::uint64_t>(min_rate_) * static_cast<std::uint64_t>(rate_window_.count()) / 1000;
        if (window_bytes_ < wanted) {
            throw closed("answer slower than the minimum rate of " + std::to_string(min_rate_) +
                         " bytes a second over " + std::to_string(rate_window_.count()) + " ms");
        }
        window_bytes_ = 0;
        window_ends_ = now + rate_window_;
    }

    milliseconds read_timeout_;
    milliseconds deadline_;
    std::uint32_t min_rate_;
    milliseconds rate_window_;
    steady_clock::time_point ends_;
    steady_clock::time_point window_ends_;
    std::uint64_t window_bytes_ = 0;
    win::DWORD applied_ = 0;
};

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

response perform(const std::string &method, const request &request, monitor_type &monitor,
                 const exchange_options &options) {
    timed_connection connection(options);
    response result;
    try {
        connection.open(request.address);
        connection.connect(request.address, options.read_timeout);
        connection.start();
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
        read_response(connection, monitor, result, method != "HEAD", options.sink);
    } catch (const transport::tcp::base::connection_failed &failure) {
        throw closed(transport_cause(failure));
    }
    connection.close();
    return result;
}

response get(const request &request, monitor_type &monitor, const exchange_options &options) {
    return perform("GET", request, monitor, options);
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
