/* Controls.h - the stand-in's test controls as seen from inside the library.
 *
 * Status injection with filters or by place in the sequence of all calls, call counts and the call log, the stand-in
 * clock, the build version, the machine date separator, the add-in answers, the stop request, the search's use of its
 * index, and for the library's own tests the size at which a write-ahead log is started over. The NSTANDIN_* functions
 * of standin.h and the NSTANDIN_* environment variables (applied once per process) both land here. */
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "domino/types.h"

namespace standin {

struct AddinSettings {
    enum class Mode { Clock, Never, Always } mode = Mode::Clock;
    DWORD passes = 0; // 0 = no budget
    DWORD paceMs = 1000;
};

struct BuildVersion {
    LONG major = 8, minor = 5, maintenance = 3;
};

class Controls {
public:
    static Controls &Instance();

    // Reads the NSTANDIN_* environment once per process.
    void ApplyEnvironment();

    void Count(const char *call);
    DWORD CallCount(std::string_view call) const;
    // The injected answer for this call, or nothing. first/second: the call's text argument, its database path.
    std::optional<STATUS> Injected(const char *call, std::string_view first, std::string_view second);
    void Inject(std::string_view call, std::string_view filter, STATUS status, DWORD after, DWORD count);
    // Clears the named injections and the one by place in the sequence.
    void ClearInjections();
    // The sequence of calls that consult the injections, over every function and thread: started over (and its
    // injection disarmed), its length, its injection (n from 1; 0 disarms), the first call that injection failed.
    void ResetSequence();
    DWORD SequenceLength() const;
    void InjectNth(DWORD n, STATUS status, DWORD count);
    // The same injection placed at the occurrence-th call of one function after the arming (0 disarms).
    void InjectAtCall(std::string_view call, DWORD occurrence, STATUS status, DWORD count);
    std::string NthFailedCall() const;
    DWORD NthFailedCount(std::string_view call) const;
    void LogCall(const char *call, STATUS status);

    void SetClock(int mode, long long seconds);
    // Unix time in hundredths of a second.
    long long NowHundredths() const;

    void SetBuildVersion(BuildVersion version);
    std::optional<BuildVersion> ExplicitBuildVersion() const;

    void SetDateSeparator(std::string_view sep);
    std::string DateSeparator() const;

    void SetAddin(std::string_view spec);
    AddinSettings Addin() const;

    void RequestStop() { stop_ = true; }
    bool StopRequested() const { return stop_; }

    void SetSearchIndex(bool use) { searchIndex_ = use; }
    bool SearchIndex() const { return searchIndex_; }

    // Pages of a write-ahead log at which the storage checkpoints it and starts it over; 0: the storage's own.
    void SetLogPages(int pages) { logPages_ = pages; }
    int LogPages() const { return logPages_; }

private:
    Controls() = default;
    std::atomic<bool> stop_{false};
    std::atomic<bool> searchIndex_{true};
    std::atomic<int> logPages_{0};
};

// Parses "call[:filter]=status[@after][xcount];…" into injections; answers false on a malformed entry.
bool ParseInjectionSpec(std::string_view spec);
// Parses "n=status[xcount]" into the injection by place in the sequence; answers false when malformed.
bool ParseNthInjectionSpec(std::string_view spec);
// Parses "1.2.3" into a version.
std::optional<BuildVersion> ParseBuildVersion(std::string_view text);

} // namespace standin
