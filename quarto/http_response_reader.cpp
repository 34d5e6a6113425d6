// http_response_reader.cpp - status block, header lines and the three kinds of body of an HTTP/1.1 response.
#include "quarto/http_response_reader.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "quarto/exception.h"
#include "quarto/text.h"
#include "quarto/tokens.h"

namespace quarto::internet::http {

namespace {

using connection_errors = transport::tcp::base;

// Bytes taken from the connection at a time while a chunk is read.
constexpr std::size_t chunkPiece = 65536;

void check(bool go_on) {
    if (!go_on) {
        throw aborted("");
    }
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The chunk size is the hexadecimal number at the start of the line; an extension (";name=value") or anything
// else after the digits is ignored. A line that starts with no digit, or a size beyond 64 bits, is malformed.
std::uint64_t chunk_size(const std::string &line) {
    std::uint64_t size = 0;
    std::size_t digits = 0;
    for (char c : line) {
        int value = hex_value(c);
        if (value < 0) {
            break;
        }
        if (++digits > 16) {
            throw invalid_response(line);
        }
        size = size * 16 + static_cast<std::uint64_t>(value);
    }
    if (digits == 0) {
        throw invalid_response(line);
    }
    return size;
}

// A line of at most max_line_bytes; what is named in the error is the kind of line.
void read_bounded_line(transport::tcp::base &connection, std::string &line, const char *kind) {
    if (!connection.read_line(line, max_line_bytes)) {
        throw invalid_response(std::string(kind) + " longer than " + std::to_string(max_line_bytes) + " bytes");
    }
}

// The bytes and header lines of one response head, bounded as a whole: blank lines before a status line count too, so a
// stream of line ends cannot keep the reader busy for free.
class head_budget {
public:
    void take(const std::string &line) {
        bytes_ += line.size() + 2;
        if (bytes_ > max_header_block_bytes) {
            throw invalid_response("header block larger than " + std::to_string(max_header_block_bytes) + " bytes");
        }
    }
    // Counts one header line.
    void take_header() {
        if (++headers_ > max_header_lines) {
            throw invalid_response("more than " + std::to_string(max_header_lines) + " header lines");
        }
    }

private:
    std::size_t bytes_ = 0;
    std::size_t headers_ = 0;
};

void read_status_block(transport::tcp::base &connection, monitor_type &monitor, response &result) {
    head_budget budget;
    std::string line;
    do {
        read_bounded_line(connection, line, "status line");
        budget.take(line);
    } while (line.empty());
    if (line.compare(0, 6, "HTTP/1") != 0) {
        throw invalid_response(line);
    }
    quarto::text::tokens fields(line, " ");
    if (fields.size() < 2 || !is_digit(fields[1][0])) {
        throw invalid_response(line);
    }
    result.status = quarto::text::parse_int32(fields[1].c_str());
    check(monitor.on_status(result.status));
    result.headers.clear();
    for (;;) {
        read_bounded_line(connection, line, "header line");
        budget.take(line);
        if (line.empty()) {
            return;
        }
        budget.take_header();
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            throw invalid_response(line);
        }
        std::string name = line.substr(0, colon);
        std::size_t start = line.find_first_not_of(": ", colon);
        std::string value = start == std::string::npos ? std::string() : line.substr(start);
        check(monitor.on_response_header(name, value));
        result.headers[name] = value;
    }
}

// Where the body's pieces go: into the response, or on to a sink that keeps only the running size here.
class body_target {
public:
    body_target(response &result, body_sink *sink) : result_(result), sink_(sink) {}

    // Adds the piece and tells the monitor.
    void add(monitor_type &monitor, const std::string &piece, std::uint32_t announced) {
        size_ += piece.size();
        if (sink_ == nullptr) {
            result_.body += piece;
        } else {
            sink_->write(piece.data(), piece.size());
        }
        check(monitor.on_response_body(sink_ == nullptr ? result_.body : piece, static_cast<std::uint32_t>(size_),
                                       static_cast<std::uint32_t>(piece.size()), announced));
    }
    std::uint64_t size() const { return size_; }

private:
    response &result_;
    body_sink *sink_;
    std::uint64_t size_ = 0;
};

std::string short_of_length(std::uint64_t size, std::uint32_t announced) {
    return "the body ended after " + std::to_string(size) + " of " + std::to_string(announced) + " announced bytes";
}

// A body that ends with the connection: only an orderly close ends it where no length was announced.
void read_until_close(transport::tcp::base &connection, monitor_type &monitor, body_target &body, bool has_length,
                      std::uint32_t announced) {
    std::string piece;
    for (;;) {
        if (has_length && body.size() == announced) {
            return; // everything announced has arrived
        }
        try {
            connection.read_available(piece);
        } catch (const connection_errors::connection_closed &) {
            break;
        } catch (const connection_errors::connection_failed &failure) {
            throw closed(transport_cause(failure));
        }
        body.add(monitor, piece, announced);
        if (has_length && body.size() > announced) {
            throw closed("more body bytes than the " + std::to_string(announced) + " announced");
        }
    }
    if (has_length && body.size() != announced) {
        throw closed(short_of_length(body.size(), announced));
    }
}

void read_chunks(transport::tcp::base &connection, monitor_type &monitor, body_target &body, std::uint32_t announced) {
    std::string line;
    std::string piece;
    for (;;) {
        do {
            read_bounded_line(connection, line, "chunk size line");
        } while (line.empty());
        std::uint64_t size = chunk_size(line);
        if (size == 0) {
            return; // trailer lines are not read
        }
        std::uint64_t taken = 0;
        while (taken < size) {
            connection.read_up_to(piece, static_cast<std::size_t>(std::min<std::uint64_t>(size - taken, chunkPiece)));
            taken += piece.size();
            body.add(monitor, piece, announced);
        }
    }
}

} // namespace

body_sink::~body_sink() = default;

std::string transport_cause(const quarto::exception &failure) {
    std::string kind = failure.category();
    kind.erase(0, kind.rfind('.') + 1);
    std::replace(kind.begin(), kind.end(), '_', ' ');
    return std::string(failure.message()) + ": " + kind;
}

void read_response(transport::tcp::base &connection, monitor_type &monitor, response &result, bool with_body,
                   body_sink *sink) {
    response answer;
    try {
        do {
            read_status_block(connection, monitor, answer);
        } while (answer.status == 100);
        if (with_body) {
            auto length = answer.headers.find("Content-Length");
            bool has_length = length != answer.headers.end();
            std::uint32_t announced =
                has_length ? static_cast<std::uint32_t>(quarto::text::parse_int32(length->second.c_str())) : 0;
            body_target body(answer, sink);
            auto coding = answer.headers.find("Transfer-Encoding");
            if (coding == answer.headers.end()) {
                read_until_close(connection, monitor, body, has_length, announced);
            } else {
                if (!quarto::text::iequals()(coding->second, "chunked")) {
                    throw invalid_response("unsupported transfer-encoding");
                }
                read_chunks(connection, monitor, body, announced);
            }
        }
    } catch (const connection_errors::connection_failed &failure) {
        throw closed(transport_cause(failure));
    }
    result = std::move(answer);
}

} // namespace quarto::internet::http
