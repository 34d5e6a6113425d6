// Code-page conversions: UTF-8 and Windows-1252 by own code, every other known page through glibc iconv.
//
// Each call converts into a local buffer first and copies it out only when it fits, so a failed call writes
// nothing. Lenient decoding turns each invalid byte into U+FFFD; strict decoding (MB_ERR_INVALID_CHARS) fails with
// 1113. Encoding has no best-fit tables: a character without a code in the page becomes the default character.
#include "win/codepage.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <string>

#include "support/Utf8.h"
#include "win/error.h"

namespace win {

namespace {

// Stands in for input that cannot be represented: invalid bytes when decoding leniently, and
// surrogates or values above U+10FFFF when encoding to UTF-8.
constexpr wchar_t kReplacement = 0xFFFD;
// Only MB_ERR_INVALID_CHARS changes the result. The other three bits are accepted so that callers
// passing them don't fail, and are then ignored.
constexpr DWORD kDecodeFlagsAllowed = MB_ERR_INVALID_CHARS | 0x1 | 0x2 | 0x4; // precomposed, composite, glyph chars

// One row per page. The converters choose their route by page number and iconvName; maxCharSize is
// only reported by GetCPInfo and sizes no buffer here.
struct PageInfo {
    UINT page;
    const char *iconvName; // null: converted by own code
    UINT maxCharSize;
};

// Pages this layer knows. Single-byte pages unless a size says otherwise.
constexpr PageInfo kPages[] = {
    {37, "IBM037", 1},          {437, "IBM437", 1},         {500, "IBM500", 1},
    {708, "ASMO-708", 1},       {737, "CP737", 1},          {775, "CP775", 1},
    {850, "CP850", 1},          {852, "CP852", 1},          {855, "CP855", 1},
    {857, "CP857", 1},          {858, "CP858", 1},          {860, "CP860", 1},
    {861, "CP861", 1},          {862, "CP862", 1},          {863, "CP863", 1},
    {864, "CP864", 1},          {865, "CP865", 1},          {866, "CP866", 1},
    {869, "CP869", 1},          {870, "IBM870", 1},         {874, "CP874", 1},
    {875, "IBM875", 1},         {932, "CP932", 2},          {936, "CP936", 2},
    {949, "CP949", 2},          {950, "CP950", 2},          {1026, "IBM1026", 1},
    {1047, "IBM1047", 1},       {1140, "IBM1140", 1},       {1141, "IBM1141", 1},
    {1142, "IBM1142", 1},       {1143, "IBM1143", 1},       {1144, "IBM1144", 1},
    {1145, "IBM1145", 1},       {1146, "IBM1146", 1},       {1147, "IBM1147", 1},
    {1148, "IBM1148", 1},       {1149, "IBM1149", 1},       {1200, "UTF-16LE", 4},
    {1201, "UTF-16BE", 4},      {1250, "CP1250", 1},        {1251, "CP1251", 1},
    {1252, nullptr, 1},         {1253, "CP1253", 1},        {1254, "CP1254", 1},
    {1255, "CP1255", 1},        {1256, "CP1256", 1},        {1257, "CP1257", 1},
    {1258, "CP1258", 1},        {1361, "JOHAB", 2},         {10000, "MACINTOSH", 1},
    {10007, "MAC-CYRILLIC", 1}, {10017, "MACUKRAINIAN", 1}, {10029, "MAC-CENTRALEUROPE", 1},
    {10079, "MAC-IS", 1},       {12000, "UTF-32LE", 4},     {12001, "UTF-32BE", 4},
    {20127, "ASCII", 1},        {20273, "IBM273", 1},       {20277, "IBM277", 1},
    {20278, "IBM278", 1},       {20280, "IBM280", 1},       {20284, "IBM284", 1},
    {20285, "IBM285", 1},       {20290, "IBM290", 1},       {20297, "IBM297", 1},
    {20420, "IBM420", 1},       {20423, "IBM423", 1},       {20424, "IBM424", 1},
    {20866, "KOI8-R", 1},       {20871, "IBM871", 1},       {20880, "IBM880", 1},
    {20905, "IBM905", 1},       {20932, "EUC-JP", 3},       {21025, "IBM1025", 1},
    {21866, "KOI8-U", 1},       {28591, "ISO-8859-1", 1},   {28592, "ISO-8859-2", 1},
    {28593, "ISO-8859-3", 1},   {28594, "ISO-8859-4", 1},   {28595, "ISO-8859-5", 1},
    {28596, "ISO-8859-6", 1},   {28597, "ISO-8859-7", 1},   {28598, "ISO-8859-8", 1},
    {28599, "ISO-8859-9", 1},   {28603, "ISO-8859-13", 1},  {28605, "ISO-8859-15", 1},
    {38598, "ISO-8859-8", 1},   {50220, "ISO-2022-JP", 8},  {50221, "ISO-2022-JP", 8},
    {50222, "ISO-2022-JP", 8},  {50225, "ISO-2022-KR", 8},  {51932, "EUC-JP", 3},
    {51936, "EUC-CN", 2},       {51949, "EUC-KR", 2},       {54936, "GB18030", 4},
    {65000, "UTF-7", 5},        {65001, nullptr, 4},
};

// Pages that take no flags and no used-default flag: the stateful, Indic and Unicode transformation pages.
bool takesNoFlags(UINT page) {
    // Callers pass the page number from the table row, not the caller's argument, so CP_ACP has
    // already been resolved. With PLATWIN_ACP=65001, a CP_ACP call therefore follows the UTF-8
    // flag rules.
    return page == 42 || (page >= 50220 && page <= 50229) || page == 52936 || page == 54936 ||
           (page >= 57002 && page <= 57011) || page == CP_UTF7 || page == CP_UTF8;
}

// Resolves CP_ACP from the environment at each lookup, so nothing is cached. The value counts only
// if the whole text is a decimal number from 1 to 65535: "1251" is taken, while "1251x", "0" and
// "70000" fall back to 1252.
UINT ansiPage() {
    const char *named = std::getenv("PLATWIN_ACP");
    if (named != nullptr && *named != '\0') {
        char *end = nullptr;
        unsigned long value = std::strtoul(named, &end, 10);
        if (end != nullptr && *end == '\0' && value > 0 && value < 65536) {
            return static_cast<UINT>(value);
        }
    }
    return 1252;
}

// Returns a pointer into the static table, so the result needs no release and stays valid. A
// number without a row gives null, even when it came from PLATWIN_ACP, and callers turn that into
// ERROR_INVALID_PARAMETER.
const PageInfo *findPage(UINT page) {
    if (page == CP_ACP) {
        page = ansiPage();
    }
    for (const PageInfo &info : kPages) {
        if (info.page == page) {
            return &info;
        }
    }
    return nullptr;
}

// Windows-1252 code points of the bytes 0x80 to 0x9F; the five bytes without a character keep their own value.
constexpr wchar_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                     0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Cannot fail, since each of the 256 byte values has a result: 0x80 gives U+20AC from the table,
// 0x81 gives U+0081, and 0xE9 stays U+00E9. Strict decoding therefore makes no difference for this
// page.
void decode1252(const unsigned char *src, std::size_t n, std::wstring &out) {
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char b = src[i];
        out += (b >= 0x80 && b <= 0x9F) ? kCp1252High[b - 0x80] : static_cast<wchar_t>(b);
    }
}

void encode1252(const wchar_t *src, std::size_t n, std::string &out, char defaultChar, bool &usedDefault) {
    for (std::size_t i = 0; i < n; ++i) {
        wchar_t c = src[i];
        // Outside 0x80 to 0x9F, the page's byte equals the code point, so no search is needed.
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out += static_cast<char>(c);
            continue;
        }
        // Reverse lookup in the decoding table, where the index gives the byte: U+0192 sits at
        // index 3 and becomes 0x83. U+0081 is found at index 1 and so survives a round trip, while
        // U+0085 is not in the table and becomes the default character.
        int found = -1;
        for (int k = 0; k < 32; ++k) {
            if (kCp1252High[k] == c) {
                found = k;
                break;
            }
        }
        if (found >= 0) {
            out += static_cast<char>(0x80 + found);
        } else {
            out += defaultChar;
            usedDefault = true;
        }
    }
}

