// FaultTable - tables of stand-in API failures, run row by row through the stand-in's status injection.
//
// A row names the API call that fails (a Fault, or several), with whatever the test expects of that failure.
// RunFaultTable runs the test's body once per row: the body arms the row's faults when its set-up is done
// (FaultSwitch::Arm), may end them early (Clear, to look at what stayed behind), and every injection is cleared when
// the row ends, passed or not. A row may break another stand-in too (the scanning engine's): its member `other` arms
// and clears that fault with the API's. Each row's failures are traced with its faults ("NSFDbClose[RURizi]@2x0").
// EachCallInTurn makes the rows that fail the first, second, ... N-th call of one function in turn. Header-only: it
// needs only the stand-in library.
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "domino/standin.h"
#include "domino/types.h"

namespace test_support {

struct Fault {
    const char *call = nullptr;   // the API function that fails; null: the row fails nothing
    const char *filter = nullptr; // only calls whose first text argument or database name contains it; null: any
    DWORD after = 0;              // calls of it that pass first
    STATUS status = NOERROR;      // NOERROR: the status of the table
    DWORD count = 1;              // calls that fail; 0: every later one
};

// A fault of another stand-in than the API's, which a row breaks beside its API faults: `arm` makes it, `clear` ends
// it (and must not throw), `what` names it in the trace. Empty: the row breaks nothing else.
struct OtherFault {
    std::string what;
    std::function<void()> arm;
    std::function<void()> clear;
};

// "call[filter]@afterxcount" (after and count only where they are not 0 and 1; x0: every later call), for traces.
inline std::string Describe(const Fault &fault) {
    if (fault.call == nullptr)
        return "no fault";
    std::string text = fault.call;
    if (fault.filter != nullptr)
        text += std::string("[") + fault.filter + "]";
    if (fault.after != 0)
        text += "@" + std::to_string(fault.after);
    if (fault.count != 1)
        text += "x" + std::to_string(fault.count);
    return text;
}

// Arms a fault in the stand-in; a fault without a call arms nothing.
inline void Inject(const Fault &fault, STATUS tableStatus = ERR_SI_DB_IO) {
    if (fault.call != nullptr)
        NSTANDIN_Inject(fault.call, fault.filter, fault.status != NOERROR ? fault.status : tableStatus, fault.after,
                        fault.count);
}

// The faults of the row being run; every injection is cleared when it goes.
class FaultSwitch {
public:
    FaultSwitch(std::vector<Fault> faults, STATUS tableStatus, OtherFault other = {})
        : faults_(std::move(faults)), status_(tableStatus), other_(std::move(other)) {}
    ~FaultSwitch() { Clear(); }
    FaultSwitch(const FaultSwitch &) = delete;
    FaultSwitch &operator=(const FaultSwitch &) = delete;

    void Arm() const {
        for (const Fault &fault : faults_)
            Inject(fault, status_);
        ArmOther();
    }
    // Arms the faults with a filter known only once the row runs (a name made for it).
    void Arm(const char *filter) const {
        for (Fault fault : faults_) {
            fault.filter = filter;
            Inject(fault, status_);
        }
        ArmOther();
    }
    void Clear() const {
        NSTANDIN_ClearInjections();
        if (other_.clear)
            other_.clear();
    }

private:
    void ArmOther() const {
        if (other_.arm)
            other_.arm();
    }

    std::vector<Fault> faults_;
    STATUS status_;
    OtherFault other_;
};

// The faults of a row: the row itself when it is a Fault (as EachCallInTurn makes them), its member `fault`, its
// member `faults` when one row breaks several calls, or none when the row breaks another stand-in only.
template <typename Row> std::vector<Fault> FaultsOf(const Row &row) {
    if constexpr (std::is_same_v<Row, Fault>)
        return {row};
    else if constexpr (requires { row.faults; })
        return {row.faults.begin(), row.faults.end()};
    else if constexpr (requires { row.fault; })
        return {row.fault};
    else
        return {};
}

// The row's fault of another stand-in: its member `other`, if it has one.
template <typename Row> OtherFault OtherFaultOf(const Row &row) {
    if constexpr (requires { row.other; })
        return row.other;
    else
        return {};
}

// "NSFDbOpen[names] + engine call", or "no fault" when the row breaks nothing.
inline std::string Describe(const std::vector<Fault> &faults, const OtherFault &other) {
    std::string trace;
    for (const Fault &fault : faults) {
        if (fault.call != nullptr)
            trace += (trace.empty() ? "" : " + ") + Describe(fault);
    }
    if (!other.what.empty())
        trace += (trace.empty() ? "" : " + ") + other.what;
    return trace.empty() ? "no fault" : trace;
}

// Runs body(row, faultSwitch) for each row of the table, with the row's faults traced. Injections left by an
// earlier test or row are cleared first.
template <typename Rows, typename Body>
void RunFaultTable(const Rows &rows, Body &&body, STATUS tableStatus = ERR_SI_DB_IO) {
    for (const auto &row : rows) {
        std::vector<Fault> faults = FaultsOf(row);
        OtherFault other = OtherFaultOf(row);
        SCOPED_TRACE(Describe(faults, other));
        NSTANDIN_ClearInjections();
        if (other.clear)
            other.clear();
        const FaultSwitch faultSwitch(std::move(faults), tableStatus, std::move(other));
        body(row, faultSwitch);
    }
}

// The faults that fail the first, second, ... calls-th call of one function in turn (after = 0 ... calls - 1).
inline std::vector<Fault> EachCallInTurn(const Fault &first, DWORD calls) {
    std::vector<Fault> faults;
    for (DWORD after = 0; after < calls; ++after) {
        Fault fault = first;
        fault.after = first.after + after;
        faults.push_back(fault);
    }
    return faults;
}

} // namespace test_support
