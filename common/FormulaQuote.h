// FormulaQuote - makes a text safe to stand inside a formula string literal.
//
// Every name, id or path that goes into a selection formula between double quotes passes through here first, so a
// crafted value can close neither the literal nor widen the selection. The result holds no surrounding quotes.
#pragma once

#include <string>

// Returns the text with a backslash put before every '\' and '"'. Throws only the standard allocation failure.
std::string FormulaQuote(const std::string &text);
