// NarrowToWide - turns the narrow text that the Domino API hands out into wide text.
//
// The API's native text is UTF-8, so the bytes are decoded as UTF-8. A byte that does not start or continue a valid
// sequence (overlong forms, surrogates and values above U+10FFFF included) becomes the code point of the same value,
// so no input is rejected and nothing is lost. Neither form throws anything but the standard allocation failure.
#pragma once

#include <string>

// Replaces output with the decoded text up to the first NUL; a null pointer gives an empty text.
void NarrowToWide(const char *text, std::wstring &output);

// The same decoding of the whole string (embedded NUL bytes included).
std::wstring NarrowToWide(const std::string &text);
