// ExtractAddress - the bare e-mail address of a From or To header value.
//
// The address is the run around the value's first "@": back to the nearest '<', blank or double quote, forward to
// the first '>', blank, comma or line feed. A value without "@" gives an empty text. Bytes are compared as they are;
// nothing is decoded. Nothing fails but the standard allocation failure.
#pragma once

#include <string>

std::string ExtractAddress(std::string value);
