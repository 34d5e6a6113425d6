// quarto::coding - the bit-group coder, its alphabets and decode tables, the escape coders, the decimal reader and
// the checksums.
//
// Decode tables are built at compile time from the alphabets, so a table and its alphabet cannot disagree. Bytes
// are read most significant bit first; the decoder's accumulator only ever needs its low 14 bits, so its
// wrap-around loses nothing.
#include "quarto/coding.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "quarto/exception.h"
#include "quarto/text.h"

namespace quarto::coding {

namespace {

// Turns bytes and 64-bit numbers into text symbols and back, with one bit-group coder shared by
// the hexadecimal, base64 and printable families. Each public function picks an alphabet or a
// compile-time table, a group width and a strictness, then hands over to translate. The forms that
// return a string mostly reserve room and call the appending form or the coder. Quoted-printable
// and URL escapes share one pair of helpers, and their decoding borrows the hexadecimal decoder
// for the two digits. The decimal reader and the two checksums stand apart from the coder.
constexpr char kHexAlphabet[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPrintableAlphabet[] = " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";

// Both markers are negative, so they cannot collide with a symbol value, which runs from 0 to 63
// at most.
constexpr std::int16_t kInvalid = -1;
constexpr std::int16_t kSkipped = -2;

constexpr unsigned kHexBits = 4;
constexpr unsigned kHexMask = 0x0F;
constexpr unsigned kSixBits = 6;
constexpr unsigned kSixBitMask = 0x3F;
constexpr std::size_t kBase64Group = 4;
// A 64-bit number at 4 bits a digit needs at most 16 digits.
constexpr std::size_t kHexDigitsOfNumber = 16;

using decode_table = std::array<std::int16_t, 256>;

constexpr decode_table table_of(const char *alphabet, std::size_t size) {
    decode_table table{};
    // The fill has to come first: a zero-initialised entry would read as the valid symbol 0.
    for (auto &entry : table) {
        entry = kInvalid;
    }
    for (std::size_t value = 0; value < size; ++value) {
        table[static_cast<unsigned char>(alphabet[value])] = static_cast<std::int16_t>(value);
    }
    return table;
}

constexpr decode_table hex_table() {
    decode_table table = table_of(kHexAlphabet, 16);
    for (int digit = 10; digit < 16; ++digit) {
        // The alphabet supplies only lower-case letters; this adds 'A' to 'F' with the values 10
        // to 15, so decoding takes either case.
        table['A' + digit - 10] = static_cast<std::int16_t>(digit);
    }
    return table;
}

constexpr decode_table base64_table() {
    decode_table table = table_of(kBase64Alphabet, 64);
    // Padding carries no bits. As a skipped entry rather than an invalid one, it passes even in
    // strict decoding.
    table['='] = kSkipped;
    return table;
}

constexpr decode_table printable_table() {
    decode_table table = table_of(kPrintableAlphabet, 64);
    table['`'] = 0;
    return table;
}

constexpr decode_table kHexTable = hex_table();
constexpr decode_table kBase64Table = base64_table();
constexpr decode_table kPrintableTable = printable_table();

[[noreturn]] void raise_invalid(char c) {
    throw translate::invalid_codeword(text::format("Invalid Codeword 0x%.2X", static_cast<unsigned char>(c)));
}

// The symbol value of c, or kSkipped for a character to pass over (strict decoding raises on an invalid one).
std::int16_t symbol_of(char c, const std::int16_t *table, bool strict) {
    std::int16_t value = table[static_cast<unsigned char>(c)];
    if (value == kInvalid) {
        if (strict) {
            raise_invalid(c);
        }
        // Lenient decoding folds an invalid character into the skipped case, so the decoders have
        // a single value to test for.
        return kSkipped;
    }
    return value;
}

// The number of symbols of bits bits that hold the bytes, for the new forms to reserve.
std::size_t symbols_for(std::size_t bytes, unsigned bits) {
    // Rounds up, so that a last incomplete group counts: 5 bytes at 6 bits give (40 + 5) / 6 = 7
    // symbols.
    return (bytes * 8 + bits - 1) / bits;
}

void pad_base64(std::string &out) {
    // Without this test a length that is already a multiple of 4 would gain four more '='. One
    // byte encoded into an empty string gives 2 symbols and so "==".
    if (out.size() % kBase64Group != 0) {
        out.append(kBase64Group - out.size() % kBase64Group, '=');
    }
}

// Quoted-printable and URL decoding: the escape and two hexadecimal digits give one byte.
void unescape(const std::string &text, std::string &out, char escape) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two characters must follow the escape. In "a%4" the '%' has only one after it, so it is
        // copied as it stands. The subtraction cannot wrap because i is below the size.
        if (text[i] == escape && text.size() - i > 2) {
            // Two digits of 4 bits fill exactly one byte, and the hexadecimal table skips nothing,
            // so this appends one byte or raises.
            translate::decode(text.substr(i + 1, 2), out, kHexTable.data(), kHexBits, true);
            i += 2;
        } else {
            out += text[i];
        }
    }
}

bool quoted_printable_escapes(unsigned char byte) {
    // '=' has to be escaped because the decoder would take a plain one for the start of an escape.
    // A space is not in the set and stays a space.
    return byte < 0x20 || byte >= 0x7F || byte == '=' || byte == '"' || byte == '?' || byte == '_';
}

void escape_byte(unsigned char byte, char escape, std::string &out) {
    out += escape;
    out += kUpperHex[byte >> 4];
    out += kUpperHex[byte & 0x0F];
}

} // namespace

