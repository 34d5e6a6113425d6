// ExtractAddress - two walks from the first "@" with their own sets of delimiters.
#include "smtp/ExtractAddress.h"

// Cuts one address out of a header value by widening from its first "@" to a delimiter or the
// text's edge.
std::string ExtractAddress(std::string value) {
    const std::size_t at = value.find('@');
    if (at == std::string::npos)
        return std::string();
    std::size_t start = 0;
    for (std::size_t i = at; i > 0; --i) {
        const char c = value[i - 1];
        if (c == '<' || c == ' ' || c == '"') {
            start = i;
            break;
        }
    }
    std::size_t end = value.size();
    for (std::size_t i = at + 1; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '>' || c == ' ' || c == ',' || c == '\n') {
            end = i;
            break;
        }
    }
    return value.substr(start, end - start);
}
