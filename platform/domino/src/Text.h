/* Text.h - small text helpers of the Domino stand-in: UTF-8-safe buffer output, argument texts and little-endian
 * packing, with the ASCII case folding, splitting, trimming and control-character escapes every stand-in shares.
 *
 * CopyOut writes text to a caller's buffer the way every reader of the API must: cut to len - 1 bytes at a
 * UTF-8 character boundary, always NUL-terminated, nothing written when the buffer is null or empty. */
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "domino/types.h"
#include "support/AsciiText.h"
#include "support/EscapeControls.h"
#include "support/Utf8.h"

namespace standin {

using support::AsciiContainsNoCase;
using support::AsciiEqualNoCase;
using support::AsciiLower;
using support::EscapeControls;
using support::Split;
using support::Trim;
using support::Utf8CutLength;

// The bounds at which the API's entry code stops reading an argument text (CText): a path given to a call (a
// database, file or network path, or one part of one), as long as the system allows a path to be; and the text of
// a line a task writes to the console log.
constexpr size_t kPathArgumentLimit = 4096;
constexpr size_t kConsoleTextLimit = 4096;

WORD CopyOut(std::string_view text, char *buf, WORD len);
// Text of a C string argument that may be null; bounded so an unterminated argument cannot run away.
std::string_view CText(const char *text, size_t limit = 65535);
// A name given with a length; 0xFFFF or a null pointer with a length means NUL-terminated.
std::string_view NameArg(const char *name, WORD len);
void PutWord(std::string &out, WORD value);
void PutDword(std::string &out, DWORD value);
WORD GetWord(std::string_view in, size_t at);
DWORD GetDword(std::string_view in, size_t at);

} // namespace standin
