// quarto::text::line_reader - cuts a growing byte buffer into lines ended by CR, LF, CR LF or LF CR.
//
// Bytes are only appended; a line is copied out when it is returned. Without finish(), bytes after the last
// terminator wait for a later feed; after finish() they come out as a last line (empty when nothing was pending).
// A terminator pair split across two feeds still counts as one terminator. Nothing fails but allocation.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <string>
#include <vector>

namespace quarto::text {

class line_reader {
public:
    line_reader();
    explicit line_reader(const std::string &text);

    void feed(const std::string &text);
    void finish();
    // True with the next line (without its terminator); false when no complete line is buffered.
    bool next_line(std::string &line);
    // Appends every line next_line delivers; the rest after the last terminator only once finish() was called.
    void read_all(std::deque<std::string> &lines);
    void read_all(std::list<std::string> &lines);
    void read_all(std::vector<std::string> &lines);

private:
    std::vector<char> buffer_;
    std::uint64_t line_start_ = 0;
    std::uint64_t cursor_ = 0;
    char last_terminator_ = 0;
    bool end_of_input_ = false;
};

} // namespace quarto::text
