/* StoreTurnTest.cpp - a note's hooks run while an earlier note of the mail file is still under way and only its
 * store waits; a note that stored nothing, once or twice lets the file go at its end and clears its gate; a gate that
 * cannot be set makes the note wait at once. The store gate is a fake here: a store calls it as the stand-in does. */
#include "StoreTurn.h"

#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using host::MailFileTurns;
using host::StoreTurn;

constexpr DBHANDLE kMailFile = 7;
const std::string kFile = "mail/ann.nsf";

// One thread's store gate, as the stand-in keeps it: set, cleared, and called before each store into its database.
class FakeGate {
public:
    explicit FakeGate(STATUS answer = NOERROR) : answer_(answer) {}
    StoreTurn::SetGate Setter() {
        return [this](DBHANDLE db, NSTANDIN_STOREGATE gate, void *context) -> STATUS {
            calls_.push_back(db);
            if (answer_ != NOERROR)
                return answer_;
            db_ = db;
            gate_ = gate;
            context_ = context;
            return NOERROR;
        };
    }
    void Store() const {
        if (gate_ != nullptr && db_ == kMailFile)
            gate_(context_);
    }
    bool Set() const { return gate_ != nullptr; }
    // The databases the gate was set on, NULLHANDLE for each clearing.
    const std::vector<DBHANDLE> &Calls() const { return calls_; }

private:
    const STATUS answer_;
    DBHANDLE db_ = NULLHANDLE;
    NSTANDIN_STOREGATE gate_ = nullptr;
    void *context_ = nullptr;
    std::vector<DBHANDLE> calls_;
};

class Events {
public:
    void Add(const std::string &event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
    }
    std::vector<std::string> All() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

TEST(StoreTurn, HooksRunWhileAnEarlierNoteIsUnderWayAndOnlyTheStoreWaitsForIt) {
    MailFileTurns turns;
    turns.Enter(1, {kFile});
    turns.Enter(2, {kFile});
    Events events;
    std::latch hooksRan(1);
    std::thread second([&] {
        FakeGate gate;
        StoreTurn turn(turns, kFile, 2, gate.Setter());
        turn.Guard(kMailFile);
        events.Add("hooks of 2");
        hooksRan.count_down();
        gate.Store();
        events.Add("store of 2");
    });
    hooksRan.wait(); // note 1 has not begun: the second note's hooks did not wait for it
    {
        FakeGate gate;
        StoreTurn turn(turns, kFile, 1, gate.Setter());
        turn.Guard(kMailFile);
        gate.Store();
        events.Add("store of 1");
    }
    second.join();
    EXPECT_EQ(events.All(), (std::vector<std::string>{"hooks of 2", "store of 1", "store of 2"}));
}

TEST(StoreTurn, AtItsEndTheNoteClearsItsGateAndLetsTheFileGoHoweverOftenItStored) {
    for (int stores : {0, 1, 2}) { // none: a hook took the copy; two: the router's copy and one the hook filed
        SCOPED_TRACE(std::to_string(stores) + " stores");
        MailFileTurns turns;
        turns.Enter(1, {kFile});
        turns.Enter(2, {kFile});
        FakeGate gate;
        {
            StoreTurn turn(turns, kFile, 1, gate.Setter());
            turn.Guard(kMailFile);
            for (int i = 0; i < stores; ++i)
                gate.Store();
        }
        EXPECT_EQ(gate.Calls(), (std::vector<DBHANDLE>{kMailFile, NULLHANDLE}));
        EXPECT_FALSE(gate.Set());
        MailFileTurns::Turn next(turns, kFile, 2); // waits for ever should note 1 still hold the file
    }
}

TEST(StoreTurn, AGateThatCannotBeSetMakesTheNoteWaitForItsTurnAtOnce) {
    MailFileTurns turns;
    turns.Enter(1, {kFile});
    turns.Enter(2, {kFile});
    Events events;
    std::latch atTheDoor(1);
    std::thread second([&] {
        FakeGate gate(ERR_SI_NO_MEMORY);
        atTheDoor.count_down();
        StoreTurn turn(turns, kFile, 2, gate.Setter());
        turn.Guard(kMailFile);
        events.Add("guarded 2");
    });
    atTheDoor.wait();
    EXPECT_TRUE(events.All().empty()) << "the copy went ahead of an earlier note";
    events.Add("1 done");
    turns.LeaveAll(1);
    second.join();
    EXPECT_EQ(events.All(), (std::vector<std::string>{"1 done", "guarded 2"}));
}

} // namespace