// Length of the valid UTF-8 sequence at src (at most n bytes), or 0 when the bytes there do not start one.
std::size_t utf8Sequence(const unsigned char *src, std::size_t n, char32_t &cp) {
    // Reads src[0] without checking n, so the caller must offer at least one byte. On a result of
    // 0, cp may hold a partial value and must be ignored.
    unsigned char b = src[0];
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    std::size_t len;
    char32_t min;
    // The lead byte fixes the length, the smallest code point allowed for that length and the
    // first payload bits. C0 and C1 are left out because they could only start overlong forms of
    // ASCII, and F5 and above would exceed U+10FFFF.
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2, min = 0x80, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3, min = 0x800, cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4, min = 0x10000, cp = b & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input is invalid; this check also keeps the loop below
    // from reading past it.
    if (n < len) {
        return 0;
    }
    for (std::size_t i = 1; i < len; ++i) {
        if ((src[i] & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits. For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (src[i] & 0x3F);
    }
    // Rejects what the lead byte alone can't: overlong forms such as E0 80 80, surrogates such as
    // ED A0 80 (U+D800), and F4 90 80 80, which would be 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

bool decodeUtf8(const unsigned char *src, std::size_t n, bool strict, std::wstring &out) {
    std::size_t i = 0;
    while (i < n) {
        char32_t cp = 0;
        std::size_t len = utf8Sequence(src + i, n - i, cp);
        if (len == 0) {
            // Strict decoding stops at the first bad byte. The text decoded so far stays in out,
            // so the caller has to discard it.
            if (strict) {
                return false;
            }
            out += kReplacement;
            // Moves on by one byte only, so that a valid character right after a broken sequence
            // is not swallowed: E2 82 41 gives U+FFFD, U+FFFD, 'A'.
            ++i;
            continue;
        }
        // One wchar_t holds the whole code point, as wchar_t has 32 bits with glibc; no surrogate
        // pairs are produced.
        out += static_cast<wchar_t>(cp);
        i += len;
    }
    return true;
}

void encodeUtf8(const wchar_t *src, std::size_t n, std::string &out) {
    for (std::size_t i = 0; i < n; ++i) {
        char32_t c = static_cast<char32_t>(src[i]);
        // Surrogates are not joined into pairs: each one becomes its own U+FFFD, because a wchar_t
        // here is a full code point.
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            c = kReplacement;
        }
        support::AppendUtf8(out, c);
    }
}

// Owns one conversion descriptor and closes it on every way out of the calling function. Copying
// is deleted because two owners would close the same descriptor twice.
class Iconv {
public:
    Iconv(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) {
            iconv_close(cd_);
        }
    }
    Iconv(const Iconv &) = delete;
    Iconv &operator=(const Iconv &) = delete;
    // iconv_open reports failure as (iconv_t)-1, not null. Check this before using get().
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// Keeps bad input apart from other iconv errors, because decoding reports them under different
// error codes.
enum class Outcome { ok, invalid, failed };

// One iconv run over the whole input into out. onInvalid(in, left) handles an invalid or incomplete input
// sequence: it returns the number of input bytes to skip (after writing a substitute), or 0 to fail.
template <class OnInvalid>
Outcome runIconv(iconv_t cd, const char *src, std::size_t n, std::string &out, OnInvalid onInvalid) {
    // iconv takes a non-const pointer but only advances it; the input bytes are not written.
    char *in = const_cast<char *>(src);
    std::size_t left = n;
    char buffer[4096];
    for (;;) {
        char *o = buffer;
        std::size_t room = sizeof buffer;
        // With no input left, for instance after a substitute replaced the last sequence, the
        // null-input form is used, which only brings the shift state back to its start.
        std::size_t r = (left > 0) ? iconv(cd, &in, &left, &o, &room) : iconv(cd, nullptr, nullptr, &o, &room);
        // Saved at once, because append may allocate memory and change errno.
        int error = errno;
        // Output produced before an error is kept. It must be appended before onInvalid runs, or
        // the substitute would land ahead of the characters preceding it.
        out.append(buffer, static_cast<std::size_t>(o - buffer));
        if (r != static_cast<std::size_t>(-1)) {
            if (left == 0) {
                // Flush the shift state once the input is through (stateful encodings end in their initial state).
                o = buffer;
                // The flush gets the whole buffer again. For ISO-2022-JP text ending in kanji, it
                // writes the escape sequence back to ASCII.
                room = sizeof buffer;
                if (iconv(cd, nullptr, nullptr, &o, &room) == static_cast<std::size_t>(-1)) {
                    return Outcome::failed;
                }
                out.append(buffer, static_cast<std::size_t>(o - buffer));
                return Outcome::ok;
            }
            continue;
        }
        // The buffer is full, not the conversion broken: in and left already point past what was
        // converted, so the next round continues with an empty buffer.
        if (error == E2BIG) {
            continue;
        }
        if (error == EILSEQ || error == EINVAL) {
            std::size_t skip = onInvalid(out, left);
            // A skip larger than left would wrap the unsigned counter and send the loop past the
            // end of the input.
            if (skip == 0 || skip > left) {
                return Outcome::invalid;
            }
            in += skip;
            left -= skip;
            continue;
        }
        return Outcome::failed;
    }
}

// Copies the raw bytes of iconv's WCHAR_T output into real wchar_t elements, which avoids reading
// a char buffer through a wchar_t pointer. The length divides by the unit size: 12 bytes give 3
// characters when wchar_t has 4.
std::wstring fromUnits(const std::string &bytes) {
    std::wstring wide(bytes.size() / sizeof(wchar_t), L'\0');
    std::memcpy(wide.data(), bytes.data(), wide.size() * sizeof(wchar_t));
    return wide;
}

// Sets the last error and gives the failure result 0 (FALSE) of every call.
int failed(DWORD code) {
    SetLastError(code);
    return 0;
}

} // namespace

// With cap 0 the call only measures, and dst may be null. For "abc", srcLen 3 gives 3, while
// srcLen -1 counts the terminator too and gives 4.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char *src, int srcLen, wchar_t *dst, int cap) {
    if (src == nullptr || srcLen == 0 || srcLen < -1 || cap < 0 || (cap > 0 && dst == nullptr)) {
        return failed(ERROR_INVALID_PARAMETER);
    }
    // Resolves CP_ACP as well, so the code below tests page->page and not codePage.
    const PageInfo *page = findPage(codePage);
    if (page == nullptr) {
        return failed(ERROR_INVALID_PARAMETER);
    }
    // UTF-8 takes MB_ERR_INVALID_CHARS; the other pages of the no-flags list take nothing.
    if ((flags & ~kDecodeFlagsAllowed) != 0 ||
        (flags != 0 && takesNoFlags(page->page) && !(page->page == CP_UTF8 && flags == MB_ERR_INVALID_CHARS))) {
        return failed(ERROR_INVALID_FLAGS);
    }
    const bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
    const std::size_t n = srcLen == -1 ? std::strlen(src) + 1 : static_cast<std::size_t>(srcLen);
    const auto *bytes = reinterpret_cast<const unsigned char *>(src);

    std::wstring wide;
    if (page->page == CP_UTF8) {
        if (!decodeUtf8(bytes, n, strict, wide)) {
            return failed(ERROR_NO_UNICODE_TRANSLATION);
        }
    } else if (page->iconvName == nullptr) {
        decode1252(bytes, n, wide);
    } else {
        // A descriptor carries shift state, so each call opens its own. Opening fails when the
        // installed iconv has no converter for the page, which is reported like an unknown page.
        Iconv cd("WCHAR_T", page->iconvName);
        if (!cd.ok()) {
            return failed(ERROR_INVALID_PARAMETER);
        }
        std::string units;
        // Called for each invalid or incomplete sequence. Returning 0 makes runIconv report
        // Outcome::invalid; otherwise one input byte is replaced and conversion resumes at the
        // next.
        Outcome outcome = runIconv(cd.get(), src, n, units, [&](std::string &out, std::size_t) -> std::size_t {
            if (strict) {
                return 0;
            }
            wchar_t replacement = kReplacement;
            // units holds WCHAR_T output as raw bytes, so the substitute has to go in as a whole
            // wchar_t to keep later characters aligned to the unit size.
            out.append(reinterpret_cast<const char *>(&replacement), sizeof replacement);
            return 1;
        });
        if (outcome == Outcome::invalid) {
            return failed(ERROR_NO_UNICODE_TRANSLATION);
        }
        if (outcome == Outcome::failed) {
            return failed(ERROR_GEN_FAILURE);
        }
        wide = fromUnits(units);
    }
    // The count is returned as an int, so a longer result could not be expressed.
    if (wide.size() > static_cast<std::size_t>(0x7FFFFFFF)) {
        return failed(ERROR_INSUFFICIENT_BUFFER);
    }
    // Measuring comes after the full conversion, so a size query reports the same invalid-input
    // errors as the real call.
    if (cap == 0) {
        return static_cast<int>(wide.size());
    }
    if (wide.size() > static_cast<std::size_t>(cap)) {
        return failed(ERROR_INSUFFICIENT_BUFFER);
    }
    // The call's contract: the count written, terminator included only when the source length included it.
    std::memcpy(dst, wide.data(), wide.size() * sizeof(wchar_t)); // NOLINT(bugprone-not-null-terminated-result)
    return static_cast<int>(wide.size());
}

