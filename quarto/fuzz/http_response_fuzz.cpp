// http_response_fuzz - feeds arbitrary bytes to the HTTP response reader, as the answer of a server.
//
// The first input byte picks how the bytes are cut into receives and whether the connection ends by a close or a
// reset; the reader then runs exactly as the client runs it. Any quarto exception is an accepted outcome; a crash,
// a leak or an unbounded allocation is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quarto/exception.h"
#include "quarto/http_monitor.h"
#include "quarto/http_response.h"
#include "quarto/http_response_reader.h"
#include "quarto/tests/memory_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    std::size_t piece = (data[0] & 0x3F) + 1;
    bool reset = (data[0] & 0x40) != 0;
    bool with_body = (data[0] & 0x80) == 0;
    std::string answer(reinterpret_cast<const char *>(data + 1), size - 1);
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < answer.size(); at += piece) {
        pieces.push_back(answer.substr(at, piece));
    }
    quarto_test::memory_transport connection(pieces, reset);
    quarto::internet::http::monitor_type monitor;
    quarto::internet::http::response response;
    try {
        quarto::internet::http::read_response(connection, monitor, response, with_body);
        if (response.body.size() > answer.size()) {
            __builtin_trap(); // a body is never longer than what arrived
        }
    } catch (const quarto::exception &) {
        // a typed refusal of a bad answer
    }
    return 0;
}
