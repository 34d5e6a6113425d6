/* BusyWaitTest.cpp - a wait's budget is the busy time-out, a short one while another wait on the file gave up within
 * the last busy time-out, and at most the calling thread's short wait on its own file, whose give-up shortens no later
 * wait; the pauses between tries grow to a millisecond; one BusyWait per file and time-out. */
#include "../src/BusyWait.h"

#include <chrono>

#include <gtest/gtest.h>

namespace {

using standin::BusyWait;
using std::chrono::microseconds;
using std::chrono::milliseconds;

const BusyWait::Clock::time_point kStart{std::chrono::hours(1)};
constexpr milliseconds kTimeout{10000};
constexpr milliseconds kAfterGiveUp{100};
const std::string kFile = "/data/mail/ann.nsf";

void ExpectBudget(const BusyWait &wait, BusyWait::Clock::time_point now, BusyWait::Clock::duration length,
                  bool shortened) {
    const BusyWait::Budget budget = wait.Start(now);
    EXPECT_EQ(budget.length, length) << "at " << std::chrono::duration_cast<milliseconds>(now - kStart).count();
    EXPECT_EQ(budget.shortened, shortened);
}

TEST(BusyWait, TheBudgetFollowsTheFilesLastGiveUpAndTheThreadsShortWait) {
    BusyWait wait(kFile, kTimeout);
    ExpectBudget(wait, kStart, kTimeout, false);
    wait.GaveUp(kStart, wait.Start(kStart));
    ExpectBudget(wait, kStart + milliseconds(1), kAfterGiveUp, false);
    ExpectBudget(wait, kStart + kTimeout - microseconds(1), kAfterGiveUp, false);
    ExpectBudget(wait, kStart + kTimeout, kTimeout, false);

    // The thread's short wait on this file: shorter budgets only, and its give-up is no sign of a long hold.
    const auto later = kStart + 3 * kTimeout;
    BusyWait::SetShortWait(kFile, milliseconds(50));
    ExpectBudget(wait, later, milliseconds(50), true);
    wait.GaveUp(later, wait.Start(later));
    BusyWait::SetShortWait(kFile, milliseconds(500));
    ExpectBudget(wait, later + milliseconds(1), milliseconds(500), true);
    BusyWait::SetShortWait("/data/mail/bob.nsf", milliseconds(50));
    ExpectBudget(wait, later + milliseconds(1), kTimeout, false);
    BusyWait::SetShortWait({}, milliseconds(0));
    EXPECT_FALSE(BusyWait::PutsOffWaits(kFile));
    ExpectBudget(wait, later + milliseconds(1), kTimeout, false);

    // After a full give-up, a short wait longer than what remains of the budget changes nothing.
    wait.GaveUp(later, wait.Start(later));
    BusyWait::SetShortWait(kFile, milliseconds(500));
    ExpectBudget(wait, later + milliseconds(1), kAfterGiveUp, false);
    BusyWait::SetShortWait({}, milliseconds(0));
}

TEST(BusyWait, PausesGrowToAMillisecond) {
    const struct {
        int count;
        microseconds pause;
    } rows[] = {{0, microseconds(50)},  {1, microseconds(100)},  {2, microseconds(200)},  {3, microseconds(400)},
                {4, microseconds(800)}, {5, microseconds(1000)}, {40, microseconds(1000)}};
    for (const auto &row : rows)
        EXPECT_EQ(BusyWait::Pause(row.count), row.pause) << row.count;
}

TEST(BusyWait, OneWaitPerFileAndTimeOut) {
    BusyWait &ann = BusyWait::For(kFile, kTimeout);
    EXPECT_EQ(&BusyWait::For(kFile, kTimeout), &ann);
    EXPECT_NE(&BusyWait::For(kFile, milliseconds(200)), &ann);
    EXPECT_NE(&BusyWait::For("/data/mail/bob.nsf", kTimeout), &ann);
    EXPECT_EQ(ann.Path(), kFile);
    EXPECT_EQ(ann.Timeout(), kTimeout);
}

} // namespace
