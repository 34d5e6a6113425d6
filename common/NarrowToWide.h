// NarrowToWide - turns the narrow text that the Domino API hands out into wide text, and back.
//
// The API's native text is UTF-8, so the bytes are decoded as UTF-8. A byte that does not start or continue a valid
// sequence (overlong forms, surrogates and values above U+10FFFF included) becomes the code point of the same value,
// so no input is rejected and nothing is lost. WideToNarrow encodes wide text as UTF-8 for the API; a value that is
// no code point (a surrogate, anything above U+10FFFF) becomes U+FFFD. None of them throws anything but the standard
// allocation failure.
#pragma once

#include <string>

// Replaces output with the decoded text up to the first NUL; a null pointer gives an empty text.
void NarrowToWide(const char *text, std::wstring &output);

// The same decoding of the whole string (embedded NUL bytes included).
std::wstring NarrowToWide(const std::string &text);

// UTF-8 form of a wide text.
std::string WideToNarrow(const std::wstring &text);