void translate::encode(const std::string &bytes, std::string &out, const char *alphabet, unsigned bits, unsigned mask) {
    // With at most 24 bits a group, no more than 23 bits wait when a byte arrives, and 23 + 8 = 31
    // still fit the 32-bit accumulator. A zero width would never leave the inner loop.
    if (alphabet == nullptr || bits == 0 || bits > 24) {
        return;
    }
    std::uint32_t accumulator = 0;
    unsigned held = 0;
    for (char byte : bytes) {
        accumulator = (accumulator << 8) | static_cast<unsigned char>(byte);
        held += 8;
        // One byte can complete more than one group. At 6 bits, three bytes leave 2, 4 and 0 bits
        // waiting, and the third byte yields two symbols.
        while (held >= bits) {
            held -= bits;
            out += alphabet[(accumulator >> held) & mask];
        }
        accumulator &= (1u << held) - 1;
    }
    if (held > 0) {
        // For the single byte 0x4D at 6 bits, the loop emits 010011 (19, 'T' in base64) and keeps
        // 01. Shifted left by 4 this becomes 010000 (16, 'Q'), giving "TQ". Empty input holds no
        // bits and writes nothing.
        out += alphabet[(accumulator << (bits - held)) & mask];
    }
}

void translate::encode(const std::string &bytes, std::string &out, const char *alphabet, unsigned bits) {
    // Shifting a 32-bit one by 32 or more is undefined, hence the separate case; the called form
    // then refuses such a width. Six bits give the mask 0x3F.
    encode(bytes, out, alphabet, bits, bits >= 32 ? ~0u : (1u << bits) - 1);
}

void translate::encode_number(const std::uint64_t &value, std::string &out, const char *alphabet, unsigned bits,
                              unsigned mask) {
    // A width of 0 would leave rest unchanged and loop for ever; the upper limit keeps the shift
    // well below the 64 bits of rest.
    if (alphabet == nullptr || bits == 0 || bits > 32) {
        return;
    }
    std::string symbols;
    std::uint64_t rest = value;
    // The body runs before the test so that 0 still gives one symbol. Symbols appear lowest first:
    // 26 in hexadecimal collects 'a', then '1'.
    do {
        symbols += alphabet[rest & mask];
        rest >>= bits;
    } while (rest != 0);
    // The reverse iterators restore the reading order: with "xy" already in out, 26 in hexadecimal
    // gives "1axy".
    out.insert(out.begin(), symbols.rbegin(), symbols.rend());
}

