// TextEncoding - UTF-8 and UTF-16 to and from wide text (see TextEncoding.h).
#include "common/TextEncoding.h"

#include <cstdint>
#include <cstring>

#include "quarto/unicode.h"

namespace {

// A UTF-8 sequence has at most three continuation bytes.
constexpr std::size_t kMaxContinuations = 3;

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the sequence that a lead byte announces (2 to 4); 0 for a byte that leads no sequence of several bytes.
std::size_t AnnouncedLength(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// Length of the valid UTF-8 sequence starting at text[0] (1 to 4), or 0 when the bytes there do not form one.
std::size_t SequenceLength(const unsigned char *text, std::size_t available, char32_t &codePoint) {
    const unsigned char lead = text[0];
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    const std::size_t length = AnnouncedLength(lead);
    if (length == 0)
        return 0;
    codePoint = lead & (0x7F >> length); // the lead's own bits: 5, 4 or 3
    // The range of the second byte, which excludes overlong forms, surrogates and values above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead == 0xE0)
        low = 0xA0;
    else if (lead == 0xED)
        high = 0x9F;
    else if (lead == 0xF0)
        low = 0x90;
    else if (lead == 0xF4)
        high = 0x8F;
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

void AppendUtf8(std::string &out, wchar_t character) {
    // wchar_t is 32 bits here and holds the code point unchanged.
    // NOLINTNEXTLINE(bugprone-signed-char-misuse)
    auto code = static_cast<std::uint32_t>(character);
    if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
        code = 0xFFFD;
    }
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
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

std::string WideToNarrow(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t character : text) {
        AppendUtf8(out, character);
    }
    return out;
}

std::size_t Utf8CompleteLength(std::string_view text) {
    std::size_t start = text.size();
    std::size_t continuations = 0;
    while (start > 0 && continuations < kMaxContinuations &&
           IsContinuation(static_cast<unsigned char>(text[start - 1]))) {
        --start;
        ++continuations;
    }
    if (start == 0)
        return text.size();
    const std::size_t announced = AnnouncedLength(static_cast<unsigned char>(text[start - 1]));
    return announced > continuations + 1 ? start - 1 : text.size();
}

std::size_t Utf8CutLength(std::string_view text, std::size_t limit) {
    return text.size() <= limit ? text.size() : Utf8CompleteLength(text.substr(0, limit));
}

// The support library's conversion, which the variant's UTF-16 length uses too.
std::u16string WideToUtf16(const std::wstring &text) {
    return quarto::unicode::to_utf16(text);
}

std::wstring Utf16ToWide(const std::u16string &text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            out += static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else {
            out += static_cast<wchar_t>(c);
        }
    }
    return out;
}
