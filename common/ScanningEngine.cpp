// ScanningEngine - scans, credentials, server group, language decision and trace over the rvkit calls
// (see ScanningEngine.h).
#include "common/ScanningEngine.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "win/file.h"

#include "common/NumberToWString.h"
#include "common/TextEncoding.h"
#include "common/UpdateSettings.h"

namespace {

// Releases a scan's session exactly once: explicitly before an error is raised, or when the scan is left.
class SessionRelease {
public:
    // The caller constructs this only after a session was created successfully, since the
    // destructor destroys whatever handle it was given without testing it.
    explicit SessionRelease(RVKIT_SESSION session) : session_(session) {}
    ~SessionRelease() { Release(); }
    SessionRelease(const SessionRelease &) = delete;
    SessionRelease &operator=(const SessionRelease &) = delete;
    void Release() noexcept {
        // The flag falls before the engine call, so an explicit Release() turns the destructor's
        // later one into a no-op and the handle is never destroyed twice.
        if (held_) {
            held_ = false;
            RVKIT_Session_Destroy(session_); // the answer is not examined
        }
    }

private:
    RVKIT_SESSION session_;
    bool held_ = true;
};

// Also words the refusal of a message that is too long for the engine's length parameter, which
// GetSpamProbability reports as RVKIT_E_INVALID_ARGUMENT without calling the engine.
std::wstring CreateFailureText(std::uint32_t answer) {
    switch (answer) {
    case RVKIT_E_NO_MEMORY:
        return L"RVKIT_Session_CreateFromMemory: There is not enough memory available to succesfully complete the "
               L"request.";
    case RVKIT_E_INVALID_ARGUMENT:
        return L"RVKIT_Session_CreateFromMemory: Messagdata invalid.";
    case RVKIT_E_NOT_INITIALIZED:
        return L"RVKIT_Session_CreateFromMemory: The scanning Engine has not been succesfully initialized using "
               L"RVKIT_Engine Initialize.";
    case RVKIT_E_TOO_DEEP:
        return L"RVKIT_Session_CreateFromMemory: The email contained a large number of recursive parts (more than "
               L"64). To minimize the danger of a stack overflow, this email cannot be parsed.";
    default:
        return L"Unknown error from RVKIT_Session_CreateFromMemory: " + NumberToWString(answer);
    }
}

// Reached only with answers that IsProbability turned down and that are not
// RVKIT_E_CREDENTIALS_REJECTED, which GetSpamProbability throws as its own type beforehand.
std::wstring ProbabilityFailureText(std::uint32_t answer) {
    switch (answer) {
    case RVKIT_E_NO_MEMORY:
        return L"RVKIT_Spam_GetProbability: There is not enough memory available to succesfully complete the "
               L"request.";
    case RVKIT_E_NOT_INITIALIZED:
        return L"RVKIT_Spam_GetProbability: The scanning Engine has not been succesfully initialized using "
               L"RVKIT_Engine Initialize.";
    case RVKIT_E_UNKNOWN_SESSION:
        return L"RVKIT_Spam_GetProbability: The handle has not been created by RVKIT_Session_CreateFromMemory or "
               L"RVKIT_Session_CreateFromFile. Alternatively the handle has previously been released by "
               L"RVKIT_SessionDestroy.";
    case RVKIT_E_SESSION_BUSY:
        return L"RVKIT_Spam_GetProbability: The handle is currently in use by another thread. Only one thread can "
               L"use the handle at a time.";
    default:
        return L"Unknown error from RVKIT_Spam_GetProbability: " + NumberToWString(answer);
    }
}

// A successful rating does not answer with RVKIT_OK alone: the five range codes are successes too,
// so comparing with RVKIT_OK only would turn rated messages into errors. The number itself comes
// from the call's output parameter, not from this answer.
bool IsProbability(std::uint32_t answer) {
    return answer == RVKIT_OK || answer == RVKIT_PROBABILITY_1_19 || answer == RVKIT_PROBABILITY_20_39 ||
           answer == RVKIT_PROBABILITY_40_59 || answer == RVKIT_PROBABILITY_60_79 || answer == RVKIT_PROBABILITY_80_100;
}

// Depths and sizes from 2^31 - 1 on cannot be held in a wide text.
constexpr std::uint32_t kLargestTraceLength = 2147483646u;

// The object whose Initialize last succeeded; its destructor is the one that shuts the engine down again.
std::atomic<const ScanningEngine *> engineOwner{nullptr};

constexpr char kEngineUpdatePath[] = "/rvcore.ashx";

// The source is either the path of a staging file or a URL; both go through the same engine call,
// with the length counted in UTF-16 units.
std::uint32_t EngineUpdate(const std::u16string &source) {
    return RVKIT_Engine_Update(source.data(), static_cast<std::uint32_t>(source.size()));
}

} // namespace

