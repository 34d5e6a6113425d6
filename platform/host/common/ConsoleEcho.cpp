/* ConsoleEcho.cpp - following the console log onto the standard output; see ConsoleEcho.h. */
#include "ConsoleEcho.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "ConsoleText.h"

namespace host {

namespace {

constexpr std::size_t kReadSize = 16384;

} // namespace

ConsoleEcho::ConsoleEcho(std::string path, Output output) : path_(std::move(path)), output_(std::move(output)) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A failed open is no error here: fd_ stays -1 and Show tries again with Open(false), so a log
    // created later is shown from its first byte.
    Open(true);
}

ConsoleEcho::~ConsoleEcho() {
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        // Set under stopMutex_, so the thread cannot test the flag, miss the notification and then
        // sleep a full interval.
        stopping_ = true;
    }
    stop_.notify_all();
    // The join comes before the close because a Show still running on the thread reads through
    // fd_.
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0)
        ::close(fd_);
}

void ConsoleEcho::Start(std::chrono::milliseconds interval) {
    thread_ = std::thread([this, interval] {
        std::unique_lock<std::mutex> lock(stopMutex_);
        while (!stopping_) {
            lock.unlock();
            Show();
            lock.lock();
            stop_.wait_for(lock, interval, [this] { return stopping_; });
        }
    });
}

void ConsoleEcho::Show() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0 && !Open(false))
        return;
    std::string shown;
    ReadOn(shown);
    struct stat now {};
    if (::stat(path_.c_str(), &now) == 0 && (now.st_ino != inode_ || now.st_dev != device_)) {
        // The log was replaced: what the old file gained before that, then the new file from its start.
        ReadOn(shown);
        ::close(fd_);
        fd_ = -1;
        // Without this, the old file's unfinished line would be joined to the new file's first
        // line.
        pending_.clear();
        if (Open(false))
            ReadOn(shown);
    }
    // mutex_ is still held here, so an output that called Show on the same echo would block on
    // itself.
    if (!shown.empty())
        output_(shown);
}

bool ConsoleEcho::Open(bool atEnd) {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        return false;
    }
    inode_ = st.st_ino;
    device_ = st.st_dev;
    offset_ = atEnd ? st.st_size : 0;
    return true;
}

void ConsoleEcho::ReadOn(std::string &shown) {
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && st.st_size < offset_) {
        offset_ = st.st_size; // a line that could not be written whole was taken back
        pending_.clear();
    }
    char buf[kReadSize];
    for (;;) {
        const ssize_t n = ::pread(fd_, buf, sizeof buf, offset_);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        offset_ += n;
        pending_.append(buf, static_cast<size_t>(n));
        size_t start = 0;
        for (;;) {
            const size_t lf = pending_.find('\n', start);
            // With kLongestLine at 65536, a line of 70000 bytes gives a piece of 65536, then its
            // last 4464 once the line feed is found. A line of exactly 65536 waits for its line
            // feed and stays whole.
            const bool whole = lf != std::string::npos && lf - start <= kLongestLine;
            if (!whole && pending_.size() - start <= kLongestLine)
                break; // the line goes on
            const size_t end = whole ? lf : start + kLongestLine;
            shown += ConsoleText(std::string_view(pending_).substr(start, end - start)) + "\n";
            // A piece ends without a line feed to skip, so the next one starts right at its end.
            start = whole ? lf + 1 : end;
        }
        pending_.erase(0, start);
    }
}

} // namespace host
