/* ConnectionSlotsTest.cpp - the listener's slots when they are full: which idle connection yields to a newcomer,
 * that a working one never does, that a yielded slot is freed once, and the per-client share. */
#include "ConnectionSlots.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using host::ConnectionSlots;
using Admission = ConnectionSlots::Admission;
using std::chrono::seconds;

const ConnectionSlots::Clock::time_point kStart{seconds(1000)};

ConnectionSlots::Clock::time_point At(int second) {
    return kStart + seconds(second);
}

ConnectionSlots::Limits ThreeSlots() {
    ConnectionSlots::Limits limits;
    limits.total = 3;
    limits.perClient = 2;
    limits.yieldAfter = seconds(10);
    return limits;
}

std::shared_ptr<ConnectionSlots::Slot> Admitted(ConnectionSlots &slots, const std::string &client, int second) {
    std::shared_ptr<ConnectionSlots::Slot> slot;
    EXPECT_EQ(slots.Admit(client, At(second), slot), Admission::Admitted);
    return slot;
}

TEST(ConnectionSlots, FullSlotsYieldTheLongestIdleOnceItWaitedLongEnough) {
    struct Case {
        const char *name;
        std::vector<std::optional<int>> waitingSince; // per held slot: the second its wait began, none = working
        int newcomerAt;
        std::optional<size_t> yields; // the slot that makes room, none = the newcomer is refused
    };
    const Case cases[] = {
        {"every wait too short", {95, 96, 97}, 100, std::nullopt},
        {"the longest wait yields", {85, 80, 95}, 100, 1},
        {"a wait of exactly the limit yields", {90, 95, 96}, 100, 0},
        {"a working connection never yields", {std::nullopt, 85, 80}, 200, 2},
        {"nobody waits", {std::nullopt, std::nullopt, std::nullopt}, 500, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionSlots slots(ThreeSlots());
        std::vector<std::shared_ptr<ConnectionSlots::Slot>> held;
        for (size_t i = 0; i < c.waitingSince.size(); ++i) {
            held.push_back(Admitted(slots, "10.0.0." + std::to_string(i), 0));
            if (c.waitingSince[i]) {
                ASSERT_TRUE(held.back()->Waiting(At(*c.waitingSince[i])));
            }
        }
        std::shared_ptr<ConnectionSlots::Slot> newcomer;
        const Admission admission = slots.Admit("10.0.0.9", At(c.newcomerAt), newcomer);
        EXPECT_EQ(admission, c.yields ? Admission::AdmittedInPlaceOfIdle : Admission::Full);
        EXPECT_EQ(newcomer != nullptr, c.yields.has_value());
        for (size_t i = 0; i < held.size(); ++i) {
            const bool yielded = c.yields == i;
            EXPECT_EQ(held[i]->Yielded(), yielded) << "slot " << i;
            // The yielded one learns it when its client speaks; the others go on working.
            EXPECT_EQ(held[i]->Working(), !yielded) << "slot " << i;
            EXPECT_EQ(held[i]->Waiting(At(c.newcomerAt)), !yielded) << "slot " << i;
        }
    }
}

TEST(ConnectionSlots, AYieldedSlotIsFreedOnceAndItsThreadStillCounts) {
    ConnectionSlots slots(ThreeSlots());
    std::vector<std::shared_ptr<ConnectionSlots::Slot>> held = {Admitted(slots, "a", 0), Admitted(slots, "b", 0),
                                                                Admitted(slots, "c", 0)};
    ASSERT_TRUE(held[0]->Waiting(At(0)));
    std::shared_ptr<ConnectionSlots::Slot> newcomer;
    ASSERT_EQ(slots.Admit("d", At(20), newcomer), Admission::AdmittedInPlaceOfIdle);
    // Its thread has not ended yet: a stop still waits for it.
    slots.Release(held[1]);
    slots.Release(held[2]);
    slots.Release(newcomer);
    EXPECT_FALSE(slots.WaitUntilNoneRuns(seconds(0)));
    // Its end frees no second slot: two newcomers fill the table again, a third finds none.
    slots.Release(held[0]);
    EXPECT_TRUE(slots.WaitUntilNoneRuns(seconds(0)));
    held = {Admitted(slots, "e", 30), Admitted(slots, "f", 30), Admitted(slots, "g", 30)};
    std::shared_ptr<ConnectionSlots::Slot> late;
    EXPECT_EQ(slots.Admit("h", At(31), late), Admission::Full);
    EXPECT_EQ(late, nullptr);
}

TEST(ConnectionSlots, OneClientHoldsItsShareAndAYieldedSlotLeavesIt) {
    ConnectionSlots slots(ThreeSlots());
    const auto first = Admitted(slots, "a", 0);
    const auto second = Admitted(slots, "a", 0);
    std::shared_ptr<ConnectionSlots::Slot> refused;
    EXPECT_EQ(slots.Admit("a", At(1), refused), Admission::ClientFull);
    EXPECT_EQ(refused, nullptr);
    const auto other = Admitted(slots, "b", 1);
    ASSERT_TRUE(first->Waiting(At(1)));
    std::shared_ptr<ConnectionSlots::Slot> newcomer;
    EXPECT_EQ(slots.Admit("c", At(20), newcomer), Admission::AdmittedInPlaceOfIdle);
    EXPECT_TRUE(first->Yielded());
    // The client holds one slot now: it is refused because the table is full, no longer for its share.
    EXPECT_EQ(slots.Admit("a", At(20), refused), Admission::Full);
}

} // namespace
