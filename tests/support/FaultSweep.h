// FaultSweep - every API call of one operation failed in turn, and what each failure leaves behind checked.
//
// RunFaultSweep runs the caller's operation for N = 1, 2, 3, ... with the N-th API call of the stand-in's sequence
// (over every function) failed, until a run ends without reaching call N. At each N it checks that no handle the
// run opened stays open, lets the caller judge the run's end (its typed error or its failure line; never a
// success for a failed store), runs the operation once more without a fault on what the failed run left and lets the
// caller judge that run and the state after it (nothing half-written, nothing twice). SweepAt runs one N alone, for
// the rows of a table that keep the faults a sweep found. TermWatch checks the handles of an operation that ends with
// NotesTerm, which closes them all. Header-only: it needs only the stand-in library.
#pragma once

#include <array>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "domino/standin.h"
#include "domino/types.h"

namespace test_support {

// One run of the swept operation.
struct SweepRun {
    DWORD n = 0;              // the call armed to fail; 0: a run without a fault
    std::string failedCall;   // the function whose call n failed; empty: no call failed in this run
    std::exception_ptr error; // what the operation threw, or null when it returned
    DWORD calls = 0;          // the API calls the run made
    bool closed = true;       // it left no handle open that it opened

    bool Faulted() const { return !failedCall.empty(); }
    // The thrown exception's what(), "" when the operation returned; one not of std::exception is "(not
    // std::exception)".
    std::string What() const {
        if (!error)
            return {};
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &thrown) {
            return thrown.what();
        } catch (...) {
            return "(not std::exception)";
        }
    }
    // True when the operation threw an E (or a class derived from it).
    template <typename E> bool Threw() const {
        if (!error)
            return false;
        try {
            std::rethrow_exception(error);
        } catch (const E &) {
            return true;
        } catch (...) {
            return false;
        }
    }
};

// The caller's parts of a sweep. Every member but checkAfter is needed.
struct FaultSweepSteps {
    // Makes the state the operation starts from, before each faulted run (not before the run that follows it).
    std::function<void()> setUp;
    // What is swept; may throw.
    std::function<void()> operation;
    // Judges a run's end: a faulted run (Faulted()) must end in its typed error or its failure line, never in a
    // success for what it failed to store; a run without a fault must succeed.
    std::function<void(const SweepRun &)> checkOutcome;
    // Judges the state after the faulted run of N and the run without a fault that followed it (at the last N, after
    // the one run that reached no fault): nothing half-written that a later run trips on, nothing done twice.
    std::function<void(const SweepRun &faulted)> checkAfter = {};
};

struct FaultSweepOptions {
    STATUS status = ERR_SI_DB_IO; // what the failed call answers
    DWORD maxCalls = 20000;       // a sweep that reaches this N fails: the operation does not end
};

// What a sweep found: the calls the operation makes when nothing fails, and the function of each (calls[n - 1]).
struct FaultSweepSummary {
    DWORD calls = 0;
    std::vector<std::string> functions;
};

namespace sweep_detail {

// The kinds of handle, in the order of NSTANDIN_OPENHANDLES.
enum Kind : size_t { kDatabases, kNotes, kMemory, kSearches, kIdTables, kMimeDirectories, kRegistrations, kKinds };
using OpenCounts = std::array<DWORD, kKinds>;

inline OpenCounts Open() {
    NSTANDIN_OPENHANDLES open{};
    NSTANDIN_OpenHandles(&open);
    return {open.databases, open.notes,           open.memory,       open.searches,
            open.idTables,  open.mimeDirectories, open.registrations};
}

inline constexpr std::array<const char *, kKinds> kKindNames{
    "databases", "notes", "memory handles", "searches", "ID tables", "MIME directories", "registrations"};

// Whether a failed call was to free a handle of that kind (a failed free leaves its handle open: nobody can free it
// again). OSMemFree frees memory handles and compiled formulas alike.
inline bool Frees(const std::string &call, size_t kind) {
    static const std::vector<std::pair<std::string, size_t>> kFrees{
        {"NSFDbClose", kDatabases},      {"NSFNoteClose", kNotes},      {"OSMemFree", kMemory},
        {"OSMemFree", kSearches},        {"IDDestroyTable", kIdTables}, {"MIMEFreeDirectory", kMimeDirectories},
        {"EMDeregister", kRegistrations}};
    for (const auto &[name, freed] : kFrees)
        if (call == name && kind == freed)
            return true;
    return false;
}

// No more handles are open after the run than before it (but the one a failed free kept; the run may free what its
// set-up made for it); answers false when there are.
inline bool ExpectClosed(const OpenCounts &before, const SweepRun &run) {
    const OpenCounts after = Open();
    bool closed = true;
    for (size_t kind = 0; kind < before.size(); ++kind) {
        const DWORD allowed = before[kind] + (Frees(run.failedCall, kind) ? 1 : 0);
        if (after[kind] > allowed) {
            ADD_FAILURE() << "open " << kKindNames[kind] << ": " << before[kind] << " before the run, " << after[kind]
                          << " after it";
            closed = false;
        }
    }
    return closed;
}

// The failed parts of the running test so far (EXPECT_NONFATAL_FAILURE's own catch leaves them out).
inline int FailedParts() {
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr)
        return 0;
    int failed = 0;
    for (int i = 0; i < test->result()->total_part_count(); ++i)
        failed += test->result()->GetTestPartResult(i).failed() ? 1 : 0;
    return failed;
}

