// quarto::text::line_buffer - a byte queue of whole lines, each followed by CR LF, ready to be sent.
//
// It is the same kind of queue as a transport's (a std::deque<char>), so the transports' queue readers take from
// it. Lines are added as they are, in container order; a line holding CR or LF is not checked. Nothing fails but
// allocation.
#pragma once

#include <deque>
#include <list>
#include <string>
#include <vector>

namespace quarto::text {

class line_buffer : public std::deque<char> {
public:
    line_buffer() = default;
    explicit line_buffer(const std::string &line);
    explicit line_buffer(const std::list<std::string> &lines);
    explicit line_buffer(const std::vector<std::string> &lines);

    void add(const std::string &line);
    void add(const std::list<std::string> &lines);
    void add(const std::vector<std::string> &lines);
};

} // namespace quarto::text
