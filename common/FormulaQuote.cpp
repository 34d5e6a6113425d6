// FormulaQuote - escaping for formula string literals.
#include "common/FormulaQuote.h"

// Copies byte by byte, escaping on the way: the three characters a"b become the four a\"b.
std::string FormulaQuote(const std::string &text) {
    std::string quoted;
    quoted.reserve(text.size());
    for (char c : text) {
        if (c == '\\' || c == '"')
            quoted.push_back('\\');
        quoted.push_back(c);
    }
    return quoted;
}