inline std::string NthFailedCall() {
    std::array<char, 128> name{};
    NSTANDIN_NthFailedCall(name.data(), static_cast<DWORD>(name.size()));
    return name.data();
}

// One run with call n failed (n = 0: none), its handles checked.
inline SweepRun Run(const FaultSweepSteps &steps, DWORD n, STATUS status) {
    SweepRun run;
    run.n = n;
    const OpenCounts before = Open();
    NSTANDIN_ClearInjections();
    NSTANDIN_ResetCallSequence();
    if (n != 0)
        NSTANDIN_InjectNth(n, status, 1);
    try {
        steps.operation();
    } catch (...) {
        run.error = std::current_exception();
    }
    run.calls = NSTANDIN_CallSequence();
    if (n != 0)
        run.failedCall = NthFailedCall();
    NSTANDIN_ClearInjections();
    SCOPED_TRACE(n == 0 ? std::string("the handles of a run without a fault")
                        : "the handles of the run with call " + std::to_string(n) + " failed (" +
                              (run.Faulted() ? run.failedCall : std::string("not reached")) + ")");
    run.closed = ExpectClosed(before, run);
    return run;
}

// The faulted run of n, then (when it failed a call) the run without a fault that follows it, each judged.
inline SweepRun Step(const FaultSweepSteps &steps, DWORD n, STATUS status) {
    steps.setUp();
    SweepRun faulted = Run(steps, n, status);
    SCOPED_TRACE("call " + std::to_string(n) + " failed: " +
                 (faulted.Faulted() ? faulted.failedCall
                                    : "none (the operation made " + std::to_string(faulted.calls) + " calls)"));
    {
        SCOPED_TRACE(faulted.What().empty() ? std::string("the faulted run returned")
                                            : "the faulted run threw: " + faulted.What());
        steps.checkOutcome(faulted);
    }
    if (faulted.Faulted()) {
        const SweepRun again = Run(steps, 0, status);
        faulted.closed = faulted.closed && again.closed;
        SCOPED_TRACE(again.What().empty() ? std::string("the run without a fault after it returned")
                                          : "the run without a fault after it threw: " + again.What());
        steps.checkOutcome(again);
    }
    if (steps.checkAfter)
        steps.checkAfter(faulted);
    return faulted;
}

} // namespace sweep_detail

// The sweep: N = 1, 2, ... until the operation ends without reaching call N; it stops at the first N whose checks
// fail (the trace names N and the function of that call). Answers the calls of the run that reached no fault.
inline FaultSweepSummary RunFaultSweep(const FaultSweepSteps &steps, FaultSweepOptions options = {}) {
    FaultSweepSummary summary;
    const int failedBefore = sweep_detail::FailedParts();
    for (DWORD n = 1; n <= options.maxCalls; ++n) {
        const SweepRun run = sweep_detail::Step(steps, n, options.status);
        if (!run.Faulted()) {
            summary.calls = run.calls;
            EXPECT_EQ(run.calls, n - 1) << "the run without a fault made another number of calls than the sweep saw";
            ::testing::Test::RecordProperty("api_calls", static_cast<int>(run.calls));
            return summary;
        }
        summary.functions.push_back(run.failedCall);
        if (!run.closed || sweep_detail::FailedParts() != failedBefore)
            return summary;
    }
    ADD_FAILURE() << "the operation still reached call " << options.maxCalls << " with every earlier call failed";
    return summary;
}

// For an operation that ends with NotesTerm, as a console program run in the test process does: NotesTerm closes
// every handle, so the sweep's own check after the run finds none open. Made before the run, TermWatch checks after it
// that the last NotesTerm of the run found none open but the one a failed free kept.
class TermWatch {
public:
    TermWatch() : terms_(NSTANDIN_OpenHandlesAtTerm(nullptr)) {}

    // Answers false, with a failure, when that NotesTerm found another handle open; true too when the run made none.
    bool ExpectClosedAtTerm(const SweepRun &run) const {
        NSTANDIN_OPENHANDLES open{};
        if (NSTANDIN_OpenHandlesAtTerm(&open) == terms_)
            return true;
        const sweep_detail::OpenCounts counts{open.databases, open.notes,           open.memory,       open.searches,
                                              open.idTables,  open.mimeDirectories, open.registrations};
        bool closed = true;
        for (size_t kind = 0; kind < counts.size(); ++kind) {
            if (counts[kind] > (sweep_detail::Frees(run.failedCall, kind) ? 1u : 0u)) {
                ADD_FAILURE() << "NotesTerm found " << counts[kind] << " " << sweep_detail::kKindNames[kind] << " open";
                closed = false;
            }
        }
        return closed;
    }

private:
    DWORD terms_;
};

// One N of a sweep alone, for the row of a table that keeps a fault a sweep found; the row names the function of its
// call, so that a change of the operation's calls is seen instead of failing another call unnoticed.
inline void SweepAt(const FaultSweepSteps &steps, DWORD n, const std::string &function,
                    FaultSweepOptions options = {}) {
    SCOPED_TRACE("call " + std::to_string(n) + " (" + function + ")");
    const SweepRun run = sweep_detail::Step(steps, n, options.status);
    EXPECT_EQ(run.failedCall, function) << "call " << n << " of the operation is another function now";
}

} // namespace test_support
