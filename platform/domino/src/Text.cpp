/* Text.cpp - ASCII case folding, UTF-8-safe buffer output and little-endian packing for the stand-in.
 *
 * Nothing here fails: lengths are clamped, null arguments read as empty text. */
#include "Text.h"

#include <cstring>

namespace standin {

namespace {
char LowerChar(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
} // namespace

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        c = LowerChar(c);
    return out;
}

bool AsciiEqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerChar(a[i]) != LowerChar(b[i]))
            return false;
    return true;
}

bool AsciiContainsNoCase(std::string_view haystack, std::string_view needle) {
    if (needle.empty())
        return true;
    if (needle.size() > haystack.size())
        return false;
    for (size_t i = 0; i + needle.size() <= haystack.size(); ++i)
        if (AsciiEqualNoCase(haystack.substr(i, needle.size()), needle))
            return true;
    return false;
}

std::vector<std::string_view> Split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos)
            break;
        start = at + separator.size();
    }
    return parts;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

size_t Utf8CutLength(std::string_view text, size_t limit) {
    if (text.size() <= limit)
        return text.size();
    size_t n = limit;
    // Back off while the byte after the cut continues a character that starts before it.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

WORD CopyOut(std::string_view text, char *buf, WORD len) {
    if (buf == nullptr || len == 0)
        return 0;
    size_t n = Utf8CutLength(text, static_cast<size_t>(len) - 1);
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
    if (at + 2 > in.size())
        return 0;
    return static_cast<WORD>(static_cast<unsigned char>(in[at]) | (static_cast<unsigned char>(in[at + 1]) << 8));
}

DWORD GetDword(std::string_view in, size_t at) {
    return static_cast<DWORD>(GetWord(in, at)) | (static_cast<DWORD>(GetWord(in, at + 2)) << 16);
}

} // namespace standin
