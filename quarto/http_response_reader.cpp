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

void read_nonempty_line(transport::tcp::base &connection, std::string &line) {
    do {
        connection.read_line(line);
    } while (line.empty());
}

void read_status_block(transport::tcp::base &connection, monitor_type &monitor, response &result) {
    std::string line;
    read_nonempty_line(connection, line);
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
        connection.read_line(line);
        if (line.empty()) {
            return;
        }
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

// A body that ends with the connection: only an orderly close ends it where no length was announced.
void read_until_close(transport::tcp::base &connection, monitor_type &monitor, response &result, bool has_length,
                      std::uint32_t announced) {
    std::string piece;
    for (;;) {
        if (has_length && result.body.size() == announced) {
            return; // everything announced has arrived
        }
        try {
            connection.read_available(piece);
        } catch (const connection_errors::connection_closed &) {
            break;
        } catch (const connection_errors::connection_failed &) {
            throw closed("");
        }
        result.body += piece;
        check(monitor.on_response_body(result.body, static_cast<std::uint32_t>(result.body.size()),
                                       static_cast<std::uint32_t>(piece.size()), announced));
        if (has_length && result.body.size() > announced) {
            throw closed("");
        }
    }
    if (has_length && result.body.size() != announced) {
        throw closed("");
    }
}

void read_chunks(transport::tcp::base &connection, monitor_type &monitor, response &result, std::uint32_t announced) {
    std::string line;
    std::string piece;
    for (;;) {
        read_nonempty_line(connection, line);
        std::uint64_t size = chunk_size(line);
        if (size == 0) {
            return; // trailer lines are not read
        }
        std::uint64_t taken = 0;
        while (taken < size) {
            connection.read_up_to(piece, static_cast<std::size_t>(std::min<std::uint64_t>(size - taken, chunkPiece)));
            taken += piece.size();
            result.body += piece;
            check(monitor.on_response_body(result.body, static_cast<std::uint32_t>(result.body.size()),
                                           static_cast<std::uint32_t>(piece.size()), announced));
        }
    }
}

} // namespace

void read_response(transport::tcp::base &connection, monitor_type &monitor, response &result, bool with_body) {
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
            auto coding = answer.headers.find("Transfer-Encoding");
            if (coding == answer.headers.end()) {
                read_until_close(connection, monitor, answer, has_length, announced);
            } else {
                if (!quarto::text::iequals()(coding->second, "chunked")) {
                    throw invalid_response("unsupported transfer-encoding");
                }
                read_chunks(connection, monitor, answer, announced);
            }
        }
    } catch (const connection_errors::connection_failed &) {
        throw closed("");
    }
    result = std::move(answer);
}

} // namespace quarto::internet::http
