/* Utf8.cpp - one code point to its UTF-8 bytes, the cut at a character boundary and the conversions between UTF-16
 * and UTF-8; see Utf8.h. */
#include "support/Utf8.h"

namespace support {

// The value of c picks the length and is not otherwise checked: a surrogate becomes three bytes,
// which Utf16ToUtf8 relies on for unpaired units.
void AppendUtf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // U+00E9: 0xE9 >> 6 is 3, giving C3; the low six bits are 0x29, giving A9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Returns 0 when no valid character starts at the offset. The lead byte is read before any size
// test, so at must be below text.size().
std::size_t Utf8CharLength(std::string_view text, std::size_t at) {
    constexpr unsigned char kContinuationFirst = 0x80;
    constexpr unsigned char kContinuationLast = 0xBF;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    // The bytes that follow the lead, and the range of the first of them: the narrower ranges exclude overlong
    // forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    std::size_t follow = 0;
    unsigned char low = kContinuationFirst;
    unsigned char high = kContinuationLast;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        follow = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        follow = 2;
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        follow = 3;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    } else {
        return 0;
    }
    // The size test comes first, so the second byte is read only if it exists. For E2 82 alone, 2
    // <= 2 gives 0.
    if (text.size() - at <= follow || byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = at + 2; i <= at + follow; ++i)
        if (byte(i) < kContinuationFirst || byte(i) > kContinuationLast)
            return 0;
    return follow + 1;
}

// Both limit and result are byte counts. With "a" and E2 82 AC, limit 2 finds the continuation 82
// at index 2 and backs off to 1, before E2.
std::size_t Utf8CutLength(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return text.size();
    std::size_t n = limit;
    // Back off while the byte after the cut continues a character that starts before it.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

namespace {

constexpr char32_t kHighSurrogateFirst = 0xD800;
constexpr char32_t kHighSurrogateLast = 0xDBFF;
constexpr char32_t kLowSurrogateFirst = 0xDC00;
constexpr char32_t kLowSurrogateLast = 0xDFFF;
constexpr char32_t kFirstSupplementary = 0x10000;

} // namespace

std::string Utf16ToUtf8(const char16_t *text, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        char32_t c = text[i];
        // The length test guards the look at the next unit, and ++i then consumes it. D83D DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600; an unpaired surrogate passes through
        // unchanged.
        if (c >= kHighSurrogateFirst && c <= kHighSurrogateLast && i + 1 < length &&
            text[i + 1] >= kLowSurrogateFirst && text[i + 1] <= kLowSurrogateLast)
            c = kFirstSupplementary + ((c - kHighSurrogateFirst) << 10) + (text[++i] - kLowSurrogateFirst);
        AppendUtf8(out, c);
    }
    return out;
}

// Never fails: a byte that starts no complete sequence becomes one unit of the same value.
// Three-byte surrogates are accepted, so lone ones from Utf16ToUtf8 convert back.
std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        const std::size_t extra = (b >= 0xF0 && b < 0xF8)   ? 3
                                  : (b >= 0xE0 && b < 0xF0) ? 2
                                  : (b >= 0xC0 && b < 0xE0) ? 1
                                                            : 0;
        char32_t c = b;
        bool valid = b < 0x80 || (extra > 0 && i + extra < text.size());
        if (valid && extra > 0) {
            // Keeps the lead's payload bits: the mask is 0x1F, 0x0F or 0x07 for one, two or three
            // further bytes.
            c = b & (0x3Fu >> extra);
            for (std::size_t k = 1; k <= extra && valid; ++k) {
                const unsigned char cont = static_cast<unsigned char>(text[i + k]);
                valid = (cont & 0xC0) == 0x80;
                c = (c << 6) | (cont & 0x3F);
            }
        }
        if (!valid) {
            // Only this byte is consumed, so those after it are tried again as possible leads.
            out += static_cast<char16_t>(b);
            ++i;
            continue;
        }
        i += extra + 1;
        if (c >= kFirstSupplementary) {
            // U+1F600 leaves 0xF600: the top bits 0x3D give D83D, the low ten bits 0x200 give
            // DE00.
            c -= kFirstSupplementary;
            out += static_cast<char16_t>(kHighSurrogateFirst + (c >> 10));
            out += static_cast<char16_t>(kLowSurrogateFirst + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

} // namespace support
