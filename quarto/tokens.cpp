// quarto::text token lists - splitting a text at a set of delimiter characters, narrow and wide alike.
#include "quarto/tokens.h"

namespace quarto::text {

namespace {

// Each run from the first non-delimiter to the next delimiter or the end.
template <class String> void split_runs(const String &text, const String &delimiters, std::vector<String> &out) {
    typename String::size_type position = 0;
    for (;;) {
        // Skips a whole series of delimiters at once. ",a,,b" split at "," begins at 1 for "a" and
        // at 4 for "b"; then nothing is left and the loop returns. Empty or all-delimiter text
        // adds nothing.
        typename String::size_type begin = text.find_first_not_of(delimiters, position);
        if (begin == String::npos) {
            return;
        }
        typename String::size_type end = text.find_first_of(delimiters, begin);
        if (end == String::npos) {
            end = text.size();
        }
        out.push_back(text.substr(begin, end - begin));
        // Stays on the delimiter itself, which the next search skips; at the end of the text that
        // search finds nothing.
        position = end;
    }
}

// Every field, empty ones included.
template <class String> void split_fields(const String &text, const String &delimiters, std::vector<String> &out) {
    typename String::size_type start = 0;
    for (;;) {
        typename String::size_type end = text.find_first_of(delimiters, start);
        // The last field takes the rest of the text. After a trailing delimiter start equals the
        // text's size, where substr still gives an empty string, so "a," yields "a" and "". Empty
        // text yields one empty field.
        out.push_back(text.substr(start, end == String::npos ? String::npos : end - start));
        if (end == String::npos) {
            return;
        }
        start = end + 1;
    }
}

} // namespace

tokens::tokens(const std::string &text, const std::string &delimiters) {
    // The object is itself the vector, empty at this point, that the splitter appends to.
    split_runs(text, delimiters, *this);
}

tokens::~tokens() = default;

wide_tokens::wide_tokens(const std::wstring &text, const std::wstring &delimiters) {
    split_runs(text, delimiters, *this);
}

wide_tokens::~wide_tokens() = default;

fields::fields(const std::string &text, const std::string &delimiters) {
    split_fields(text, delimiters, *this);
}

fields::~fields() = default;

wide_fields::wide_fields(const std::wstring &text, const std::wstring &delimiters) {
    split_fields(text, delimiters, *this);
}

wide_fields::~wide_fields() = default;

// start marks where the pending token begins. Split at spaces, a "b c" d gives three tokens: a, b
// c and d.
quoted_tokens::quoted_tokens(const std::string &text, const std::string &delimiters) {
    std::string::size_type start = 0;
    bool quoted = false;
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Quotes are tested before delimiters, so a double quote in the delimiter set still only
        // opens or closes a stretch.
        if (c == '"') {
            if (quoted) {
                push_back(text.substr(start, i - start));
            }
            quoted = !quoted;
            start = i + 1;
        } else if (!quoted && delimiters.find(c) != std::string::npos) {
            // Nothing is pending between adjacent delimiters or directly after a closing quote, so
            // no empty token arises there.
            if (i > start) {
                push_back(text.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    // Takes the last token or the tail of an unclosed quote; a quote opened by the very last
    // character adds none.
    if (start < text.size()) {
        push_back(text.substr(start));
    }
}

quoted_tokens::~quoted_tokens() = default;

} // namespace quarto::text
