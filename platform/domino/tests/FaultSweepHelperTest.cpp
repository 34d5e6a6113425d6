/* FaultSweepHelperTest.cpp - the fault sweep of the test support over small operations of the stand-in's API.
 *
 * One operation stores one document; the sweep fails each of its calls in turn, once and from there on. A sound
 * operation passes, and the steps are called in the order the sweep promises; an operation that leaves a note open on
 * a failure, or a table row whose call the operation no longer makes, is flagged. Another counts a message once on a
 * document: one that takes a failed read for an absent counter is flagged by what it stored, and a count refused with
 * its line passes only where the caller allows the set-up's value to stay. */
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "DominoTestEnvironment.h"
#include "tests/support/FaultSweep.h"

using namespace dominotest;
using test_support::CallAt;
using test_support::FaultSpan;
using test_support::FaultSweepSteps;
using test_support::FaultSweepSummary;
using test_support::RunFaultSweep;
using test_support::StoredValues;
using test_support::SweepAt;
using test_support::SweepRun;

namespace {

void Check(STATUS status, const char *what) {
    if (status != NOERROR)
        throw std::runtime_error(std::string(what) + " failed");
}

// Stores a document with a Subject in the database; closes what it opened unless leakNoteOnUpdate, then a failed
// update leaves its note open.
void StoreDocument(const std::string &path, bool leakNoteOnUpdate) {
    DBHANDLE db = NULLHANDLE;
    Check(NSFDbOpen(path.c_str(), &db), "open");
    NOTEHANDLE note = NULLHANDLE;
    if (STATUS status = NSFNoteCreate(db, &note)) {
        NSFDbClose(db);
        Check(status, "create");
    }
    STATUS status = NSFItemSetText(note, "Subject", "swept", 5);
    if (status == NOERROR)
        status = NSFNoteUpdate(note, 0);
    if (status != NOERROR && leakNoteOnUpdate) {
        NSFDbClose(db);
        Check(status, "store");
    }
    NSFNoteClose(note);
    NSFDbClose(db);
    Check(status, "store");
}

// The documents of the database.
int Documents(const std::string &path) {
    Db db(path);
    int count = 0;
    NSFSearch(
        db.handle, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
        [](void *param, SEARCH_MATCH *, ITEM_TABLE *) -> STATUS {
            ++*static_cast<int *>(param);
            return NOERROR;
        },
        &count, nullptr);
    return count;
}

const std::vector<std::string> kStoreCalls{"NSFDbOpen",     "NSFNoteCreate", "NSFItemSetText",
                                           "NSFNoteUpdate", "NSFNoteClose",  "NSFDbClose"};

// Whether the faulted run stored its document before its calls failed: a failed close comes after the store.
bool StoredFirst(const SweepRun &run) {
    if (!run.Faulted())
        return false;
    return run.failedCall.find("Close") != std::string::npos;
}

struct Sweep {
    std::string path;
    bool leak = false;
    std::vector<DWORD> afterChecks; // the N of each after-check
    int setUps = 0, operations = 0, outcomes = 0;

    FaultSweepSteps Steps() {
        return FaultSweepSteps{
            .setUp =
                [this] {
                    ++setUps;
                    path = NewDatabase("swept");
                },
            .operation =
                [this] {
                    ++operations;
                    StoreDocument(path, leak);
                },
            .checkOutcome =
                [this](const SweepRun &run) {
                    ++outcomes;
                    EXPECT_EQ(run.Threw<std::runtime_error>(), run.Faulted() && !StoredFirst(run)) << run.What();
                },
            .checkAfter =
                [this](const SweepRun &faulted) {
                    afterChecks.push_back(faulted.n);
                    // A call failed before the store leaves no document; one after it (the closes) leaves the stored
                    // one; the run that follows adds one.
                    EXPECT_EQ(Documents(path), StoredFirst(faulted) ? 2 : 1);
                },
        };
    }
};

TEST(FaultSweepHelper, FailsEachCallInTurnOnceOrFromThereOnAndRunsTheStepsInOrder) {
    for (const FaultSpan span : {FaultSpan::Once, FaultSpan::FromThereOn}) {
        SCOPED_TRACE(span == FaultSpan::Once ? "once" : "from there on");
        Sweep sweep;
        const FaultSweepSummary summary = RunFaultSweep(sweep.Steps(), {.span = span});
        EXPECT_EQ(summary.calls, kStoreCalls.size());
        EXPECT_EQ(summary.functions, kStoreCalls);
        // Each N: its set-up, the faulted run and (while a call failed) the run after it, each judged, then the
        // after-check; the last N reaches no call and is run once. From there on, a failed NSFNoteClose fails the
        // database's close too: both handles stay open, and the sweep allows them.
        const int faulted = static_cast<int>(kStoreCalls.size());
        EXPECT_EQ(sweep.setUps, faulted + 1);
        EXPECT_EQ(sweep.operations, 2 * faulted + 1);
        EXPECT_EQ(sweep.outcomes, 2 * faulted + 1);
        EXPECT_EQ(sweep.afterChecks, (std::vector<DWORD>{1, 2, 3, 4, 5, 6, 7}));
    }
}

TEST(FaultSweepHelper, FlagsAHandleLeftOpenAndARowWhoseCallIsGone) {
    Sweep leaking;
    leaking.leak = true;
    EXPECT_NONFATAL_FAILURE(
        RunFaultSweep(leaking.Steps()),
        "after the run that failed NSFItemSetText #1: 1 notes open, 0 of them kept by a refused free");
    // The sweep stops at the first N whose run leaves the note open: the item's.
    EXPECT_EQ(leaking.afterChecks, (std::vector<DWORD>{1, 2, 3}));

    Sweep sound;
    EXPECT_NONFATAL_FAILURE(SweepAt(sound.Steps(), {"NSFNoteClose", 2}),
                            "the operation makes no call NSFNoteClose #2 now");
    SweepAt(sound.Steps(), {"NSFNoteUpdate", 1});
    SweepAt(sound.Steps(), {"NSFNoteUpdate", 1}, {.span = FaultSpan::FromThereOn});
}

// Counts a message once on a document of the database: Count + 1 and Counted set, unless Counted says it was
// counted before. A careful count refuses when the counter cannot be read; a careless one takes it for 0. With
// refuseButMark, the refusal still marks the message counted (its count lost, with its line).
struct CountOnce {
    std::string path;
    NOTEID document = 0;
    bool careful = true, refuseButMark = false;

