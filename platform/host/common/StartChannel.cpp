/* StartChannel.cpp - making, handing over, reading and writing a task's start channel; see StartChannel.h. */
#include "StartChannel.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include "support/EscapeControls.h"
#include "support/NumberSetting.h"
#include "support/SendAll.h"

namespace host {

namespace {

// The lowest descriptor a start channel is handed on: 0 to 2 are the standard streams.
constexpr long long kLowestChannel = 3;

std::string SystemReason() {
    return std::strerror(errno);
}

} // namespace

StartChannel StartChannel::ForServer() {
    int ends[2];
    // Close-on-exec at creation keeps both ends out of programs the server starts; a task gets its
    // end only as a copy made for it.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw StartChannelError(SystemReason());
    if (ends[1] == kTaskDescriptor) {
        const int moved = ::fcntl(ends[1], F_DUPFD_CLOEXEC, kTaskDescriptor + 1);
        // The reason is read before the closes below, since a close may change errno.
        const std::string reason = moved < 0 ? SystemReason() : "";
        ::close(ends[1]);
        if (moved < 0) {
            ::close(ends[0]);
            throw StartChannelError(reason);
        }
        ends[1] = moved;
    }
    return StartChannel(ends[0], ends[1]);
}

StartChannel StartChannel::ForTask(const char *descriptor) {
    const auto fd = support::ParseWholeNumber(descriptor != nullptr ? descriptor : "", kLowestChannel, INT_MAX);
    // Nothing this task starts may hold the channel open after the task has ended.
    if (fd && ::fcntl(static_cast<int>(*fd), F_SETFD, FD_CLOEXEC) == 0)
        return StartChannel(static_cast<int>(*fd), -1);
    // A number whose descriptor is not open fails in fcntl and lands here too, so a stale variable
    // gives the same empty channel as an unset one.
    return StartChannel(-1, -1);
}

StartChannel::StartChannel(StartChannel &&other) noexcept
    : own_(std::exchange(other.own_, -1)), task_(std::exchange(other.task_, -1)) {}

StartChannel &StartChannel::operator=(StartChannel &&other) noexcept {
    // Without this test a self-assignment would close the ends it is about to keep.
    if (this != &other) {
        Close();
        own_ = std::exchange(other.own_, -1);
        task_ = std::exchange(other.task_, -1);
    }
    return *this;
}

StartChannel::~StartChannel() {
    Close();
}

void StartChannel::Close() {
    // Each closed end becomes -1, so Await or Say may close the channel and the destructor run
    // Close again without touching a descriptor number reused since.
    for (int *fd : {&own_, &task_})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

// Call this before Await: while the server still holds a copy of the task's end, a task that dies
// gives no end of stream, and Await would sit out its whole budget.
void StartChannel::TaskStarted() {
    if (task_ >= 0)
        ::close(task_);
    task_ = -1;
}

std::string StartChannel::Await(Clock::duration budget, const EndingBy &endingBy) {
    const Clock::time_point deadline = Clock::now() + budget;
    std::string said;
    bool closed = own_ < 0;
    while (!closed && said.find('\n') == std::string::npos && said.size() < kLongestStartWord) {
        // Rounded up, so 0.4 ms left polls for 1 ms; rounded down it would be 0 and end the wait
        // early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        pollfd p = {own_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
        if (ready <= 0) {
            // A timeout or an interruption goes round again, where the time left decides; another
            // poll error counts as a closed channel.
            closed = ready < 0 && errno != EINTR;
            continue;
        }
        char buf[512];
        const ssize_t n = ::recv(own_, buf, sizeof buf, 0);
        if (n > 0)
            said.append(buf, static_cast<size_t>(n));
        closed = n == 0 || (n < 0 && errno != EINTR);
    }
    Close();
    // Only the first line counts: "ready\nmore" gives "ready". Text that ended without a line feed
    // is taken whole.
    std::string word = said.substr(0, said.find('\n'));
    if (word == kReadyWord)
        return {};
    if (!word.empty())
        return word;
    if (!closed)
        return "it did not say within " + std::to_string(std::chrono::ceil<std::chrono::seconds>(budget).count()) +
               " s that it works";
    // It went without a word: how it ended tells what happened.
    const std::string ending = endingBy(deadline);
    return ending.empty() ? "it closed its start channel without a word"
                          : "it ended " + ending + " before it was ready";
}

void StartChannel::Say(const std::string &line) {
    if (own_ < 0)
        return;
    // The line feed is added after the escaping, so it is the only one sent and Await reads the
    // whole reason as one line.
    support::SendAll(own_, support::EscapeControls(line) + "\n");
    Close();
}

} // namespace host
