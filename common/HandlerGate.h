// HandlerGate - counts the calls of a server entry in progress and keeps new ones out while closed.
//
// A library that the server calls on several threads passes every call through the gate; while the gate is closed
// (before its start-up ends, and from the start of its unload or termination on) a call answers at once. Closing
// waits until every call that entered has left, so the library frees its objects only when no call still uses them.
// A call made from inside another on the same thread enters like any other. Nothing here throws.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class HandlerGate {
public:
    // False when the gate is closed: the caller must not touch the library's objects.
    bool Enter();
    void Leave();
    void Open();
    // Closes the gate and waits until every call that entered has left.
    void CloseAndWait();
    std::int32_t Active() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    bool open_ = false;
    std::int32_t active_ = 0;
};

// Enter and Leave as one scope.
class GatePass {
public:
    explicit GatePass(HandlerGate &gate) : gate_(gate), entered_(gate.Enter()) {}
    ~GatePass() {
        if (entered_)
            gate_.Leave();
    }
    GatePass(const GatePass &) = delete;
    GatePass &operator=(const GatePass &) = delete;
    bool Entered() const { return entered_; }

private:
    HandlerGate &gate_;
    const bool entered_;
};
