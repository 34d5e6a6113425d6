// quarto::text::line_reader - the line cutting state machine.
//
// The last terminator is remembered across calls and feeds, so CR LF or LF CR split between two feeds still
// counts as one terminator, while CR CR or LF LF gives an empty line.
#include "quarto/line_reader.h"

namespace quarto::text {

namespace {

template <class Container> void append_lines(line_reader &reader, Container &lines) {
    std::string line;
    while (reader.next_line(line)) {
        lines.push_back(line);
    }
}

} // namespace

line_reader::line_reader() = default;

line_reader::line_reader(const std::string &text) {
    feed(text);
}

void line_reader::feed(const std::string &text) {
    buffer_.insert(buffer_.end(), text.begin(), text.end());
    end_of_input_ = false;
}

void line_reader::finish() {
    end_of_input_ = true;
}

bool line_reader::next_line(std::string &line) {
    for (;;) {
        if (cursor_ == buffer_.size()) {
            if (!end_of_input_) {
                return false;
            }
            line.assign(buffer_.data() + line_start_, buffer_.data() + cursor_);
            end_of_input_ = false;
            last_terminator_ = 0;
            line_start_ = cursor_;
            return true;
        }
        const char byte = buffer_[cursor_++];
        if (byte != '\r' && byte != '\n') {
            last_terminator_ = 0;
            continue;
        }
        if (last_terminator_ == 0) {
            last_terminator_ = byte;
            line.assign(buffer_.data() + line_start_, buffer_.data() + cursor_ - 1);
            line_start_ = cursor_;
            return true;
        }
        if (byte == last_terminator_) {
            line.clear();
            line_start_ = cursor_;
            return true;
        }
        // The other terminator right after one: the pair counts as one.
        last_terminator_ = 0;
        line_start_ = cursor_;
    }
}

void line_reader::read_all(std::deque<std::string> &lines) {
    append_lines(*this, lines);
}

void line_reader::read_all(std::list<std::string> &lines) {
    append_lines(*this, lines);
}

void line_reader::read_all(std::vector<std::string> &lines) {
    append_lines(*this, lines);
}

} // namespace quarto::text
