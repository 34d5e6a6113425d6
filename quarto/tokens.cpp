// quarto::text::tokens - splitting a text at a set of delimiter bytes.
//
// Each token runs from the first non-delimiter byte to the next delimiter or the end of the text.
#include "quarto/tokens.h"

namespace quarto::text {

tokens::tokens(const std::string &text, const std::string &delimiters) {
    std::string::size_type position = 0;
    for (;;) {
        std::string::size_type begin = text.find_first_not_of(delimiters, position);
        if (begin == std::string::npos) {
            return;
        }
        std::string::size_type end = text.find_first_of(delimiters, begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        push_back(text.substr(begin, end - begin));
        position = end;
    }
}

tokens::~tokens() = default;

} // namespace quarto::text
