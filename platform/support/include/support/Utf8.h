/* Utf8.h - encodes one code point as UTF-8, for the stand-ins that turn UTF-16 or wide text into bytes.
 *
 * The caller decides what a surrogate or an out-of-range value becomes; this only writes the bytes of the value it
 * is given (up to four). */
#pragma once

#include <string>

namespace support {

void AppendUtf8(std::string &out, char32_t codePoint);

} // namespace support
