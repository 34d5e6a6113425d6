/* RefusalLog.h - the SMTP listener's refusal lines in the console log, bounded so that a flood cannot fill it.
 *
 * At most `linesPerSecond` lines are written in each second, counted from the first line of that second; the rest
 * are counted, and once the second has passed one line says how many were not shown. Times are given by the caller,
 * which flushes on every turn of its loop so that a count is said even when no refusal follows. The lines go to a
 * sink (the console log in the listener), called under the log's lock, so they keep their order. A line may be given
 * as the function that makes it, called only when the line is shown, so that a counted line costs nothing to make.
 * Nothing here fails. */
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>

namespace host {

class RefusalLog {
public:
    using Clock = std::chrono::steady_clock;
    using Sink = std::function<void(const std::string &line)>;

    static constexpr auto kWindow = std::chrono::seconds(1);

    RefusalLog(size_t linesPerSecond, Sink sink) : linesPerSecond_(linesPerSecond), sink_(std::move(sink)) {}

    void Write(const std::string &line, Clock::time_point now) {
        Write([&line] { return line; }, now);
    }
    // `makeLine()` gives the line's text; it is called under the log's lock.
    template <typename MakeLine>
    requires std::is_invocable_r_v<std::string, MakeLine &>
    void Write(MakeLine &&makeLine, Clock::time_point now) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Admit(now))
            sink_(makeLine());
    }
    // Says how many lines were not shown once their second has passed.
    void Flush(Clock::time_point now);
    // Says how many lines were not shown, whether or not their second has passed: at the listener's stop.
    void FlushAll();

private:
    bool Admit(Clock::time_point now); // whether a line is shown now, else it is counted; the caller holds mutex_
    void SayHidden();                  // the caller holds mutex_

    const size_t linesPerSecond_;
    const Sink sink_;
    std::mutex mutex_;
    bool windowOpen_ = false;
    Clock::time_point windowStart_;
    size_t shown_ = 0;  // lines written in this window
    size_t hidden_ = 0; // lines not written since the last count
};

} // namespace host
