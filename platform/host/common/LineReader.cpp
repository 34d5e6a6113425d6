/* LineReader.cpp - bounded line reading from a socket with poll time-outs. */
#include "LineReader.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace host {

bool LineReader::Fill() {
    if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    constexpr int kSliceMs = 100;
    int waited = 0;
    for (;;) {
        if (abort_ && abort_()) {
            aborted_ = true;
            return false;
        }
        pollfd p = {fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, kSliceMs);
        if (ready > 0)
            break;
        if (ready < 0 && errno != EINTR)
            return false;
        waited += kSliceMs;
        if (waited >= timeoutMs_) {
            timedOut_ = true;
            return false;
        }
    }
    char chunk[16384];
    ssize_t n;
    do {
        n = ::recv(fd_, chunk, sizeof chunk, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
}

bool LineReader::Next(std::string &line, bool &complete) {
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
            if (buffer_[start_ + take - 1] == '\r')
                --take;
            line.assign(buffer_, start_, take);
            start_ += take;
            complete = false;
            return true;
        }
        if (!Fill())
            return false;
    }
}

} // namespace host
