// quarto::text token lists - a text split at a set of delimiter characters, read through a vector of its parts.
//
// Every character of the delimiter set delimits on its own. tokens and wide_tokens keep the non-empty runs between
// delimiters; fields and wide_fields keep every field, so n delimiters always give n + 1 fields; quoted_tokens keeps
// the non-empty runs, but a stretch between double quotes is one token, delimiters included and quotes removed
// (also when empty), and an unclosed quote runs to the end. A default-constructed list is empty. Nothing fails but
// allocation.
#pragma once

#include <string>
#include <vector>

namespace quarto::text {

class tokens : public virtual std::vector<std::string> {
public:
    tokens() = default;
    tokens(const std::string &text, const std::string &delimiters);
    virtual ~tokens();
};

class wide_tokens : public virtual std::vector<std::wstring> {
public:
    wide_tokens() = default;
    wide_tokens(const std::wstring &text, const std::wstring &delimiters);
    virtual ~wide_tokens();
};

class fields : public virtual std::vector<std::string> {
public:
    fields() = default;
    fields(const std::string &text, const std::string &delimiters);
    virtual ~fields();
};

class wide_fields : public virtual std::vector<std::wstring> {
public:
    wide_fields() = default;
    wide_fields(const std::wstring &text, const std::wstring &delimiters);
    virtual ~wide_fields();
};

class quoted_tokens : public virtual std::vector<std::string> {
public:
    quoted_tokens() = default;
    // Characters directly before an opening quote, with no delimiter between, belong to no token.
    quoted_tokens(const std::string &text, const std::string &delimiters);
    virtual ~quoted_tokens();
};

} // namespace quarto::text
