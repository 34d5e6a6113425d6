/* ConsoleEcho.h - shows on the server's standard output what the server and its tasks write to the console log.
 *
 * The tasks write their lines into the log themselves; following the file shows each line once, whole, escaped and
 * in the log's order, from the moment the echo started (what the log held before is not shown). A line not yet ended
 * waits for its end; one longer than kLongestLine is shown in pieces of that length. A log replaced by a new file is
 * read from the new file's start, a log cut back (a line that could not be written whole was taken back) from its new
 * end. An output that is slow to take holds up this reader only, never a task. A log that cannot be opened is tried
 * again at the next look; nothing fails. */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>

namespace host {

class ConsoleEcho {
public:
    // Takes the lines shown, each with its line end; called on the echo's thread or Show's caller, one at a time.
    using Output = std::function<void(std::string_view lines)>;
    static constexpr auto kPollInterval = std::chrono::milliseconds(100);
    static constexpr std::size_t kLongestLine = 64 * 1024;

    // Opens the log at its end; the file need not exist yet.
    ConsoleEcho(std::string path, Output output);
    // Ends the echo's thread, if it was started.
    ~ConsoleEcho();
    ConsoleEcho(const ConsoleEcho &) = delete;
    ConsoleEcho &operator=(const ConsoleEcho &) = delete;

    // Looks at the log every `interval` on a thread of its own from now on.
    void Start(std::chrono::milliseconds interval = kPollInterval);
    // Shows every whole line the log holds by now.
    void Show();

private:
    bool Open(bool atEnd);           // the caller holds mutex_
    void ReadOn(std::string &shown); // the caller holds mutex_

    const std::string path_;
    const Output output_;
    std::mutex mutex_;
    int fd_ = -1;
    ino_t inode_ = 0;
    dev_t device_ = 0;
    off_t offset_ = 0;
    std::string pending_; // the start of a line not yet ended

    std::mutex stopMutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace host
