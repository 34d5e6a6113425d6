/* LineReader.h - reads lines from a socket with a time-out, in bounded pieces.
 *
 * A line ends at LF; a CR before it is dropped. A line longer than the piece size comes in several pieces, all but
 * the last marked incomplete, so no outside input sizes an allocation. Next answers false at end of input, on a
 * read error or when its time runs out: the time-out counts from the start of each Next, and bytes that arrive
 * without ending the line or piece do not extend it, so a trickle cannot hold the reader. A caller may also give a
 * deadline of its own, which Next never waits past. */
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace host {

class LineReader {
public:
    static constexpr size_t kPieceSize = 64 * 1024;

    // `abort` is asked between short waits; when it answers true, Next gives up as on a time-out.
    LineReader(int fd, int timeoutMs, std::function<bool()> abort = {})
        : fd_(fd), timeoutMs_(timeoutMs), abort_(std::move(abort)) {}

    bool Next(std::string &line, bool &complete,
              std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
    bool TimedOut() const { return timedOut_; }
    bool Aborted() const { return aborted_; }

private:
    bool Fill(std::chrono::steady_clock::time_point deadline);

    int fd_;
    int timeoutMs_;
    std::function<bool()> abort_;
    bool timedOut_ = false;
    bool aborted_ = false;
    std::string buffer_;
    size_t start_ = 0;
};

} // namespace host
