// quarto::coding - hexadecimal encoding, reading a hexadecimal number out of a text, and URL component escapes.
//
// All are pure functions on byte strings. hex_to_number skips every byte that is not a hexadecimal digit and keeps
// the value modulo 2^64; nothing here reports an error of its own.
#pragma once

#include <cstdint>
#include <string>

namespace quarto::coding {

namespace translate {
// Appends one symbol per group of bits bits of the input (most significant bit first), alphabet[group & mask]; a
// last incomplete group is filled with zero bits on its low side.
void encode(const std::string &bytes, std::string &out, const char *alphabet, unsigned bits, unsigned mask);
// The same with the mask of all bits bits.
void encode(const std::string &bytes, std::string &out, const char *alphabet, unsigned bits);
} // namespace translate

// Two lower-case hexadecimal digits per byte, high half first.
std::string hex_encode(const std::string &bytes);
// Accumulates the hexadecimal digits of text (either case) onto number; every other byte is skipped.
void hex_to_number(const std::string &text, std::uint64_t &number);
// Letters, digits, '-', '.' and '_' unchanged; every other byte as '%' and two upper-case hexadecimal digits.
void url_encode(const std::string &text, std::string &out);

} // namespace quarto::coding