void translate::decode(const std::string &text, std::string &out, const std::int16_t *table, unsigned bits,
                       bool strict) {
    std::uint32_t accumulator = 0;
    unsigned count = 0;
    for (char c : text) {
        std::int16_t value = symbol_of(c, table, strict);
        if (value == kSkipped) {
            // A skipped character adds no bits, so a group simply continues after it.
            continue;
        }
        accumulator = (accumulator << bits) + static_cast<std::uint32_t>(value);
        count += bits;
        // One test is enough for widths up to 8, since at most 7 bits wait and a symbol then
        // completes no more than one byte. For "TQ==", 19 * 64 + 16 = 1232 with 12 bits held;
        // shifting right by 4 gives 77, the byte 0x4D, and the last 4 bits are dropped.
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((accumulator >> count) & 0xFF);
        }
    }
}

std::string translate::decode(const std::string &text, const std::int16_t *table, unsigned bits, bool strict) {
    std::string out;
    out.reserve(bits * text.size() / 8);
    decode(text, out, table, bits, strict);
    return out;
}

void translate::decode_number(const std::string &text, std::uint64_t &value, const std::int16_t *table, unsigned bits,
                              bool strict) {
    for (char c : text) {
        std::int16_t symbol = symbol_of(c, table, strict);
        if (symbol != kSkipped) {
            // Earlier content moves up as the higher part: a value of 1 and the hexadecimal text
            // "0a" give 1, 16, then 266 (0x10a).
            value = (value << bits) + static_cast<std::uint64_t>(symbol);
        }
    }
}

std::string hex_encode(const std::string &bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    hex_encode(bytes, out);
    return out;
}

void hex_encode(const std::string &bytes, std::string &out) {
    translate::encode(bytes, out, kHexAlphabet, kHexBits, kHexMask);
}

std::string hex_encode(std::uint64_t value) {
    std::string out;
    out.reserve(kHexDigitsOfNumber);
    hex_encode(value, out);
    return out;
}

void hex_encode(std::uint64_t value, std::string &out) {
    translate::encode_number(value, out, kHexAlphabet, kHexBits, kHexMask);
}

// The hexadecimal table marks no character as skipped, so even a space or line break between
// digits raises here.
std::string hex_decode(const std::string &text) {
    return translate::decode(text, kHexTable.data(), kHexBits, true);
}

void hex_decode(const std::string &text, std::string &out, bool strict) {
    translate::decode(text, out, kHexTable.data(), kHexBits, strict);
}

void hex_to_number(const std::string &text, std::uint64_t &number) {
    // Lenient reading lets a prefix through: with number at 0, "0x1F" takes 0, passes over 'x' and
    // ends at 31.
    translate::decode_number(text, number, kHexTable.data(), kHexBits, false);
}

std::string base64_encode(const std::string &bytes, bool padding) {
    std::string out;
    // The extra group leaves room for the padding.
    out.reserve(symbols_for(bytes.size(), kSixBits) + kBase64Group);
    base64_encode(bytes, out, padding);
    return out;
}

void base64_encode(const std::string &bytes, std::string &out, bool padding) {
    translate::encode(bytes, out, kBase64Alphabet, kSixBits, kSixBitMask);
    if (padding) {
        pad_base64(out);
    }
}

std::string base64_encode(std::uint64_t value, bool padding) {
    std::string out;
    base64_encode(value, out, padding);
    return out;
}

void base64_encode(std::uint64_t value, std::string &out, bool padding) {
    // A number is grouped from its low end, bytes from their high end, so the results differ: the
    // number 77 is 1 * 64 + 13 and gives "BN", while the byte 77 gives "TQ". Text must be read
    // back by the decoder of the same kind.
    translate::encode_number(value, out, kBase64Alphabet, kSixBits, kSixBitMask);
    if (padding) {
        pad_base64(out);
    }
}

std::string base64_decode(const std::string &text, bool strict) {
    return translate::decode(text, kBase64Table.data(), kSixBits, strict);
}

