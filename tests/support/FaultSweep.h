// FaultSweep - every API call of one operation failed in turn, and what each failure leaves behind checked.
//
// RunFaultSweep runs the caller's operation for N = 1, 2, 3, ... with the N-th API call of the stand-in's sequence
// (over every function) failed, once or from there on (every later call fails too: a store that stays out of reach),
// until a run ends without reaching call N. At each N it checks that no handle the run opened stays open but those
// whose free failed, lets the caller judge the run's end (its typed error or its failure line; never a success for a
// failed store), runs the operation once more without a fault on what the failed run left and lets the caller judge
// that run and the state after it (nothing half-written, nothing twice); when the caller names what the operation
// stores, that must then be what a run without any fault stores from the set-up. SweepAt runs one call alone, named
// by its function and occurrence, for the rows of a table that keep the faults a sweep found. TermWatch checks the
// handles of an operation that ends with NotesTerm, which closes them all. Header-only: it needs only the stand-in
// library.
#pragma once

#include <array>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "domino/standin.h"
#include "domino/types.h"

namespace test_support {

// How a faulted run fails its calls: the one call alone, or that call and every call after it.
enum class FaultSpan { Once, FromThereOn };

// One call of an operation by its function and the occurrence of that function (the 3rd NSFItemGetNumber): what a
// kept row names, so that a call added to another function does not move it.
struct CallAt {
    std::string function;
    DWORD occurrence = 1;
};

inline std::string Describe(const CallAt &call) {
    return call.function + " #" + std::to_string(call.occurrence);
}

// The handles of each kind, in the order of NSTANDIN_OPENHANDLES.
using HandleCounts = std::array<DWORD, 7>;

// One run of the swept operation.
struct SweepRun {
    DWORD n = 0; // the call armed to fail in the sequence; 0: a run without a fault or one armed by call
    FaultSpan span = FaultSpan::Once;
    std::string failedCall;     // the function whose call failed first; empty: no call failed in this run
    DWORD occurrence = 0;       // which call of that function it was (when known)
    std::exception_ptr error;   // what the operation threw, or null when it returned
    DWORD calls = 0;            // the API calls the run made
    bool closed = true;         // it left no handle open that it opened
    HandleCounts failedFrees{}; // by kind: the frees the injection failed, whose handles stay open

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

// What an operation leaves stored, each value under a name of the caller's (a counter, an item of a document).
using StoredValues = std::map<std::string, std::string>;

// The caller's parts of a sweep. Every member but checkAfter, stored and mayKeepSetUpValue is needed.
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
    // What the operation stores, read after the run without a fault that follows each faulted run: it must hold what a
    // run without any fault stores from the set-up, value by value.
    std::function<StoredValues()> stored = {};
    // Whether the value of that name may instead still hold what the set-up left: an update the faulted run refused
    // with its line, which no later run makes again. Not given: never.
    std::function<bool(const std::string &name, const SweepRun &faulted)> mayKeepSetUpValue = {};
};

struct FaultSweepOptions {
    STATUS status = ERR_SI_DB_IO;     // what the failed calls answer
    FaultSpan span = FaultSpan::Once; // the failed call alone, or every call from it on
    DWORD maxCalls = 20000;           // a sweep that reaches this N fails: the operation does not end
};

// What a sweep found: the calls the operation makes when nothing fails, and the function of each (calls[n - 1]).
struct FaultSweepSummary {
    DWORD calls = 0;
    std::vector<std::string> functions;
};

namespace sweep_detail {

enum Kind : size_t { kDatabases, kNotes, kMemory, kSearches, kIdTables, kMimeDirectories, kRegistrations, kKinds };
static_assert(std::tuple_size_v<HandleCounts> == kKinds);

inline HandleCounts Counts(const NSTANDIN_OPENHANDLES &open) {
    return {open.databases, open.notes,           open.memory,       open.searches,
            open.idTables,  open.mimeDirectories, open.registrations};
}

inline HandleCounts Open() {
    NSTANDIN_OPENHANDLES open{};
    NSTANDIN_OpenHandles(&open);
    return Counts(open);
}

inline constexpr std::array<const char *, kKinds> kKindNames{
    "databases", "notes", "memory handles", "searches", "ID tables", "MIME directories", "registrations"};

// The calls that free a handle of each kind (a failed free leaves its handle open: nobody can free it again).
// OSMemFree frees memory handles and compiled formulas alike.
inline const std::vector<std::pair<const char *, size_t>> &Frees() {
    static const std::vector<std::pair<const char *, size_t>> frees{
        {"NSFDbClose", kDatabases},      {"NSFNoteClose", kNotes},      {"OSMemFree", kMemory},
        {"OSMemFree", kSearches},        {"IDDestroyTable", kIdTables}, {"MIMEFreeDirectory", kMimeDirectories},
        {"EMDeregister", kRegistrations}};
    return frees;
}

// By kind, the frees that the armed injection has failed so far.
inline HandleCounts FailedFrees() {
    HandleCounts failed{};
    for (const auto &[call, kind] : Frees())
        failed[kind] += NSTANDIN_NthFailedCount(call);
    return failed;
}

// No more handles are open than before the run and those a refused free kept; answers false, with a failure for each
// kind over, when there are.
inline bool ExpectAtMost(const HandleCounts &open, const HandleCounts &before, const HandleCounts &kept,
                         const std::string &where) {
    bool closed = true;
    for (size_t kind = 0; kind < kKinds; ++kind) {
        if (open[kind] > before[kind] + kept[kind]) {
            ADD_FAILURE() << where << " " << open[kind] - before[kind] << " " << kKindNames[kind] << " open, "
                          << kept[kind] << " of them kept by a refused free";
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

// Where a faulted run fails: call n of the sequence, or the call of a function (n = 0, call set); neither: no fault.
struct Fault {
    DWORD n = 0;
    CallAt call;
    FaultSpan span = FaultSpan::Once;
    STATUS status = ERR_SI_DB_IO;

    bool Armed() const { return n != 0 || !call.function.empty(); }
    std::string Text() const {
        const std::string where =
            n != 0 ? "call " + std::to_string(n) + (call.function.empty() ? "" : " (" + Describe(call) + ")")
                   : Describe(call);
        return span == FaultSpan::Once ? where + " failed" : "every call from " + where + " on failed";
    }
};

// The occurrence of each function among the calls a sweep has failed so far, by place.
using Occurrences = std::map<std::string, DWORD>;

// One run with the fault armed (none when it is not), its handles checked. A fault by place learns the occurrence of
// its call from the calls failed before it.
inline SweepRun Run(const FaultSweepSteps &steps, const Fault &fault, const Occurrences &before = {}) {
    SweepRun run;
    run.n = fault.n;
    run.span = fault.span;
    // What a refused free of an earlier test kept is given back first, so that nothing of it is taken for this run's.
    NSTANDIN_CloseRefusedFrees();
    const HandleCounts opened = Open();
    NSTANDIN_ClearInjections();
    NSTANDIN_ResetCallSequence();
    const DWORD count = fault.span == FaultSpan::Once ? 1 : 0;
    if (fault.n != 0)
        NSTANDIN_InjectNth(fault.n, fault.status, count);
    else if (!fault.call.function.empty())
        NSTANDIN_InjectAtCall(fault.call.function.c_str(), fault.call.occurrence, fault.status, count);
    try {
        steps.operation();
    } catch (...) {
        run.error = std::current_exception();
    }
    run.calls = NSTANDIN_CallSequence();
    if (fault.Armed()) {
        run.failedCall = NthFailedCall();
        run.failedFrees = FailedFrees();
    }
    NSTANDIN_ClearInjections();
    if (run.Faulted()) {
        const auto found = before.find(run.failedCall);
        run.occurrence = fault.n == 0 ? fault.call.occurrence : (found == before.end() ? 0 : found->second) + 1;
    }
    run.closed =
        ExpectAtMost(Open(), opened, run.failedFrees,
                     !fault.Armed()  ? std::string("after the run without a fault:")
                     : run.Faulted() ? "after the run that failed " + Describe({run.failedCall, run.occurrence}) + ":"
                                     : std::string("after the faulted run that reached no fault:"));
    // What the refused frees kept is given back, so that no later run or test finds it open.
    NSTANDIN_CloseRefusedFrees();
    return run;
}

inline std::string Shown(const StoredValues &values, const std::string &name) {
    const auto found = values.find(name);
    return found == values.end() ? "(none)" : "\"" + found->second + "\"";
}

// What is stored after the run without a fault that followed a faulted run against what a run without any fault
// stores (clean) and what the set-up left (setUp), value by value.
inline void ExpectStored(const FaultSweepSteps &steps, const SweepRun &faulted, const StoredValues &clean,
                         const StoredValues &setUp) {
    const StoredValues now = steps.stored();
    std::map<std::string, bool> names;
    for (const StoredValues *values : {&clean, &now})
        for (const auto &entry : *values)
            names[entry.first] = true;
    for (const auto &entry : names) {
        const std::string &name = entry.first;
        const std::string held = Shown(now, name);
        if (held == Shown(clean, name))
            continue;
        if (held == Shown(setUp, name) && steps.mayKeepSetUpValue && steps.mayKeepSetUpValue(name, faulted))
            continue;
        ADD_FAILURE() << "stored " << name << ": " << held << " after the run without a fault, " << Shown(clean, name)
                      << " after a run without any fault, " << Shown(setUp, name) << " after the set-up";
    }
}

// What a run without any fault stores from the set-up, that run judged as every other; empty when the steps name
// nothing stored.
inline StoredValues CleanStore(const FaultSweepSteps &steps) {
    if (!steps.stored)
        return {};
    SCOPED_TRACE("the run without any fault that shows what is stored");
    steps.setUp();
    const SweepRun run = Run(steps, Fault{});
    steps.checkOutcome(run);
    if (steps.checkAfter)
        steps.checkAfter(run);
    return steps.stored();
}

// The faulted run, then (when it failed a call) the run without a fault that follows it, each judged, then the state
// after them.
inline SweepRun Step(const FaultSweepSteps &steps, const Fault &fault, const StoredValues &clean,
                     const Occurrences &before = {}) {
    steps.setUp();
    const StoredValues setUp = steps.stored ? steps.stored() : StoredValues{};
    SCOPED_TRACE(fault.Text());
    SweepRun faulted = Run(steps, fault, before);
    SCOPED_TRACE(faulted.Faulted()
                     ? "the call failed first: " + Describe(CallAt{faulted.failedCall, faulted.occurrence})
                     : "not reached: the operation made " + std::to_string(faulted.calls) + " calls");
    {
        SCOPED_TRACE(faulted.What().empty() ? std::string("the faulted run returned")
                                            : "the faulted run threw: " + faulted.What());
        steps.checkOutcome(faulted);
    }
    if (faulted.Faulted()) {
        const SweepRun again = Run(steps, Fault{});
        faulted.closed = faulted.closed && again.closed;
        SCOPED_TRACE(again.What().empty() ? std::string("the run without a fault after it returned")
                                          : "the run without a fault after it threw: " + again.What());
        steps.checkOutcome(again);
    }
    if (steps.checkAfter)
        steps.checkAfter(faulted);
    if (steps.stored)
        ExpectStored(steps, faulted, clean, setUp);
    return faulted;
}

} // namespace sweep_detail

// The sweep: N = 1, 2, ... until the operation ends without reaching call N; it stops at the first N whose checks
// fail (the trace names N, the function of that call and its occurrence, as a kept row names it). Answers the calls
// of the run that reached no fault.
inline FaultSweepSummary RunFaultSweep(const FaultSweepSteps &steps, FaultSweepOptions options = {}) {
    FaultSweepSummary summary;
    const int failedBefore = sweep_detail::FailedParts();
    const StoredValues clean = sweep_detail::CleanStore(steps);
    sweep_detail::Occurrences occurrences;
    for (DWORD n = 1; n <= options.maxCalls; ++n) {
        const SweepRun run = sweep_detail::Step(steps, {n, {}, options.span, options.status}, clean, occurrences);
        if (!run.Faulted()) {
            summary.calls = run.calls;
            EXPECT_EQ(run.calls, n - 1) << "the run without a fault made another number of calls than the sweep saw";
            ::testing::Test::RecordProperty("api_calls", static_cast<int>(run.calls));
            return summary;
        }
        summary.functions.push_back(run.failedCall);
        ++occurrences[run.failedCall];
        if (!run.closed || sweep_detail::FailedParts() != failedBefore)
            return summary;
    }
    ADD_FAILURE() << "the operation still reached call " << options.maxCalls << " with every earlier call failed";
    return summary;
}

// For an operation that ends with NotesTerm, as a console program run in the test process does: NotesTerm closes
// every handle, so the sweep's own check after the run finds none open. Made before the run, TermWatch checks after it
// that the last NotesTerm of the run found none open but those whose free the run's fault failed.
class TermWatch {
public:
    TermWatch() : terms_(NSTANDIN_OpenHandlesAtTerm(nullptr)) {}

    // Answers false, with a failure, when that NotesTerm found another handle open; true too when the run made none.
    bool ExpectClosedAtTerm(const SweepRun &run) const {
        NSTANDIN_OPENHANDLES open{};
        if (NSTANDIN_OpenHandlesAtTerm(&open) == terms_)
            return true;
        return sweep_detail::ExpectAtMost(sweep_detail::Counts(open), {}, run.failedFrees, "NotesTerm found");
    }

private:
    DWORD terms_;
};

// One call of a sweep alone, named by its function and occurrence, for the row of a table that keeps a fault a sweep
// found; fails when the operation makes no such call now.
inline void SweepAt(const FaultSweepSteps &steps, const CallAt &call, FaultSweepOptions options = {}) {
    SCOPED_TRACE(Describe(call) + (options.span == FaultSpan::Once ? "" : " and every call after it"));
    const StoredValues clean = sweep_detail::CleanStore(steps);
    const SweepRun run = sweep_detail::Step(steps, sweep_detail::Fault{0, call, options.span, options.status}, clean);
    EXPECT_EQ(run.failedCall, call.function) << "the operation makes no call " << Describe(call) << " now";
}

} // namespace test_support
