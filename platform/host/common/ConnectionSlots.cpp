/* ConnectionSlots.cpp - admission, yielding and release of the listener's connection slots; see ConnectionSlots.h. */
#include "ConnectionSlots.h"

#include <algorithm>

namespace host {

// The exchange succeeds only from kWorking, so calls must alternate with Working(). A wait already
// begun keeps its start time.
bool ConnectionSlots::Slot::Waiting(Clock::time_point now) {
    int64_t expected = kWorking;
    return state_.compare_exchange_strong(expected, now.time_since_epoch().count());
}

// A failed exchange reloads the state, so the loop ends either in kWorking or on kYielded, which
// is final.
bool ConnectionSlots::Slot::Working() {
    int64_t state = state_.load();
    while (state != kYielded)
        if (state_.compare_exchange_weak(state, kWorking))
            return true;
    return false;
}

// The client's share is checked first, so a client that has used it up cannot push out an idle
// connection. When refused, `slot` is left untouched.
ConnectionSlots::Admission ConnectionSlots::Admit(const std::string &client, Clock::time_point now,
                                                  std::shared_ptr<Slot> &slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto held = perClient_.find(client);
    if (held != perClient_.end() && held->second >= limits_.perClient)
        return Admission::ClientFull;
    const bool yielded = taken_ >= limits_.total && YieldLongestIdle(now);
    if (taken_ >= limits_.total)
        return Admission::Full;
    slot = std::make_shared<Slot>(client);
    running_.push_back(slot);
    ++taken_;
    ++perClient_[client];
    return yielded ? Admission::AdmittedInPlaceOfIdle : Admission::Admitted;
}

bool ConnectionSlots::YieldLongestIdle(Clock::time_point now) {
    // The latest start that counts as long enough: at tick 100 with yieldAfter 30, waits begun at
    // 70 or before qualify. Negative states are no times and are skipped.
    const int64_t latest = (now - limits_.yieldAfter).time_since_epoch().count();
    for (;;) {
        Slot *longest = nullptr;
        int64_t since = 0;
        // The mutex keeps the list still, but connection threads change their states without it,
        // hence the exchange below.
        for (const auto &candidate : running_) {
            const int64_t state = candidate->state_.load();
            if (candidate->holdsSlot_ && state >= 0 && state <= latest && (longest == nullptr || state < since)) {
                longest = candidate.get();
                since = state;
            }
        }
        if (longest == nullptr)
            return false;
        // The client may have spoken since: then the connection works and keeps its slot; look again.
        if (longest->state_.compare_exchange_strong(since, Slot::kYielded)) {
            FreeSlot(*longest);
            return true;
        }
    }
}

// Runs once on yielding and again on release; holdsSlot_ makes the second call do nothing, so the
// counts drop once.
void ConnectionSlots::FreeSlot(Slot &slot) {
    if (!slot.holdsSlot_)
        return;
    slot.holdsSlot_ = false;
    --taken_;
    if (--perClient_[slot.client_] == 0)
        perClient_.erase(slot.client_);
}

void ConnectionSlots::Release(const std::shared_ptr<Slot> &slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    FreeSlot(*slot);
    running_.erase(std::remove(running_.begin(), running_.end(), slot), running_.end());
    ended_.notify_all();
}

bool ConnectionSlots::WaitUntilNoneRuns(Clock::duration timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Tests running_ rather than taken_, since a yielded connection holds no slot while its thread
    // still runs.
    return ended_.wait_for(lock, timeout, [this] { return running_.empty(); });
}

} // namespace host
