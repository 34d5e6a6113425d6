// TextEncoding - the one home of the system's conversions between wide text and UTF-8 or UTF-16.
//
// Wide text is UTF-32. Narrow text is UTF-8, as the Domino API hands it out and as every file and console line is
// written. NarrowToWide decodes it and widens a byte that starts or continues no valid sequence (overlong forms,
// surrogates and values above U+10FFFF included) to the code point of its own value, so no input is refused and
// nothing is lost; WideToNarrow encodes, writing U+FFFD for a value that is no Unicode scalar. WideToUtf16 and
// Utf16ToWide serve the scanning engine's UTF-16: a character above U+FFFF becomes, and comes back from, a surrogate
// pair; a lone surrogate passes as it is. Utf8CutLength and Utf8CompleteLength are the one rule of a cut to a byte
// limit: it never ends inside a UTF-8 sequence but before it. None throws anything but the standard allocation failure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Replaces output with the decoded text up to the first NUL; a null pointer gives an empty text.
void NarrowToWide(const char *text, std::wstring &output);
// The same decoding of the whole string (embedded NUL bytes included).
std::wstring NarrowToWide(const std::string &text);
// UTF-8 of the text, line ends unchanged.
std::string WideToNarrow(std::wstring_view text);

// The length of text without a final UTF-8 sequence that its end leaves short (a lead byte followed by fewer
// continuation bytes than it announces): what may stay of a text that a buffer size has cut. Bytes that start no
// sequence stay.
std::size_t Utf8CompleteLength(std::string_view text);
// The length of text cut to at most limit bytes: text within the limit keeps its length, a longer one is cut to limit
// bytes and then to its Utf8CompleteLength.
std::size_t Utf8CutLength(std::string_view text, std::size_t limit);

std::u16string WideToUtf16(const std::wstring &text);
std::wstring Utf16ToWide(const std::u16string &text);