    void SetUp() {
        path = NewDatabase("counted");
        Db db(path);
        document = AddDocument(db.handle, {{"Counted", "no"}});
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(db.handle, document, 0, &note), NOERROR);
        const NUMBER start = 41;
        EXPECT_EQ(NSFItemSetNumber(note, "Count", &start), NOERROR);
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NSFNoteClose(note);
    }
    void Operation() const {
        DBHANDLE db = NULLHANDLE;
        Check(NSFDbOpen(path.c_str(), &db), "open");
        NOTEHANDLE note = NULLHANDLE;
        STATUS status = NSFNoteOpen(db, document, 0, &note);
        if (status == NOERROR) {
            if (Text(note, "Counted") != "yes") {
                NUMBER count = 0;
                const bool read = NSFItemGetNumber(note, "Count", &count) != FALSE;
                if (read || !careful) {
                    count += 1;
                    status = NSFItemSetNumber(note, "Count", &count);
                }
                if (status == NOERROR && (read || !careful || refuseButMark))
                    status = NSFItemSetText(note, "Counted", "yes", 3);
                if (status == NOERROR && (read || !careful || refuseButMark))
                    status = NSFNoteUpdate(note, 0);
            }
            NSFNoteClose(note);
        }
        NSFDbClose(db);
        Check(status, "count");
    }
    StoredValues Stored() const {
        Db db(path);
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteOpen(db.handle, document, 0, &note), NOERROR);
        NUMBER count = 0;
        NSFItemGetNumber(note, "Count", &count);
        StoredValues values{{"Count", std::to_string(count)}, {"Counted", Text(note, "Counted")}};
        NSFNoteClose(note);
        return values;
    }
    FaultSweepSteps Steps(bool allowSetUpCount) {
        FaultSweepSteps steps{
            .setUp = [this] { SetUp(); },
            .operation = [this] { Operation(); },
            .checkOutcome = [](const SweepRun &) {},
            .stored = [this] { return Stored(); },
        };
        if (allowSetUpCount) {
            steps.mayKeepSetUpValue = [](const std::string &name, const SweepRun &faulted) {
                return name == "Count" && faulted.failedCall == "NSFItemGetNumber";
            };
        }
        return steps;
    }
};

TEST(FaultSweepHelper, ComparesWhatIsStoredWithARunWithoutAnyFault) {
    CountOnce careful;
    RunFaultSweep(careful.Steps(false));
    RunFaultSweep(careful.Steps(false), {.span = FaultSpan::FromThereOn});

    CountOnce careless;
    careless.careful = false;
    EXPECT_NONFATAL_FAILURE(SweepAt(careless.Steps(false), {"NSFItemGetNumber", 1}),
                            "stored Count: \"1.000000\" after the run without a fault, \"42.000000\" after a run "
                            "without any fault, \"41.000000\" after the set-up");

    CountOnce refusing;
    refusing.refuseButMark = true;
    EXPECT_NONFATAL_FAILURE(SweepAt(refusing.Steps(false), {"NSFItemGetNumber", 1}), "stored Count: \"41.000000\"");
    SweepAt(refusing.Steps(true), {"NSFItemGetNumber", 1});
}

} // namespace
