/* ConnectionSlots.h - the SMTP listener's connection slots, with room kept for newcomers.
 *
 * A connection holds a slot from its admission until it ends; one client address holds at most its own share.
 * When every slot is taken, the connection that has waited longest for its client yields its slot to a newcomer,
 * once that wait has lasted `yieldAfter`: idle clients cannot keep new ones out, from however many addresses they
 * come. A connection only yields while it waits for its client, never while it works on a command or a message, and
 * one that was told to yield closes; its thread is still counted until it ends, so a stop can wait for every one.
 * Nothing here blocks on a peer; times are given by the caller. */
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace host {

class ConnectionSlots {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        size_t total = 0;     // connections at once
        size_t perClient = 0; // connections at once from one client address
        Clock::duration yieldAfter{};
    };

    // One connection's claim on a slot, shared by the connection's thread and the listener.
    class Slot {
    public:
        explicit Slot(std::string client) : client_(std::move(client)) {}
        // The connection now waits for its client; false when it has been told to yield.
        bool Waiting(Clock::time_point now);
        // The client spoke and the connection works on it; false when it was told to yield before.
        bool Working();
        bool Yielded() const { return state_.load() == kYielded; }

    private:
        friend class ConnectionSlots;
        static constexpr int64_t kWorking = -1;
        static constexpr int64_t kYielded = -2;

        const std::string client_;
        std::atomic<int64_t> state_{kWorking}; // kWorking, kYielded, or the time its wait began (clock ticks)
        bool holdsSlot_ = true;                // guarded by the slots' mutex
    };

    enum class Admission {
        Admitted,
        AdmittedInPlaceOfIdle, // an idle connection yielded its slot
        ClientFull,            // the client address has its share
        Full,                  // every slot is taken and none waited long enough to yield
    };

    explicit ConnectionSlots(Limits limits) : limits_(limits) {}

    // A slot for a connection from `client`; `slot` is set when admitted.
    Admission Admit(const std::string &client, Clock::time_point now, std::shared_ptr<Slot> &slot);
    // The connection's thread ends.
    void Release(const std::shared_ptr<Slot> &slot);
    // Waits until no connection's thread runs, for at most `timeout`; true when none runs.
    bool WaitUntilNoneRuns(Clock::duration timeout);

private:
    bool YieldLongestIdle(Clock::time_point now); // the caller holds mutex_
    void FreeSlot(Slot &slot);                    // the caller holds mutex_

    const Limits limits_;
    std::mutex mutex_;
    std::condition_variable ended_;
    std::vector<std::shared_ptr<Slot>> running_; // every connection whose thread runs
    size_t taken_ = 0;                           // slots held: running_ less those that yielded
    std::map<std::string, size_t> perClient_;    // slots held by client address
};

} // namespace host
