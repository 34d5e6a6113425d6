/* EscapeControls.cpp - control characters and bytes that are not UTF-8 as visible escapes; see EscapeControls.h. */
#include "support/EscapeControls.h"

#include "support/Utf8.h"

namespace support {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr unsigned char kDelete = 0x7F;
constexpr unsigned char kC1Lead = 0xC2; // the lead byte of U+0080 to U+00BF
constexpr unsigned char kC1Last = 0x9F; // the second byte of U+009F, the last C1 character

void AppendHex(std::string &out, unsigned char byte) {
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0xF];
}

bool IsControl(unsigned char c) {
    return (c < 0x20 && c != '\t') || c == kDelete;
}

} // namespace

std::string EscapeControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // The plain text up to the next byte that may need an escape goes at once.
        size_t plain = i;
        while (plain < text.size() && static_cast<unsigned char>(text[plain]) < 0x80 &&
               !IsControl(static_cast<unsigned char>(text[plain])))
            ++plain;
        out.append(text.substr(i, plain - i));
        i = plain;
        if (i == text.size())
            break;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += "\\x";
            AppendHex(out, c);
            ++i;
            continue;
        }
        const size_t length = Utf8CharLength(text, i);
        if (length == 0) {
            out += "\\x";
            AppendHex(out, c);
            ++i;
        } else if (c == kC1Lead && static_cast<unsigned char>(text[i + 1]) <= kC1Last) {
            out += "\\u00";
            AppendHex(out, static_cast<unsigned char>(text[i + 1]));
            i += length;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

} // namespace support
