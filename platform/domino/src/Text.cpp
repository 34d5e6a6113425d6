/* Text.cpp - UTF-8-safe buffer output, argument texts and little-endian packing for the Domino stand-in.
 *
 * Nothing here fails: lengths are clamped, null arguments read as empty text. */
#include "Text.h"

#include <cstring>

namespace standin {

WORD CopyOut(std::string_view text, char *buf, WORD len) {
    if (buf == nullptr || len == 0)
        return 0;
    size_t n = Utf8CutLength(text, static_cast<size_t>(len) - 1);
    // An empty view may carry a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (n > 0)
        std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
    return static_cast<WORD>(n);
}

std::string_view CText(const char *text, size_t limit) {
    if (text == nullptr)
        return {};
    return std::string_view(text, strnlen(text, limit));
}

std::string_view NameArg(const char *name, WORD len) {
    if (name == nullptr)
        return {};
    if (len == 0xFFFF)
        return CText(name);
    // An explicit length is taken as it stands, without a search for a NUL, so that many bytes
    // must be readable.
    return std::string_view(name, len);
}

void PutWord(std::string &out, WORD value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

void PutDword(std::string &out, DWORD value) {
    PutWord(out, static_cast<WORD>(value & 0xFFFF));
    PutWord(out, static_cast<WORD>(value >> 16));
}

WORD GetWord(std::string_view in, size_t at) {
    // A word that does not fit whole reads as 0, so GetDword over two bytes yields just the low
    // half.
    if (at + 2 > in.size())
        return 0;
    // The unsigned char casts keep a byte of 0x80 or more from sign-extending into the high byte.
    return static_cast<WORD>(static_cast<unsigned char>(in[at]) | (static_cast<unsigned char>(in[at + 1]) << 8));
}

DWORD GetDword(std::string_view in, size_t at) {
    return static_cast<DWORD>(GetWord(in, at)) | (static_cast<DWORD>(GetWord(in, at + 2)) << 16);
}

} // namespace standin
