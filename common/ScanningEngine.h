// ScanningEngine - the one class through which the system talks to the scanning-engine library (rvkit).
//
// An object holds what the engine's calls need beyond the message: the community server group, two fixed call
// parameters and the community credentials (set once at start-up, only read by scans afterwards). Each scan runs
// in an engine session of its own, released exactly once on every way out, and may fetch the community statistics,
// the engine's trace and the best configured language. Failures are thrown as EngineError, InvalidCredentials or
// (inside a scan only) SetCommunityCredentialsError, each with a fixed message; out-of-memory passes unchanged.
// One object serves many threads at once: scans share no state but the statistics copy, kept under a mutex.
// The engine library is process-wide: the object whose Initialize last succeeded owns it, and only the owner's
// destructor shuts the engine down once more, so an object that merely scans never stops an engine others use.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "rvkit/rvkit.h"

#include "common/ErrorBase.h"

class ScanningEngine {
public:
    RV_ERROR_CLASS(EngineError);
    RV_ERROR_CLASS(InvalidCredentials);
    RV_ERROR_CLASS(SetCommunityCredentialsError);

    using Statistics = std::array<std::uint32_t, 7>;

    ScanningEngine(std::int32_t probabilityParameter, std::int32_t serverGroupParameter);
    ScanningEngine(const ScanningEngine &) = delete;
    ScanningEngine &operator=(const ScanningEngine &) = delete;
    // The owner of the engine shuts it down again (a second shutdown after Shutdown is harmless); silent.
    ~ScanningEngine();

    // --- Start-up: set before the first scan, read-only while scans run. ---

    // Stores the path of the engine's core file and starts the engine library on it; true when the engine is
    // ready, and this object then owns it. A refusal throws EngineError.
    bool Initialize(std::wstring path);
    // Stops the engine library; false, with a line on standard output, when it refuses.
    bool Shutdown();

    // --- The engine as a whole. ---

    // The engine's version and build texts; nothing is reported when the engine fails.
    void GetVersion(std::wstring &version, std::wstring &build);
    // Lets the engine update itself from the staging file, and from the update service (rvl_update_host) when the
    // staging file is not there. Returns the engine's answer; a staging file the engine took is deleted.
    std::uint32_t Update(const std::wstring &stagingFile);

    // Stores the name, then hands the stored copy to the engine; every refusal throws EngineError.
    bool SetCommunityServerGroup(const std::wstring &group);
    void SetPassword(const std::wstring &password);
    std::int32_t productCode = 0; // 0: not set
    std::int32_t accountId = 0;   // 0: not set

    // --- One scan. ---

    // Scans one message in a session of its own and returns the probability the engine wrote into `probability`.
    // With languages configured, `language` receives the best configured language (0: none); with `trace`,
    // `traceText` receives the engine's trace; with `statistics`, the community statistics are fetched.
    std::int32_t GetSpamProbability(std::int32_t &probability, std::int32_t &language, const std::string &message,
                                    const std::vector<std::int32_t> &languages, bool statistics, bool trace,
                                    std::wstring &traceText);

    // The same for a verdict record with the fields `probability` and `language`.
    template <typename Result>
    std::int32_t GetSpamProbability(Result &result, const std::string &message,
                                    const std::vector<std::int32_t> &languages, bool statistics, bool trace,
                                    std::wstring &traceText) {
        return GetSpamProbability(result.probability, result.language, message, languages, statistics, trace,
                                  traceText);
    }

    // The words of the latest statistics call of any scan.
    Statistics CommunityStatistics() const;

    // --- Steps of a scan, each on the scan's running session. ---

    // Gives the session the credentials; a missing value or a refusal throws SetCommunityCredentialsError.
    std::uint32_t SetCredentials(const RVKIT_SESSION &session);
    // The configured language the engine rates highest; the first one reported wins a tie; 0 when none.
    std::int32_t GetBestLanguage(const RVKIT_SESSION &session, const std::vector<std::int32_t> &languages);
    // Replaces `text` with a heading and one line per trace entry, indented by its depth in tabs.
    void GetTrace(const RVKIT_SESSION &session, std::wstring &text);

    // An engine that never ends an enumeration is cut off after this many entries.
    static constexpr std::uint32_t kMaxEntries = 10000;
    // Version and build texts longer than this many UTF-16 units are not taken from the engine.
    static constexpr std::uint32_t kMaxVersionLength = 1024;

private:
    std::wstring enginePath_;
    std::u16string serverGroup_; // UTF-16, as the engine takes it; stays until the next call
    const std::int32_t probabilityParameter_;
    const std::int32_t serverGroupParameter_;
    std::u16string password_; // UTF-16, handed to the engine in place

    mutable std::mutex statisticsMutex_;
    Statistics statistics_{};
};
