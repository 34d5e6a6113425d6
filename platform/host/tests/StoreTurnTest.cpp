/* StoreTurnTest.cpp - a note's hooks run while an earlier note of the mail file is still under way and only its
 * store waits; a note that stored nothing, once or twice lets the file go at its end and clears its gate; a gate that
 * cannot be set makes the note wait at once; the admission is asked once, in the turn, and a refused note stores
 * nothing. The store gate is a fake here: a store calls it as the stand-in does. */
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
    // What the store answers: the gate's refusal, or NOERROR.
    STATUS Store() const {
        if (gate_ != nullptr && db_ == kMailFile)
            return gate_(context_);
        return NOERROR;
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
        StoreTurn turn(turns, kFile, 2, {}, gate.Setter());
        turn.Guard(kMailFile);
        events.Add("hooks of 2");
        hooksRan.count_down();
        gate.Store();
        events.Add("store of 2");
    });
    hooksRan.wait(); // note 1 has not begun: the second note's hooks did not wait for it
    {
        FakeGate gate;
        StoreTurn turn(turns, kFile, 1, {}, gate.Setter());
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
            StoreTurn turn(turns, kFile, 1, {}, gate.Setter());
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
        StoreTurn turn(turns, kFile, 2, {}, gate.Setter());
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

// The admission is asked in the turn, after every earlier note of the file is done there: what note 1 did decides
// for note 2. It is asked once per note, so the router's copy and a copy its hook files get the same answer, and a
// refused note stores nothing, also when its gate could not be set.
TEST(StoreTurn, TheAdmissionIsAskedOnceInTheTurnAndARefusedNoteStoresNothing) {
    for (const bool gateSet : {true, false}) {
        SCOPED_TRACE(gateSet ? "gate set" : "gate not set");
        MailFileTurns turns;
        turns.Enter(1, {kFile});
        turns.Enter(2, {kFile});
        std::mutex mutex;
        bool firstStored = false;
        std::vector<bool> askedAfterFirst;
        auto admitSecond = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            askedAfterFirst.push_back(firstStored);
            return false; // held: note 1's store found the file would wait
        };
        std::latch guarded(1);
        STATUS secondStores[2] = {NOERROR, NOERROR};
        bool secondRefused = false, secondGuard = true;
        std::thread second([&] {
            FakeGate gate(gateSet ? NOERROR : ERR_SI_NO_MEMORY);
            StoreTurn turn(turns, kFile, 2, admitSecond, gate.Setter());
            if (gateSet) {
                secondGuard = turn.Guard(kMailFile);
                guarded.count_down();
                secondStores[0] = gate.Store();
                secondStores[1] = gate.Store();
            } else {
                guarded.count_down();
                secondGuard = turn.Guard(kMailFile);
            }
            secondRefused = turn.Refused();
        });
        guarded.wait();
        {
            FakeGate gate;
            StoreTurn turn(
                turns, kFile, 1, [] { return true; }, gate.Setter());
            ASSERT_TRUE(turn.Guard(kMailFile));
            {
                std::lock_guard<std::mutex> lock(mutex);
                firstStored = true;
            }
            EXPECT_EQ(gate.Store(), NOERROR);
            EXPECT_FALSE(turn.Refused());
        }
        second.join();
        EXPECT_EQ(askedAfterFirst, std::vector<bool>{true});
        EXPECT_TRUE(secondRefused);
        if (gateSet) {
            EXPECT_TRUE(secondGuard);
            EXPECT_EQ(secondStores[0], StoreTurn::kRefused);
            EXPECT_EQ(secondStores[1], StoreTurn::kRefused);
        } else {
            EXPECT_FALSE(secondGuard);
        }
    }
}

} // namespace