ScanningEngine::ScanningEngine(std::int32_t probabilityParameter, std::int32_t serverGroupParameter)
    : probabilityParameter_(probabilityParameter), serverGroupParameter_(serverGroupParameter) {}

ScanningEngine::~ScanningEngine() {
    // A failed compare-exchange overwrites its expected value, so it needs a local copy of the
    // pointer. Comparing and clearing in one atomic step lets just the current owner through; an
    // object that never initialized the engine, or was replaced as owner, leaves it running.
    const ScanningEngine *self = this;
    if (engineOwner.compare_exchange_strong(self, nullptr))
        RVKIT_Engine_Shutdown(); // the answer is ignored
}

bool ScanningEngine::Initialize(std::wstring path) {
    // The path is kept even when the engine refuses it. Ownership is recorded only on RVKIT_OK, so
    // a refusal, including "already initialized", leaves the earlier owner in place.
    enginePath_ = std::move(path);
    const std::u16string path16 = WideToUtf16(enginePath_);
    const std::uint32_t answer = RVKIT_Engine_Initialize(path16.data(), static_cast<std::uint32_t>(path16.size()));
    switch (answer) {
    case RVKIT_OK:
        engineOwner.store(this);
        return true;
    case RVKIT_E_INVALID_ARGUMENT:
        throw EngineError(L"Filepath to Scanning Engine Was Invalid");
    case RVKIT_E_NOT_INITIALIZED:
        throw EngineError(
            L"The Scanning engine was not loaded. This may be caused by attempting to load an obsolete or "
            L"corrupted scanning engine");
    case RVKIT_E_ALREADY_INITIALIZED:
        throw EngineError(L"Scanning Engine already initialized");
    default:
        // The signed cast decides how the number reads: an answer of 4294967295 appears as -1
        // here, whereas the other failure texts pass the unsigned value.
        throw EngineError(L"Unknown error from RVKIT_Engine_Initialize: " +
                          NumberToWString(static_cast<std::int32_t>(answer)));
    }
}

// Leaves the recorded owner untouched, so the owner's destructor still makes its own shutdown call
// afterwards.
bool ScanningEngine::Shutdown() {
    const std::uint32_t answer = RVKIT_Engine_Shutdown();
    if (answer == RVKIT_OK)
        return true;
    // Keeps the printf line in order with text written through the C++ streams; the flush below
    // brings it out at once even when standard output is buffered.
    std::ios::sync_with_stdio(true);
    std::printf("RVKIT_Engine_Shutdown returned %i\n", static_cast<int>(answer));
    std::fflush(stdout);
    return false;
}

// Asks twice: first with null buffers to learn both lengths, then with buffers of that size.
void ScanningEngine::GetVersion(std::wstring &version, std::wstring &build) {
    std::uint32_t versionLength = 0;
    std::uint32_t buildLength = 0;
    // The buffers start from the caller's texts. If the first call answers anything but "buffer
    // too small", they keep that size and content, and this is what comes back unless the second
    // call writes over it.
    std::u16string version16 = WideToUtf16(version);
    std::u16string build16 = WideToUtf16(build);
    if (RVKIT_Engine_GetVersion(nullptr, &versionLength, nullptr, &buildLength) == RVKIT_E_BUFFER_TOO_SMALL) {
        version16.resize(std::min(versionLength, kMaxVersionLength));
        build16.resize(std::min(buildLength, kMaxVersionLength));
    }
    // The lengths are taken from the buffers again because the cap may have made them smaller than
    // reported: 5000 units become 1024. Passing on the reported length would tell the engine of
    // room that does not exist.
    versionLength = static_cast<std::uint32_t>(version16.size());
    buildLength = static_cast<std::uint32_t>(build16.size());
    RVKIT_Engine_GetVersion(version16.data(), &versionLength, build16.data(), &buildLength); // not examined
    version = Utf16ToWide(version16);
    build = Utf16ToWide(build16);
}

