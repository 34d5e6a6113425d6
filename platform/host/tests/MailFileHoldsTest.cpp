/* MailFileHoldsTest.cpp - a held mail file is tried by one probe at a time, after a back-off that doubles up to its
 * longest; the notes that reach it meanwhile owe it their copies and are woken once a probe stores, then store in the
 * order they arrived; a probe that never comes back, or is taken by a hook, and a note gone from mail.box do not keep
 * the file held, nor its later notes waiting, for ever. */
#include "MailFileHolds.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using host::MailFileHolds;
using std::chrono::milliseconds;
using Ids = std::vector<NOTEID>;

const MailFileHolds::Clock::time_point kStart{std::chrono::seconds(1000)};
constexpr milliseconds kFirst{1000};
constexpr milliseconds kLongest{4000};
const std::string kAnn = "mail/alee.nsf";
const std::string kBob = "mail/bstone.nsf";
const std::string kCause = "Database is locked by another process";

TEST(MailFileHolds, OneProbeAtATimeAfterABackOffThatDoublesToItsLongest) {
    MailFileHolds holds(kFirst, kLongest);
    EXPECT_TRUE(holds.MayTry(kAnn, 0x8, kStart)) << "a file nobody holds";
    EXPECT_TRUE(holds.Hold(kAnn, 0x8, kCause, kStart)) << "the hold begins";
    EXPECT_FALSE(holds.MayTry(kAnn, 0xC, kStart));
    EXPECT_FALSE(holds.MayStore(kAnn, 0x10, kStart));
    EXPECT_TRUE(holds.MayTry(kBob, 0xC, kStart)) << "other files go on";
    EXPECT_EQ(holds.Due(kStart + kFirst - milliseconds(1)), Ids{});

    // Each probe is the earliest note owing the file; refused again, the next one waits twice as long, at most the
    // longest back-off.
    MailFileHolds::Clock::time_point now = kStart + kFirst;
    for (const milliseconds backOff : {kFirst * 2, kFirst * 4, kLongest, kLongest}) {
        SCOPED_TRACE(backOff.count());
        EXPECT_EQ(holds.Due(now), Ids{0x8});
        EXPECT_EQ(holds.Due(now), Ids{}) << "one probe out at a time";
        EXPECT_FALSE(holds.MayTry(kAnn, 0xC, now)) << "only the probe tries the file";
        EXPECT_TRUE(holds.MayTry(kAnn, 0x8, now));
        EXPECT_TRUE(holds.MayStore(kAnn, 0x8, now));
        EXPECT_FALSE(holds.Hold(kAnn, 0x8, "another cause", now)) << "still the same hold";
        EXPECT_EQ(holds.Due(now + backOff - milliseconds(1)), Ids{});
        now += backOff;
    }

    const auto ended = holds.Stored(kAnn, 0x8, now);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->cause, kCause);
    EXPECT_EQ(ended->lasted, now - kStart);
    EXPECT_EQ(holds.Due(now), (Ids{0xC, 0x10})) << "the notes that owe the file are woken";
    EXPECT_FALSE(holds.Stored(kAnn, 0xC, now).has_value()) << "the hold ends once";
}

TEST(MailFileHolds, OnceFreeTheNotesThatOweTheFileStoreInTheOrderTheyArrived) {
    MailFileHolds holds(kFirst, kLongest);
    holds.Hold(kAnn, 0x8, kCause, kStart);
    for (NOTEID id : {0x14, 0xC, 0x10})
        EXPECT_FALSE(holds.MayTry(kAnn, id, kStart));
    const auto now = kStart + kFirst;
    EXPECT_EQ(holds.Due(now), Ids{0x8});
    ASSERT_TRUE(holds.Stored(kAnn, 0x8, now).has_value());
    EXPECT_EQ(holds.Due(now), (Ids{0xC, 0x10, 0x14})) << "woken, each once";
    EXPECT_EQ(holds.Due(now), Ids{});

    // Their turns may reach the file out of order (woken in one poll, a later note queued in an earlier one): a note
    // stores only when no earlier one still owes the file, and is woken again after it.
    EXPECT_TRUE(holds.MayTry(kAnn, 0x18, now)) << "the file is free: its hooks may run";
    EXPECT_FALSE(holds.MayStore(kAnn, 0x18, now));
    EXPECT_FALSE(holds.MayStore(kAnn, 0x10, now));
    EXPECT_TRUE(holds.MayStore(kAnn, 0xC, now));
    EXPECT_FALSE(holds.Stored(kAnn, 0xC, now).has_value());
    EXPECT_EQ(holds.Due(now), (Ids{0x10, 0x18}));
    EXPECT_TRUE(holds.MayStore(kAnn, 0x10, now));
    holds.Settled(kAnn, 0x10); // a hook took it
    EXPECT_TRUE(holds.MayStore(kAnn, 0x14, now));
    holds.KeepListed({0x18, 0x1C}); // 0x14 was taken out of mail.box by another program
    EXPECT_TRUE(holds.MayStore(kAnn, 0x18, now));
    holds.Stored(kAnn, 0x18, now);
    EXPECT_TRUE(holds.MayStore(kAnn, 0x1C, now)) << "nothing is owed any more";
    EXPECT_EQ(holds.Due(now), Ids{});
}

TEST(MailFileHolds, AProbeThatDoesNotComeBackOrIsTakenByAHookLetsTheNextOneTry) {
    MailFileHolds holds(kFirst, kLongest);
    holds.Hold(kAnn, 0x8, kCause, kStart);
    EXPECT_FALSE(holds.MayTry(kAnn, 0xC, kStart));
    EXPECT_FALSE(holds.MayTry(kAnn, 0x10, kStart));
    auto now = kStart + kFirst;
    EXPECT_EQ(holds.Due(now), Ids{0x8});
    holds.Forget(0x8); // gone from mail.box before it reached the file
    EXPECT_EQ(holds.Due(now), Ids{0xC});
    // 0xC's try never reaches the file (its delivery could not be recorded): after a longest back-off it is named
    // again.
    EXPECT_EQ(holds.Due(now + kLongest - milliseconds(1)), Ids{});
    now += kLongest;
    EXPECT_EQ(holds.Due(now), Ids{0xC});
    // Its hook takes it: no store, so the file stays held, and the next note probes at once.
    holds.Settled(kAnn, 0xC);
    EXPECT_FALSE(holds.MayTry(kAnn, 0x14, now)) << "not before the earliest note that owes the file";
    EXPECT_TRUE(holds.MayTry(kAnn, 0x10, now));
    EXPECT_FALSE(holds.MayTry(kAnn, 0x14, now));
    EXPECT_TRUE(holds.Stored(kAnn, 0x10, now).has_value());
    EXPECT_EQ(holds.Due(now), Ids{0x14});
}

} // namespace
