// coding_fuzz - feeds arbitrary text to every decoder of the coding module and to the HTTP path decoder.
//
// Lenient decoding never raises; strict decoding raises nothing but translate::invalid_codeword, and only for a
// text that holds a character outside the alphabet, which lenient decoding then skips. Every decoded byte string
// encodes and decodes back to itself, and the path decoder never makes a path longer. Anything else, and any read
// past the input, is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "quarto/coding.h"
#include "quarto/exception.h"
#include "quarto/http_client.h"

namespace {

using namespace quarto::coding;

void check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

// Runs the decoder strictly; a failure must be the typed one. Returns whether it succeeded.
template <class Decode> bool strict_succeeds(Decode decode) {
    try {
        decode();
        return true;
    } catch (const translate::invalid_codeword &) {
        return false;
    }
}

template <class Decode, class Encode> void round_trip(const std::string &text, Decode decode, Encode encode) {
    std::string lenient = decode(text, false);
    std::string strict;
    if (strict_succeeds([&] { strict = decode(text, true); })) {
        check(strict == lenient); // nothing was outside the alphabet, so nothing was skipped
    }
    check(decode(encode(lenient), true) == lenient);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);

    round_trip(
        text, [](const std::string &t, bool strict) { return base64_decode(t, strict); },
        [](const std::string &b) { return base64_encode(b, true); });
    round_trip(
        text, [](const std::string &t, bool strict) { return printable_decode(t, strict); },
        [](const std::string &b) { return printable_encode(b); });
    round_trip(
        text,
        [](const std::string &t, bool strict) {
            std::string out;
            hex_decode(t, out, strict);
            return out;
        },
        [](const std::string &b) { return hex_encode(b); });

    for (bool strict : {false, true}) {
        std::uint64_t value = 0;
        strict_succeeds([&] { base64_decode(text, value, strict); });
        strict_succeeds([&] { printable_decode(text, value, strict); });
    }
    std::string escaped;
    if (strict_succeeds([&] { escaped = quoted_printable_decode(text); })) {
        check(quoted_printable_decode(quoted_printable_encode(escaped)) == escaped);
    }
    if (strict_succeeds([&] { escaped = url_decode(text); })) {
        check(url_decode(url_encode(escaped)) == escaped);
    }
    check(quarto::internet::http::decode_path(text).size() <= text.size());
    return 0;
}