// Two sources are tried in order, and the second only when the first answers
// RVKIT_E_UPDATE_UNREACHABLE; any other refusal of the staging file is returned as it is.
std::uint32_t ScanningEngine::Update(const std::wstring &stagingFile) {
    const std::uint32_t answer = EngineUpdate(WideToUtf16(stagingFile));
    if (answer == RVKIT_OK) {
        // The engine took the staging file: it is used up, also when it was read-only.
        win::SetFileAttributesW(stagingFile.c_str(), win::FILE_ATTRIBUTE_NORMAL);
        // Windows refuses to delete a read-only file, hence the attribute reset first. Neither
        // result is examined, so a file that stays behind does not change the returned answer.
        win::DeleteFileW(stagingFile.c_str());
        return answer;
    }
    if (answer != RVKIT_E_UPDATE_UNREACHABLE)
        return answer;
    const std::string host = UpdateSettings::Host();
    if (host.empty())
        return answer; // no update service is configured
    return EngineUpdate(WideToUtf16(NarrowToWide("http://" + host + kEngineUpdatePath)));
}

bool ScanningEngine::SetCommunityServerGroup(const std::wstring &group) {
    // The engine gets a pointer into the member, not into a temporary, so the text outlives this
    // call. The new name stays stored even when the engine refuses it.
    serverGroup_ = WideToUtf16(group);
    const std::uint32_t answer =
        RVKIT_Spam_SetCommunityServerGroup(serverGroup_.c_str(), static_cast<std::uint32_t>(serverGroup_.size()),
                                           static_cast<std::uint32_t>(serverGroupParameter_));
    switch (answer) {
    case RVKIT_OK:
        return true;
    case RVKIT_E_NO_MEMORY:
        throw EngineError(L"There is not enough memory available to successfully initialize the antisoam community "
                          L"subsystem.");
    case RVKIT_E_INVALID_ARGUMENT:
        throw EngineError(L"Servergroupname invalid.");
    case RVKIT_E_NOT_INITIALIZED:
        throw EngineError(L"The scanning engine has not been succesfully initialized using RVKIT_Engine_Initialize");
    default:
        throw EngineError(L"Unknown error from RVKIT_Spam_GetCommunityHealth: " + NumberToWString(answer));
    }
}

void ScanningEngine::SetPassword(const std::wstring &password) {
    // Nothing reaches the engine here; each scan passes this buffer on in SetCredentials. No lock
    // guards it, so replacing it while a scan runs could free the text that scan is reading.
    password_ = WideToUtf16(password);
}

ScanningEngine::Statistics ScanningEngine::CommunityStatistics() const {
    // The copy is made under the lock, so its seven words all stem from one scan. Before the first
    // statistics call they are all zero.
    std::lock_guard<std::mutex> lock(statisticsMutex_);
    return statistics_;
}

// Credentials belong to a session, so every scan sets them anew, before the rating. The three
// values are checked first, and the engine is not called while one is missing; the first missing
// one, in the order product code, account, password, names the error.
std::uint32_t ScanningEngine::SetCredentials(const RVKIT_SESSION &session) {
    if (productCode == 0)
        throw SetCommunityCredentialsError(L"Productcode is not set");
    if (accountId == 0)
        throw SetCommunityCredentialsError(L"Account/userid is not set");
    if (password_.empty())
        throw SetCommunityCredentialsError(L"Password is not set");
    const std::uint32_t answer = RVKIT_Spam_SetCommunityCredentials(session, productCode, accountId, password_.c_str(),
                                                                    static_cast<std::uint32_t>(password_.size()));
    switch (answer) {
    case RVKIT_E_NO_MEMORY:
        throw SetCommunityCredentialsError(
            L"There is not enough memory available to successfully complete the request.");
    case RVKIT_E_INVALID_ARGUMENT:
        throw SetCommunityCredentialsError(L"A NULL pointer were passed in Password.");
    case RVKIT_E_NOT_INITIALIZED:
        throw SetCommunityCredentialsError(L"The scanning engine has not been successfully initialized.");
    case RVKIT_E_UNKNOWN_SESSION:
        throw SetCommunityCredentialsError(L"The handle has not been created, or has been released.");
    case RVKIT_E_SESSION_BUSY:
        throw SetCommunityCredentialsError(
            L"The handle is currently in use by another thread. Only onne thread can use the handle at a time.");
    default:
        return answer; // 0, and any answer the engine may add, lets the scan go on
    }
}