// Mirrors MultiByteToWideChar, with cap 0 again only measuring. For pages outside the no-flags
// list, flags is accepted and has no effect.
int WideCharToMultiByte(UINT codePage, DWORD flags, const wchar_t *src, int srcLen, char *dst, int cap,
                        const char *defaultChar, BOOL *usedDefault) {
    if (src == nullptr || srcLen == 0 || srcLen < -1 || cap < 0 || (cap > 0 && dst == nullptr)) {
        return failed(ERROR_INVALID_PARAMETER);
    }
    const PageInfo *page = findPage(codePage);
    if (page == nullptr) {
        return failed(ERROR_INVALID_PARAMETER);
    }
    if (takesNoFlags(page->page)) {
        if (flags != 0) {
            return failed(ERROR_INVALID_FLAGS);
        }
        // These pages refuse both default-character arguments, even a pointer that only asks
        // whether a default was used. Callers must pass null for both with UTF-8.
        if (usedDefault != nullptr || defaultChar != nullptr) {
            return failed(ERROR_INVALID_PARAMETER);
        }
    }
    const std::size_t n = srcLen == -1 ? std::wcslen(src) + 1 : static_cast<std::size_t>(srcLen);
    // Only the first byte of defaultChar is used, so a substitute can't be a multi-byte character.
    const char substitute = defaultChar != nullptr ? *defaultChar : '?';
    bool defaulted = false;

    std::string bytes;
    if (page->page == CP_UTF8) {
        encodeUtf8(src, n, bytes);
    } else if (page->iconvName == nullptr) {
        encode1252(src, n, bytes, substitute, defaulted);
    } else {
        Iconv cd(page->iconvName, "WCHAR_T");
        if (!cd.ok()) {
            return failed(ERROR_INVALID_PARAMETER);
        }
        Outcome outcome =
            runIconv(cd.get(), reinterpret_cast<const char *>(src), n * sizeof(wchar_t), bytes,
                     [&](std::string &out, std::size_t left) -> std::size_t {
                         // left counts bytes, not characters. Less than one whole wchar_t can't be
                         // skipped as a unit, so the conversion fails instead.
                         if (left < sizeof(wchar_t)) {
                             return 0;
                         }
                         // UTF-7 holds every character but a lone surrogate, which becomes
                         // U+FFFD as in UTF-8.
                         if (page->page == CP_UTF7) {
                             // In UTF-7, '+' opens a base64 run and '-' closes it. The 16 bits of
                             // U+FFFD split into 111111, 111111 and 1101 padded to 110100, which
                             // are the digits '/', '/' and '0'.
                             out += "+//0-";
                             return sizeof(wchar_t);
                         }
                         // A stateful page returns to its initial state before the substitute.
                         char reset[16];
                         char *o = reset;
                         std::size_t room = sizeof reset;
                         // Without this, a '?' following kanji in ISO-2022-JP would be read as
                         // half of a two-byte character. The descriptor is the one runIconv is
                         // using, so it too is back in its initial state, and the next kanji
                         // writes its escape sequence again.
                         if (iconv(cd.get(), nullptr, nullptr, &o, &room) != static_cast<std::size_t>(-1)) {
                             out.append(reset, static_cast<std::size_t>(o - reset));
                         }
                         if (!takesNoFlags(page->page)) {
                             defaulted = true;
                         }
                         out += substitute;
                         return sizeof(wchar_t);
                     });
        // Unlike decoding, both kinds of failure give the same error here.
        if (outcome != Outcome::ok) {
            return failed(ERROR_GEN_FAILURE);
        }
    }
    if (usedDefault != nullptr) {
        *usedDefault = defaulted ? TRUE : FALSE;
    }
    if (bytes.size() > static_cast<std::size_t>(0x7FFFFFFF)) {
        return failed(ERROR_INSUFFICIENT_BUFFER);
    }
    if (cap == 0) {
        return static_cast<int>(bytes.size());
    }
    if (bytes.size() > static_cast<std::size_t>(cap)) {
        return failed(ERROR_INSUFFICIENT_BUFFER);
    }
    // As above: the count written, terminator included only when the source length included it.
    std::memcpy(dst, bytes.data(), bytes.size()); // NOLINT(bugprone-not-null-terminated-result)
    return static_cast<int>(bytes.size());
}

BOOL GetCPInfo(UINT codePage, CPINFO *info) {
    const PageInfo *page = findPage(codePage);
    if (page == nullptr || info == nullptr) {
        return failed(ERROR_INVALID_PARAMETER);
    }
    // A row in the table is not enough: the converter is opened once to prove that this system has
    // it. Pages converted by own code skip the test.
    if (page->iconvName != nullptr) {
        Iconv cd("WCHAR_T", page->iconvName);
        if (!cd.ok()) {
            return failed(ERROR_INVALID_PARAMETER);
        }
    }
    std::memset(info, 0, sizeof *info);
    info->MaxCharSize = page->maxCharSize;
    info->DefaultChar[0] = '?';
    return TRUE;
}

// The details are thrown away; only success counts. A page that fails also leaves
// ERROR_INVALID_PARAMETER in the last error.
BOOL IsValidCodePage(UINT codePage) {
    CPINFO info;
    return GetCPInfo(codePage, &info);
}

} // namespace win
