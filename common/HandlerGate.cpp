// HandlerGate - the count of calls inside and the wait for the last one to leave.
#include "common/HandlerGate.h"

bool HandlerGate::Enter() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_)
        return false;
    ++active_;
    return true;
}

void HandlerGate::Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--active_ == 0)
        idle_.notify_all();
}

void HandlerGate::Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
}

void HandlerGate::CloseAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    open_ = false;
    idle_.wait(lock, [this] { return active_ == 0; });
}

std::int32_t HandlerGate::Active() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return active_;
}
