/* Utf8.h - encodes one code point as UTF-8, for the stand-ins that turn UTF-16 or wide text into bytes, and cuts a
 * text to a byte limit without splitting a character, as every stand-in call that fills a caller's buffer must.
 *
 * The caller decides what a surrogate or an out-of-range value becomes; this only writes the bytes of the value it
 * is given (up to four). Nothing here fails. */
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace support {

void AppendUtf8(std::string &out, char32_t codePoint);
// Longest prefix of text of at most limit bytes that does not split a UTF-8 character.
std::size_t Utf8CutLength(std::string_view text, std::size_t limit);

} // namespace support
