// quarto::coding - byte strings to text and back: hexadecimal, base64, a printable 64-character alphabet,
// quoted-printable and URL escapes, the same alphabets for 64-bit numbers, a decimal reader and two checksums.
//
// Every alphabet coder is the one bit-group coder translate, driven by an alphabet (encoding) or a 256-entry decode
// table (decoding) and a group width. "into" forms append to the caller's string (numbers: write in front of it),
// the other forms return a new string. Decoders take a strict flag: lenient decoding skips characters outside the
// alphabet, strict decoding raises translate::invalid_codeword "Invalid Codeword 0x%.2X" (output already appended
// to an "into" target stays). Bits left over at the end of a text are dropped without error. Nothing else fails but
// allocation; no call keeps state.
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
// Writes the number's symbols, most significant first and without leading zero symbols (0 gives alphabet[0]), in
// front of what out holds.
void encode_number(const std::uint64_t &value, std::string &out, const char *alphabet, unsigned bits, unsigned mask);

// table: 256 entries by byte value; a symbol value, -1 for a character outside the alphabet, -2 for one skipped.
void decode(const std::string &text, std::string &out, const std::int16_t *table, unsigned bits, bool strict);
std::string decode(const std::string &text, const std::int16_t *table, unsigned bits, bool strict);
// Shifts the symbols into value, which is not cleared first; bits shifted out of the top are lost.
void decode_number(const std::string &text, std::uint64_t &value, const std::int16_t *table, unsigned bits,
                   bool strict);
} // namespace translate

// Two lower-case hexadecimal digits per byte, high half first; numbers without leading zeros.
std::string hex_encode(const std::string &bytes);
void hex_encode(const std::string &bytes, std::string &out);
std::string hex_encode(std::uint64_t value);
void hex_encode(std::uint64_t value, std::string &out);
// The new form is always strict. An odd last digit is dropped.
std::string hex_decode(const std::string &text);
void hex_decode(const std::string &text, std::string &out, bool strict);
// Accumulates the hexadecimal digits of text (either case) onto number; every other byte is skipped.
void hex_to_number(const std::string &text, std::uint64_t &number);

// The standard alphabet of RFC 4648. With padding, "=" is appended until the whole output string's length is a
// multiple of 4. Decoding skips every "=".
std::string base64_encode(const std::string &bytes, bool padding);
void base64_encode(const std::string &bytes, std::string &out, bool padding);
std::string base64_encode(std::uint64_t value, bool padding);
void base64_encode(std::uint64_t value, std::string &out, bool padding);
std::string base64_decode(const std::string &text, bool strict);
void base64_decode(const std::string &text, std::string &out, bool strict);
void base64_decode(const std::string &text, std::uint64_t &value, bool strict);

// The 64 characters from space to '_' (value v is the character 0x20 + v); the grave accent also reads as 0.
std::string printable_encode(const std::string &bytes);
void printable_encode(const std::string &bytes, std::string &out);
std::string printable_encode(std::uint64_t value);
void printable_encode(std::uint64_t value, std::string &out);
std::string printable_decode(const std::string &text, bool strict);
void printable_decode(const std::string &text, std::string &out, bool strict);
void printable_decode(const std::string &text, std::uint64_t &value, bool strict);

// Control bytes, bytes from 0x7F, '=', '"', '?' and '_' as "=" and two upper-case hexadecimal digits; no line is
// ever broken.
std::string quoted_printable_encode(const std::string &bytes);
void quoted_printable_encode(const std::string &bytes, std::string &out);
// "=" and two hexadecimal digits of either case to the byte; an "=" among the last two characters stays. Strict: an
// escape of non-digits raises, soft line breaks included.
std::string quoted_printable_decode(const std::string &text);
void quoted_printable_decode(const std::string &text, std::string &out);

// Letters, digits, '-', '.' and '_' unchanged; every other byte as '%' and two upper-case hexadecimal digits.
std::string url_encode(const std::string &text);
void url_encode(const std::string &text, std::string &out);
// As quoted_printable_decode with '%' as the escape; '+' stays '+'.
std::string url_decode(const std::string &text);
void url_decode(const std::string &text, std::string &out);

// Leading white space, one optional sign, decimal digits up to the first other character (none: 0), held to the
// signed 64-bit range; stored into value and returned.
std::int64_t decimal_to_number(const std::string &text, std::int64_t &value);

// h = seed, then h = h * 13 + b for each byte b taken as signed; 64-bit with wrap-around.
std::int64_t string_hash(const std::string &bytes, std::int64_t seed);
// s = start, then s = s + b for each byte b taken as signed; 64-bit with wrap-around.
std::int64_t byte_sum(const std::string &bytes, std::int64_t start);

} // namespace quarto::coding
