/* CheckpointPolicyTest.cpp - a restart's wait doubles after a try that did not manage and halves after one that did,
 * between 5 and 80 ms and never over a quarter of the busy time-out; the passive rounds before it stop after three,
 * or once the writers added no more than a few pages; the log's size is kept until a restart. */
#include "../src/CheckpointPolicy.h"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

namespace {

using standin::CheckpointPolicy;
using std::chrono::milliseconds;

std::vector<long long> WaitsAfter(CheckpointPolicy &policy, bool managed, int tries) {
    std::vector<long long> waits;
    for (int i = 0; i < tries; ++i) {
        policy.Restarted(policy.RestartWait(), managed);
        waits.push_back(std::chrono::duration_cast<milliseconds>(policy.RestartWait()).count());
    }
    return waits;
}

TEST(CheckpointPolicy, TheRestartsWaitAdaptsWithinItsBounds) {
    CheckpointPolicy policy(milliseconds(10000));
    EXPECT_EQ(policy.RestartWait(), milliseconds(5));
    EXPECT_EQ(WaitsAfter(policy, false, 5), (std::vector<long long>{10, 20, 40, 80, 80}));
    EXPECT_EQ(WaitsAfter(policy, true, 5), (std::vector<long long>{40, 20, 10, 5, 5}));

    // A short busy time-out: a writer held back by the restart still gets the file within its own.
    CheckpointPolicy brief(milliseconds(60));
    EXPECT_EQ(WaitsAfter(brief, false, 4), (std::vector<long long>{10, 15, 15, 15}));
}

TEST(CheckpointPolicy, PassiveRoundsStopAfterThreeOrOnceTheWritersAddedLittle) {
    const struct {
        int round, before, after;
        bool another;
    } rows[] = {
        {0, 0, 9000, true},      // the first round is followed by one that sees what the writers added meanwhile
        {0, 0, 10, true},        //
        {1, 9000, 9256, false},  // a few pages added: the restart copies them
        {1, 9000, 9257, true},   //
        {2, 9000, 20000, false}, // three rounds at most
    };
    for (const auto &row : rows)
        EXPECT_EQ(CheckpointPolicy::AnotherPassiveRound(row.round, row.before, row.after), row.another)
            << row.round << " " << row.before << " " << row.after;
}

TEST(CheckpointPolicy, TheLogsSizeIsKeptUntilItStartsOver) {
    CheckpointPolicy &policy = CheckpointPolicy::For("/data/mail/ann.nsf", milliseconds(10000));
    EXPECT_EQ(&CheckpointPolicy::For("/data/mail/ann.nsf", milliseconds(10000)), &policy);
    EXPECT_EQ(policy.LogPages(), 0);
    policy.LogGrew(16000);
    EXPECT_EQ(policy.LogPages(), 16000);
    policy.StartedOver();
    EXPECT_EQ(policy.LogPages(), 0);
}

} // namespace
