/* RefusalLog.cpp - the bound on the listener's refusal lines; see RefusalLog.h. */
#include "RefusalLog.h"

namespace host {

bool RefusalLog::Admit(Clock::time_point now) {
    if (!windowOpen_ || now - windowStart_ >= kWindow) {
        SayHidden();
        windowOpen_ = true;
        windowStart_ = now;
        shown_ = 0;
    }
    if (shown_ < linesPerSecond_) {
        ++shown_;
        return true;
    }
    ++hidden_;
    return false;
}

void RefusalLog::Flush(Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (hidden_ > 0 && now - windowStart_ >= kWindow)
        SayHidden();
}

void RefusalLog::FlushAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    SayHidden();
}

void RefusalLog::SayHidden() {
    if (hidden_ == 0)
        return;
    sink_("SMTP: " + std::to_string(hidden_) + (hidden_ == 1 ? " more refusal" : " more refusals") +
          " not shown; at most " + std::to_string(linesPerSecond_) + " a second are logged");
    hidden_ = 0;
}

} // namespace host
