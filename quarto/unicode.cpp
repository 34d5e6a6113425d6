// quarto::unicode - the conversions over the platform's code-page service, and the identity page of its own.
//
// Each conversion sizes its buffer from the input alone (one unit per byte; the page's largest character size per
// unit) and calls the platform once. The platform's error number picks the exception, as the two directions
// report causes differently (an unknown page is invalid_codepage when decoding, unmappable_character when encoding).
#include "quarto/unicode.h"

#include <limits>
#include <vector>

#include "win/codepage.h"
#include "win/error.h"

#include "quarto/exception.h"

namespace quarto::unicode {

namespace {

// Both conversions deal with this page before their first platform call, so the number is never
// passed to the code-page service.
constexpr std::int32_t kIdentityPage = -1;

[[noreturn]] void raiseDecodeFailure(win::DWORD error) {
    switch (error) {
    case win::ERROR_INSUFFICIENT_BUFFER:
        throw out_of_memory("");
    case win::ERROR_INVALID_PARAMETER:
        throw invalid_codepage("");
    case win::ERROR_NO_UNICODE_TRANSLATION:
        throw unmappable_character("");
    default:
        throw generic("");
    }
}

// An invalid parameter reads as an unmappable character here because to_multibyte has already had
// the page accepted by GetCPInfo before it encodes.
[[noreturn]] void raiseEncodeFailure(win::DWORD error) {
    switch (error) {
    case win::ERROR_INSUFFICIENT_BUFFER:
        throw out_of_memory("");
    case win::ERROR_INVALID_PARAMETER:
        throw unmappable_character("");
    default:
        throw generic("");
    }
}

// Divides the limit instead of multiplying n, so the check itself cannot overflow. With a factor
// of 4 the largest n accepted is 2147483647 / 4 = 536870911. The factor must not be 0.
bool fitsInt(std::size_t n, std::size_t factor = 1) {
    return n <= static_cast<std::size_t>(std::numeric_limits<int>::max()) / factor;
}

} // namespace

// Steers both directions: for a page listed here to_wide passes no flags, and to_multibyte asks
// for no report of a used default character, so strict makes no difference to it.
bool accepts_default_char(std::int32_t code_page) {
    switch (code_page) {
    case 42:
    case 50221:
    case 50222:
    case 50225:
    case 50227:
    case 50229:
    case 52936:
    case 54936:
    case 57002:
    case 57003:
    case 57004:
    case 57005:
    case 57006:
    case 57007:
    case 57008:
    case 57009:
    case 57010:
    case 57011:
    case 65000:
    case 65001:
        return false;
    default:
        return true;
    }
}

std::wstring to_wide(const std::string &bytes, std::int32_t code_page) {
    if (bytes.empty()) {
        return {};
    }
    if (code_page == kIdentityPage) {
        std::wstring wide(bytes.size(), L'\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // The step through unsigned char keeps the value within 0 to 255. Where char is
            // signed, the byte 0xE9 would otherwise widen to a negative value instead of U+00E9.
            wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]));
        }
        return wide;
    }
    if (!fitsInt(bytes.size())) {
        throw out_of_memory("");
    }
    std::wstring wide(bytes.size(), L'\0');
    const win::DWORD flags = accepts_default_char(code_page) ? win::MB_ERR_INVALID_CHARS : 0;
    // The length is passed explicitly, so embedded zeros are converted and n counts no terminator.
    int n = win::MultiByteToWideChar(static_cast<win::UINT>(code_page), flags, bytes.data(),
                                     static_cast<int>(bytes.size()), wide.data(), static_cast<int>(wide.size()));
    // The input is not empty at this point, so 0 means failure. The error is read at once, as a
    // later platform call could overwrite it.
    if (n == 0) {
        raiseDecodeFailure(win::GetLastError());
    }
    // n can be smaller than the byte count: the two UTF-8 bytes C3 A9 become one unit.
    wide.resize(static_cast<std::size_t>(n));
    return wide;
}

std::string to_multibyte(const std::wstring &text, std::int32_t code_page, bool strict) {
    if (text.empty()) {
        return {};
    }
    if (code_page == kIdentityPage) {
        std::string bytes(text.size(), '\0');
        for (std::size_t i = 0; i < text.size(); ++i) {
            // The unsigned comparison also catches negative wchar_t values. U+20AC is 8364, so it
            // raises when strict and becomes a question mark otherwise.
            if (static_cast<std::uint32_t>(text[i]) > 255) {
                if (strict) {
                    throw unmappable_character("");
                }
                bytes[i] = '?';
            } else {
                bytes[i] = static_cast<char>(text[i]);
            }
        }
        return bytes;
    }
    win::CPINFO info{};
    if (!win::GetCPInfo(static_cast<win::UINT>(code_page), &info)) {
        throw invalid_codepage("");
    }
    // Never 0, because fitsInt divides by it. Three units at a maximum of 2 bytes each get a
    // buffer of 6 bytes.
    const std::size_t perUnit = info.MaxCharSize == 0 ? 1 : info.MaxCharSize;
    if (!fitsInt(text.size(), perUnit)) {
        throw out_of_memory("");
    }
    std::string bytes(perUnit * text.size(), '\0');
    win::BOOL usedDefault = FALSE;
    const bool reportDefault = strict && accepts_default_char(code_page);
    int n = win::WideCharToMultiByte(static_cast<win::UINT>(code_page), 0, text.data(), static_cast<int>(text.size()),
                                     bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                     reportDefault ? &usedDefault : nullptr);
    // Tested before n because a call that put in the default character can still succeed. The flag
    // stays FALSE when no report was requested.
    if (usedDefault) {
        throw unmappable_character("");
    }
    if (n == 0) {
        raiseEncodeFailure(win::GetLastError());
    }
    bytes.resize(static_cast<std::size_t>(n));
    return bytes;
}

std::string to_utf8(const std::string &ansi_bytes) {
    return to_multibyte(to_wide(ansi_bytes, 0), utf8_code_page);
}

std::u16string to_utf16(const std::wstring &text) {
    std::u16string units;
    units.reserve(text.size());
    for (wchar_t c : text) {
        // wchar_t is 32 bits here and holds the code point unchanged.
        // NOLINTNEXTLINE(bugprone-signed-char-misuse)
        auto code = static_cast<std::uint32_t>(c);
        if (code > 0xFFFF && code <= 0x10FFFF) {
            // For U+1F600 the remainder is 0xF600: its upper bits, 0x3D, give D83D and its low ten
            // bits, 0x200, give DE00.
            code -= 0x10000;
            units += static_cast<char16_t>(0xD800 + (code >> 10));
            units += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            units += static_cast<char16_t>(code);
        }
    }
    return units;
}

} // namespace quarto::unicode

// Equals the size of to_utf16's result for text whose values do not exceed U+10FFFF, without
// building the string.
std::size_t Utf16Length(const std::wstring &text) {
    std::size_t units = 0;
    for (wchar_t c : text) {
        units += static_cast<std::uint32_t>(c) > 0xFFFF ? 2 : 1;
    }
    return units;
}
