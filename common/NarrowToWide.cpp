// NarrowToWide - UTF-8 decoding that widens every invalid byte to the code point of its own value.
#include "common/NarrowToWide.h"

#include <cstring>

namespace {

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Length of the valid UTF-8 sequence starting at text[0] (1 to 4), or 0 when the bytes there do not form one.
std::size_t SequenceLength(const unsigned char *text, std::size_t available, char32_t &codePoint) {
    const unsigned char lead = text[0];
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80; // range of the second byte, which excludes overlong forms, surrogates and > U+10FFFF
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (available < length)
        return 0;
    if (text[1] < low || text[1] > high)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if (!IsContinuation(text[i]))
            return 0;
        codePoint = (codePoint << 6) | (text[i] & 0x3F);
    }
    return length;
}

std::wstring Decode(const char *text, std::size_t length) {
    std::wstring result;
    result.reserve(length);
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    std::size_t position = 0;
    while (position < length) {
        char32_t codePoint = 0;
        const std::size_t used = SequenceLength(bytes + position, length - position, codePoint);
        if (used == 0) {
            result.push_back(static_cast<wchar_t>(bytes[position]));
            ++position;
        } else {
            result.push_back(static_cast<wchar_t>(codePoint));
            position += used;
        }
    }
    return result;
}

} // namespace

void NarrowToWide(const char *text, std::wstring &output) {
    if (text == nullptr) {
        output.clear();
        return;
    }
    output = Decode(text, std::strlen(text));
}

std::wstring NarrowToWide(const std::string &text) {
    return Decode(text.data(), text.size());
}