// The order is fixed: create the session, give it the credentials, rate the message, then read
// statistics, trace and language from the same session before it is released. Outputs that were
// not asked for keep the caller's values: `language` is untouched when no languages are
// configured, and `traceText` when trace is off.
std::int32_t ScanningEngine::GetSpamProbability(std::int32_t &probability, std::int32_t &language,
                                                const std::string &message, const std::vector<std::int32_t> &languages,
                                                bool statistics, bool trace, std::wstring &traceText) {
    // The engine takes a 32-bit length; a longer text is invalid message data, not a shorter message.
    if (message.size() > std::numeric_limits<std::uint32_t>::max())
        throw EngineError(CreateFailureText(RVKIT_E_INVALID_ARGUMENT));

    RVKIT_SESSION session = 0;
    std::uint32_t answer = RVKIT_Session_CreateFromMemory(reinterpret_cast<const std::uint8_t *>(message.data()),
                                                          static_cast<std::uint32_t>(message.size()), &session);
    if (answer != RVKIT_OK)
        throw EngineError(CreateFailureText(answer));
    // From here on the guard covers every exit, including exceptions that are not caught below,
    // such as std::length_error from GetTrace or a failed allocation.
    SessionRelease release(session);

    try {
        SetCredentials(session);
    } catch (SetCommunityCredentialsError error) {
        release.Release();
        throw EngineError(L"Could not set community credentials: " + error.Message());
    }

    answer = RVKIT_Spam_GetProbability(session, probabilityParameter_, &probability);
    if (!IsProbability(answer)) {
        release.Release();
        // Separated from the other failures so that a caller can tell wrong credentials from an
        // engine fault by the exception type.
        if (answer == RVKIT_E_CREDENTIALS_REJECTED)
            throw InvalidCredentials(L"The credentials provided were rejected by the anti spam community servers. "
                                     L"Or no credentials were provided.");
        throw EngineError(ProbabilityFailureText(answer));
    }

    if (statistics) {
        // Starts zeroed, so a call that writes nothing stores zeros instead of undefined values.
        // The engine fills this local array without the lock; the mutex is held just for the copy,
        // and scans do not wait for each other's engine call.
        Statistics words{};
        RVKIT_Spam_GetCommunityStatistics(session, &words[0], &words[1], &words[2], &words[3], &words[4], &words[5],
                                          &words[6]); // the answer is not examined
        std::lock_guard<std::mutex> lock(statisticsMutex_);
        statistics_ = words;
    }
    if (trace)
        GetTrace(session, traceText);
    if (!languages.empty())
        language = GetBestLanguage(session, languages);
    release.Release();
    return probability;
}

std::int32_t ScanningEngine::GetBestLanguage(const RVKIT_SESSION &session, const std::vector<std::int32_t> &languages) {
    std::int32_t best = 0;
    std::uint32_t bestRelevance = 0;
    // Any answer other than RVKIT_OK ends the list, a failure as well as its regular end, and the
    // best entry found so far still counts.
    for (std::uint32_t index = 0; index < kMaxEntries; ++index) {
        std::int32_t entryLanguage = 0;
        std::uint32_t entryRelevance = 0;
        if (RVKIT_Language_GetLanguageRelevance(session, index, &entryLanguage, &entryRelevance) != RVKIT_OK)
            break;
        for (std::int32_t configured : languages) {
            // The strict comparison against a start of 0 means that an entry of relevance 0 is
            // never chosen and that the earlier of two equals stays. With languages 2 and 3
            // configured and entries 1 at 90, 2 at 70 and 3 at 70, the result is 2: language 1 is
            // not configured, and 3 does not exceed 70. A language configured twice changes
            // nothing.
            if (configured == entryLanguage && bestRelevance < entryRelevance) {
                best = entryLanguage;
                bestRelevance = entryRelevance;
            }
        }
    }
    return best;
}

void ScanningEngine::GetTrace(const RVKIT_SESSION &session, std::wstring &text) {
    text = L"\nSCANNING ENGINE TRACE";
    std::uint32_t depth = 0;
    std::uint32_t size = 0;
    std::u16string entry;
    for (std::uint32_t index = 0; index < kMaxEntries; ++index) {
        // The null buffer makes this a question for the entry's size; the text is fetched by the
        // second call once the buffer has that size.
        std::uint32_t answer = RVKIT_Session_GetLastTrace(session, index, &depth, nullptr, &size);
        if (answer == RVKIT_E_BUFFER_TOO_SMALL) {
            // Checked before the resize, so an absurd size from the engine ends the trace with an
            // exception instead of a huge allocation.
            if (size > kLargestTraceLength)
                throw std::length_error("trace entry too long");
            entry.resize(size);
            answer = RVKIT_Session_GetLastTrace(session, index, &depth, entry.data(), &size);
        }
        if (depth > kLargestTraceLength)
            throw std::length_error("trace entry too deep");
        text += L'\n';
        // One tab per level: an entry "x" at depth 2 adds a line break, two tabs and "x".
        text.append(depth, L'\t');
        text += Utf16ToWide(entry); // at its full length, NULs included
        if (answer == RVKIT_E_NO_MORE_ENTRIES)
            return;
    }
}
