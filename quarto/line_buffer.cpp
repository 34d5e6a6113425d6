// quarto::text::line_buffer - adding lines with their CR LF.
#include "quarto/line_buffer.h"

namespace quarto::text {

line_buffer::line_buffer(const std::string &line) {
    add(line);
}

line_buffer::line_buffer(const std::list<std::string> &lines) {
    add(lines);
}

line_buffer::line_buffer(const std::vector<std::string> &lines) {
    add(lines);
}

// Bytes go in at the back, so lines a reader has not yet taken keep their place in front. An empty
// line adds just CR LF.
void line_buffer::add(const std::string &line) {
    insert(end(), line.begin(), line.end());
    push_back('\r');
    push_back('\n');
}

void line_buffer::add(const std::list<std::string> &lines) {
    // An empty container adds nothing, not even a bare CR LF.
    for (const std::string &line : lines) {
        add(line);
    }
}

void line_buffer::add(const std::vector<std::string> &lines) {
    for (const std::string &line : lines) {
        add(line);
    }
}

} // namespace quarto::text