void base64_decode(const std::string &text, std::string &out, bool strict) {
    translate::decode(text, out, kBase64Table.data(), kSixBits, strict);
}

void base64_decode(const std::string &text, std::uint64_t &value, bool strict) {
    translate::decode_number(text, value, kBase64Table.data(), kSixBits, strict);
}

std::string printable_encode(const std::string &bytes) {
    std::string out;
    out.reserve(symbols_for(bytes.size(), kSixBits));
    printable_encode(bytes, out);
    return out;
}

// Zero groups become spaces, so trimming spaces from the result loses data. No padding is added.
void printable_encode(const std::string &bytes, std::string &out) {
    translate::encode(bytes, out, kPrintableAlphabet, kSixBits, kSixBitMask);
}

std::string printable_encode(std::uint64_t value) {
    std::string out;
    printable_encode(value, out);
    return out;
}

void printable_encode(std::uint64_t value, std::string &out) {
    translate::encode_number(value, out, kPrintableAlphabet, kSixBits, kSixBitMask);
}

std::string printable_decode(const std::string &text, bool strict) {
    return translate::decode(text, kPrintableTable.data(), kSixBits, strict);
}

void printable_decode(const std::string &text, std::string &out, bool strict) {
    translate::decode(text, out, kPrintableTable.data(), kSixBits, strict);
}

void printable_decode(const std::string &text, std::uint64_t &value, bool strict) {
    translate::decode_number(text, value, kPrintableTable.data(), kSixBits, strict);
}

std::string quoted_printable_encode(const std::string &bytes) {
    std::string out;
    // This is only the lower bound; an escaped byte takes three characters and the string grows as
    // needed.
    out.reserve(bytes.size());
    quoted_printable_encode(bytes, out);
    return out;
}

void quoted_printable_encode(const std::string &bytes, std::string &out) {
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (quoted_printable_escapes(byte)) {
            escape_byte(byte, '=', out);
        } else {
            out += c;
        }
    }
}

std::string quoted_printable_decode(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    unescape(text, out, '=');
    return out;
}

void quoted_printable_decode(const std::string &text, std::string &out) {
    // Only the escape is interpreted: '_' is copied and does not become a space.
    unescape(text, out, '=');
}

std::string url_encode(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    url_encode(text, out);
    return out;
}

void url_encode(const std::string &text, std::string &out) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // The unsigned value matters, as isalnum is undefined for negative arguments other than
        // EOF. A space is not in the kept set and becomes "%20".
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_') {
            out += c;
        } else {
            escape_byte(byte, '%', out);
        }
    }
}

std::string url_decode(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    unescape(text, out, '%');
    return out;
}

void url_decode(const std::string &text, std::string &out) {
    unescape(text, out, '%');
}

std::int64_t decimal_to_number(const std::string &text, std::int64_t &value) {
    // Passing the C string means that a zero byte inside text ends the number.
    value = text::parse_int64(text.c_str());
    return value;
}

std::int64_t string_hash(const std::string &bytes, std::int64_t seed) {
    auto hash = static_cast<std::uint64_t>(seed);
    for (char c : bytes) {
        // The arithmetic is unsigned so that overflow wraps instead of being undefined. The signed
        // char step makes 0xFF count as -1 whether plain char is signed or not. From seed 0, "ab"
        // gives 97 * 13 + 98 = 1359; passing a result as the next seed continues the hash over
        // further bytes.
        hash = hash * 13 + static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<signed char>(c)));
    }
    return static_cast<std::int64_t>(hash);
}

std::int64_t byte_sum(const std::string &bytes, std::int64_t start) {
    auto sum = static_cast<std::uint64_t>(start);
    for (char c : bytes) {
        // Bytes from 0x80 lower the sum, as in string_hash, but order has no effect: "ab" and "ba"
        // both add 195.
        sum += static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<signed char>(c)));
    }
    return static_cast<std::int64_t>(sum);
}

} // namespace quarto::coding
