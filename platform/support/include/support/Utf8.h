/* Utf8.h - encodes one code point as UTF-8, for the stand-ins that turn UTF-16 or wide text into bytes, cuts a
 * text to a byte limit without splitting a character, as every stand-in call that fills a caller's buffer must,
 * converts between UTF-16 units and UTF-8 bytes for the stand-ins whose calls take UTF-16, and tells a valid UTF-8
 * character from bytes that are none, for the escapes of text shown on a console.
 *
 * AppendUtf8 leaves to the caller what a surrogate or an out-of-range value becomes; it only writes the bytes of the
 * value it is given (up to four). The two conversions lose nothing: a lone surrogate and a byte of no valid sequence
 * pass as the value they are. Nothing here fails. */
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace support {

void AppendUtf8(std::string &out, char32_t codePoint);
// The bytes of the valid UTF-8 character that starts at text[at] (1 to 4), or 0 when none starts there: a stray
// continuation byte, a byte that never starts one (0xC0, 0xC1, 0xF5 to 0xFF), an overlong form, a surrogate, a value
// above U+10FFFF or a character cut short by the end of the text.
std::size_t Utf8CharLength(std::string_view text, std::size_t at);
// Longest prefix of text of at most limit bytes that does not split a UTF-8 character.
std::size_t Utf8CutLength(std::string_view text, std::size_t limit);
// UTF-16 units to UTF-8: a surrogate pair becomes its code point, a lone surrogate is encoded as it is.
std::string Utf16ToUtf8(const char16_t *text, std::size_t length);
// UTF-8 to UTF-16 units, a surrogate pair above U+FFFF; a byte that starts or continues no valid sequence stands for
// itself (Latin-1).
std::u16string Utf8ToUtf16(std::string_view text);

} // namespace support
