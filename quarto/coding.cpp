// quarto::coding - the bit-group encoder, hexadecimal encoding and reading, and URL component escapes.
//
// Bytes are read most significant bit first; the reader skips every byte that is not a hexadecimal digit. No
// operation fails but by allocation.
#include "quarto/coding.h"

#include <cctype>

namespace quarto::coding {

namespace {

constexpr char kHexAlphabet[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// -1: not a digit (skipped by the reader).
int hexValue(unsigned char c) {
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

} // namespace

void translate::encode(const std::string &bytes, std::string &out, const char *alphabet, unsigned bits, unsigned mask) {
    if (alphabet == nullptr || bits == 0 || bits > 24) {
        return;
    }
    std::uint32_t accumulator = 0;
    unsigned held = 0;
    for (char byte : bytes) {
        accumulator = (accumulator << 8) | static_cast<unsigned char>(byte);
        held += 8;
        while (held >= bits) {
            held -= bits;
            out += alphabet[(accumulator >> held) & mask];
        }
        accumulator &= (1u << held) - 1;
    }
    if (held > 0) {
        out += alphabet[(accumulator << (bits - held)) & mask];
    }
}

void translate::encode(const std::string &bytes, std::string &out, const char *alphabet, unsigned bits) {
    encode(bytes, out, alphabet, bits, bits >= 32 ? ~0u : (1u << bits) - 1);
}

std::string hex_encode(const std::string &bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    translate::encode(bytes, out, kHexAlphabet, 4, 0x0F);
    return out;
}

void hex_to_number(const std::string &text, std::uint64_t &number) {
    for (char c : text) {
        int value = hexValue(static_cast<unsigned char>(c));
        if (value >= 0) {
            number = number * 16 + static_cast<std::uint64_t>(value);
        }
    }
}

void url_encode(const std::string &text, std::string &out) {
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_') {
            out += c;
        } else {
            out += '%';
            out += kUpperHex[byte >> 4];
            out += kUpperHex[byte & 0x0F];
        }
    }
}

} // namespace quarto::coding
