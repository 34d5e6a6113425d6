// quarto::text::tokens - the non-empty runs of a text between delimiter bytes, in the order of the text.
//
// Read through the vector's interface. Runs of delimiters give no empty tokens; an empty delimiter set gives the
// whole text as one token (none for an empty text). Nothing fails but allocation.
#pragma once

#include <string>
#include <vector>

namespace quarto::text {

class tokens : public virtual std::vector<std::string> {
public:
    tokens(const std::string &text, const std::string &delimiters);
    virtual ~tokens();
};

} // namespace quarto::text
