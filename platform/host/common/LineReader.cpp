/* LineReader.cpp - bounded line reading from a socket, each line within its own deadline. */
#include "LineReader.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace host {

// Drops the consumed bytes, then waits for input and appends one recv of at most 16384 bytes. On
// false the unread bytes stay in buffer_.
bool LineReader::Fill(std::chrono::steady_clock::time_point deadline) {
    if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    // Waiting in slices lets abort_ be asked about every 100 ms, however far off the deadline is.
    constexpr auto kSlice = std::chrono::milliseconds(100);
    for (;;) {
        if (abort_ && abort_()) {
            aborted_ = true;
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            timedOut_ = true;
            return false;
        }
        const auto wait = std::min<std::chrono::steady_clock::duration>(kSlice, deadline - now);
        pollfd p = {fd_, POLLIN, 0};
        // Rounded up, since a remainder of 0.4 ms cut to 0 would make poll return at once and the
        // loop spin until the deadline.
        const int ready = ::poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
        if (ready > 0)
            break;
        if (ready < 0 && errno != EINTR)
            return false;
    }
    char chunk[16384];
    ssize_t n;
    do {
        n = ::recv(fd_, chunk, sizeof chunk, 0);
    } while (n < 0 && errno == EINTR);
    // End of input and a read error set neither timedOut_ nor aborted_, which is how a caller
    // tells them from those cases.
    if (n <= 0)
        return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
}

bool LineReader::Next(std::string &line, bool &complete, std::chrono::steady_clock::time_point deadline) {
    // Fixed once per call and handed to every Fill, so arriving bytes never extend it.
    deadline = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_));
    for (;;) {
        const size_t lf = buffer_.find('\n', start_);
        if (lf != std::string::npos && lf - start_ <= kPieceSize) {
            size_t end = lf;
            if (end > start_ && buffer_[end - 1] == '\r')
                --end;
            line.assign(buffer_, start_, end - start_);
            start_ = lf + 1;
            complete = true;
            return true;
        }
        if (buffer_.size() - start_ > kPieceSize) {
            // Keep a final CR with the rest, so a CR LF split by the cut is still recognised.
            size_t take = kPieceSize;
            // With a CR as byte 65536 the piece has 65535 bytes and the CR opens the next one.
            if (buffer_[start_ + take - 1] == '\r')
                --take;
            line.assign(buffer_, start_, take);
            start_ += take;
            complete = false;
            return true;
        }
        if (!Fill(deadline))
            return false;
    }
}

} // namespace host
