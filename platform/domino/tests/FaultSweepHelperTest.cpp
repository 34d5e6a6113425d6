/* FaultSweepHelperTest.cpp - the fault sweep of the test support over a small operation of the stand-in's API.
 *
 * The operation stores one document; the sweep fails each of its calls in turn. A sound operation passes, and the
 * steps are called in the order the sweep promises; an operation that leaves a note open on a failure, or a table row
 * whose call has become another function, is flagged. */
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "DominoTestEnvironment.h"
#include "tests/support/FaultSweep.h"

using namespace dominotest;
using test_support::FaultSweepSteps;
using test_support::FaultSweepSummary;
using test_support::RunFaultSweep;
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
                    // A failed close comes after the store: the operation has done its work.
                    const bool stored = !run.Faulted() || run.failedCall.find("Close") != std::string::npos;
                    EXPECT_EQ(run.Threw<std::runtime_error>(), !stored) << run.What();
                },
            .checkAfter =
                [this](const SweepRun &faulted) {
                    afterChecks.push_back(faulted.n);
                    // A call failed before the store leaves no document; one after it (the closes) leaves the stored
                    // one; the run that follows adds one.
                    const bool storedFirst = faulted.Faulted() && faulted.failedCall.find("Close") != std::string::npos;
                    EXPECT_EQ(Documents(path), storedFirst ? 2 : 1);
                },
        };
    }
};

TEST(FaultSweepHelper, FailsEachCallInTurnAndRunsTheStepsInOrder) {
    Sweep sweep;
    const FaultSweepSummary summary = RunFaultSweep(sweep.Steps());
    const std::vector<std::string> calls{"NSFDbOpen",     "NSFNoteCreate", "NSFItemSetText",
                                         "NSFNoteUpdate", "NSFNoteClose",  "NSFDbClose"};
    EXPECT_EQ(summary.calls, calls.size());
    EXPECT_EQ(summary.functions, calls);
    // Each N: its set-up, the faulted run and (while a call failed) the run after it, each judged, then the
    // after-check; the last N reaches no call and is run once.
    const int faulted = static_cast<int>(calls.size());
    EXPECT_EQ(sweep.setUps, faulted + 1);
    EXPECT_EQ(sweep.operations, 2 * faulted + 1);
    EXPECT_EQ(sweep.outcomes, 2 * faulted + 1);
    EXPECT_EQ(sweep.afterChecks, (std::vector<DWORD>{1, 2, 3, 4, 5, 6, 7}));
}

TEST(FaultSweepHelper, FlagsAHandleLeftOpenAndARowWhoseCallChanged) {
    Sweep leaking;
    leaking.leak = true;
    EXPECT_NONFATAL_FAILURE(RunFaultSweep(leaking.Steps()), "open notes: ");
    // The sweep stops at the first N whose run leaves the note open: the item's.
    EXPECT_EQ(leaking.afterChecks, (std::vector<DWORD>{1, 2, 3}));

    Sweep sound;
    EXPECT_NONFATAL_FAILURE(SweepAt(sound.Steps(), 4, "NSFNoteClose"), "call 4 of the operation is another function");
    SweepAt(sound.Steps(), 4, "NSFNoteUpdate");
}

} // namespace
