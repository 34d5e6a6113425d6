// engine - the scanning-engine stand-in: the RVKIT_* calls over the definitions of the core file.
//
// One engine per process: initialised from a core file, updated from a file or an http address, shut down.
// Sessions are rated when they are created and hold the definitions they started with, so an update never
// disturbs a running scan; a session serves one thread at a time and answers "busy" to a second one. Every call
// goes through the test controls (injection, counts, call log) first.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "rvkit/rvkit.h"
#include "rvkit/standin.h"
#include "support/AsciiText.h"
#include "support/IniFile.h"
#include "support/NumberSetting.h"
#include "support/Utf8.h"

#include "controls.h"
#include "definitions.h"
#include "http_get.h"
#include "notes_ini.h"

namespace rvkit {
namespace {

// Serves the exported engine calls from one process-wide Engine, which holds the current
// definitions, the server group and the open sessions. The RVKIT_* engine calls run inside Call,
// which lets an injected answer replace the work and records the outcome.
// RVKIT_Session_CreateFromMemory does all the rating; later calls on a session enter through
// SessionUse and read or complete what is stored there. The engine mutex guards the session map
// and the engine's plain fields, while a session's own data is guarded by its busy flag.
// Definitions are never changed once installed: an update swaps the shared pointer.
struct TraceEntry {
    uint32_t depth = 0;
    std::u16string text;
};

struct Session {
    RVKIT_SESSION id = 0;
    // A share of its own, because analysis.matched points into these rules; after an update or a
    // shutdown, sessions may be their last owners.
    std::shared_ptr<const Definitions> defs;
    std::u16string group;
    uint32_t bytes = 0;
    Analysis analysis;
    bool hasCredentials = false;
    int32_t account = 0;
    std::u16string password;
    std::vector<TraceEntry> trace;
    // Atomic because SessionUse sets and clears it without the engine mutex, while
    // RVKIT_Session_Destroy reads it.
    std::atomic<bool> busy{false};
};

struct Engine {
    std::mutex mutex;
    bool initialised = false;
    // The file an update replaces, made absolute where possible.
    std::string corePath;
    std::shared_ptr<const Definitions> defs;
    std::u16string group;
    uint32_t groupParam = 0;
    std::unordered_map<RVKIT_SESSION, std::shared_ptr<Session>> sessions;
    // Starts at 1, so 0 is never a handle, and is not reset by a new initialisation, so an old
    // handle cannot come to name a newer session.
    RVKIT_SESSION nextId = 1;
    // The three counters are atomic because session calls raise and read them without the engine
    // mutex.
    std::atomic<uint32_t> sessionsCreated{0};
    std::atomic<uint32_t> probabilityCalls{0};
    std::atomic<uint32_t> highProbabilities{0};
};

Engine &TheEngine() {
    static Engine *engine = new Engine; // never destroyed: the host may call us from its own static destructors
    return *engine;
}

// Widens byte by byte, which is right for ASCII only. It is used for numbers and for the version,
// which the parser limits to digits and dots.
std::u16string Ascii16(const std::string &text) {
    return std::u16string(text.begin(), text.end());
}

// Sets out only on success. An empty file counts as read; Parse is what refuses it.
bool ReadFile(const std::string &path, std::string &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream data;
    data << in.rdbuf();
    if (in.bad())
        return false;
    out = data.str();
    return true;
}

// Runs one engine call: injection first, then the call itself; every call is counted and logged.
template <typename Body> uint32_t Call(const char *fn, Body body) {
    uint32_t answer = 0;
    // An injected answer skips the body entirely, so neither engine nor session changes.
    if (!controls::Injected(fn, answer))
        answer = body();
    // Recorded after the body has returned, so the log shows calls in the order they finished, and
    // a SessionUse inside the body has already released its session.
    controls::Record(fn, answer);
    return answer;
}

// Marks a session busy for the duration of one call; a second thread gets RVKIT_E_SESSION_BUSY.
class SessionUse {
public:
    // Finds the session under the engine mutex, then claims it with the busy flag alone, so a long
    // call on one session does not hold up the others. When either step fails, ok() is false and
    // answer() says why.
    SessionUse(RVKIT_SESSION id, const char *fn) {
        Engine &e = TheEngine();
        {
            std::lock_guard<std::mutex> lock(e.mutex);
            if (!e.initialised) {
                answer_ = RVKIT_E_NOT_INITIALIZED;
                return;
            }
            auto found = e.sessions.find(id);
            if (found == e.sessions.end()) {
                answer_ = RVKIT_E_UNKNOWN_SESSION;
                return;
            }
            // The copied pointer keeps the session alive after the mutex is released, even if its
            // map entry is erased before the call ends.
            session_ = found->second;
        }
        bool expected = false;
        // Test and set are one atomic step; with a separate check, two threads could both find the
        // session free.
        if (!session_->busy.compare_exchange_strong(expected, true)) {
            // Dropping the pointer makes ok() false and also keeps the destructor from clearing
            // the flag that the other thread still holds.
            session_.reset();
            answer_ = RVKIT_E_SESSION_BUSY;
            return;
        }
        // Waits after the session is marked busy and without the engine mutex, so a second thread
        // can get in and receive the busy answer.
        controls::Delay(fn);
    }
    ~SessionUse() {
        if (session_)
            session_->busy.store(false);
    }
    SessionUse(const SessionUse &) = delete;
    SessionUse &operator=(const SessionUse &) = delete;

    bool ok() const { return session_ != nullptr; }
    uint32_t answer() const { return answer_; }
    // Only valid after ok() was true; otherwise there is no session to refer to.
    Session &session() { return *session_; }

private:
    std::shared_ptr<Session> session_;
    uint32_t answer_ = RVKIT_OK;
};

// A rating above 0 is reported through a non-zero code, so callers must not take every non-zero
// answer for a failure. 19 gives RVKIT_PROBABILITY_1_19, 20 gives RVKIT_PROBABILITY_20_39, and 80
// and above give the last band.
uint32_t ProbabilityAnswer(int32_t p) {
    if (p <= 0)
        return RVKIT_OK;
    if (p < 20)
        return RVKIT_PROBABILITY_1_19;
    if (p < 40)
        return RVKIT_PROBABILITY_20_39;
    if (p < 60)
        return RVKIT_PROBABILITY_40_59;
    if (p < 80)
        return RVKIT_PROBABILITY_60_79;
    return RVKIT_PROBABILITY_80_100;
}

// A rejected account fails even when it is also listed with a matching password. With no accounts
// listed, any non-zero account with a non-empty password passes. The lists are those the session
// started with, not those of a later update.
bool CredentialsAccepted(const Session &s) {
    if (!s.hasCredentials || s.account == 0 || s.password.empty() || s.defs->rejected.count(s.account))
        return false;
    if (s.defs->accounts.empty())
        return true;
    auto found = s.defs->accounts.find(s.account);
    return found != s.defs->accounts.end() &&
           found->second == support::Utf16ToUtf8(s.password.data(), s.password.size());
}

// Starts afresh each time, so asking twice for the probability does not double the lines. Two
// matched rules and one language give five entries: the opening line, two rules, the probability
// and the language. The id must already be set, since the opening line prints it.
void BuildTrace(Session &s) {
    s.trace.clear();
    s.trace.push_back({0, u"session " + Ascii16(std::to_string(s.id)) + u", " + Ascii16(std::to_string(s.bytes)) +
                              u" bytes, group " + s.group});
    for (const Rule *rule : s.analysis.matched)
        s.trace.push_back(
            {1, u"rule '" + support::Utf8ToUtf16(rule->text) + u"' weight " + Ascii16(std::to_string(rule->weight))});
    s.trace.push_back({0, u"probability " + Ascii16(std::to_string(s.analysis.probability))});
    for (const LanguageHit &hit : s.analysis.languages)
        s.trace.push_back({1, u"language " + Ascii16(std::to_string(hit.id)) + u" relevance " +
                                  Ascii16(std::to_string(hit.relevance))});
}

constexpr int kFetchReadTimeoutSeconds = 30;
constexpr long long kLongestFetchDeadlineSeconds = 86400;
constexpr long long kHighestFetchMinRate = 1024 * 1024;

constexpr support::NumberSetting kFetchDeadlineSetting{"StandIn_EngineUpdateDeadline", 1, kLongestFetchDeadlineSeconds,
                                                       kDefaultFetchDeadline.count()};
constexpr support::NumberSetting kFetchMinRateSetting{"StandIn_EngineUpdateMinRate", 1, kHighestFetchMinRate,
                                                      kDefaultFetchMinRate};

// A whole-number setting of the notes.ini the stand-in runtime reads (NSTANDIN_NOTESINI); without that file, or
// without the setting, its default. Read at each update, so a changed setting counts; a refused value gives the
// default and a line on the standard error, which the server writes into its console log.
long long FetchSetting(const support::NumberSetting &setting) {
    // Stays without a value when the file or the setting is absent, which is how the reader knows
    // to use the default.
    std::optional<std::string> text;
    if (std::vector<std::string> lines; ReadNotesIni(lines))
        text = support::ini::FirstValue(lines, setting.name);
    const support::NumberReading reading = support::ReadNumberSetting(setting, text);
    if (!reading.refusal.empty())
        support::SayRefusal(reading.refusal);
    return reading.value;
}

// StandIn_EngineUpdateDeadline: whole seconds from 1 to a day.
std::chrono::milliseconds FetchDeadline() {
    return std::chrono::seconds(FetchSetting(kFetchDeadlineSetting));
}

// StandIn_EngineUpdateMinRate: whole bytes a second from 1 to 1 MB, kept over each window of the fetch.
std::uint32_t FetchMinRate() {
    // The highest accepted value is 1048576, so the cast loses nothing of it.
    return static_cast<std::uint32_t>(FetchSetting(kFetchMinRateSetting));
}

// Fetches and parses without the engine mutex, so other calls go on during a slow download, then
// takes it again to compare and install. The state may change in between, which is why the
// initialised flag is tested twice.
uint32_t Update(const std::string &source) {
    Engine &e = TheEngine();
    {
        std::lock_guard<std::mutex> lock(e.mutex);
        if (!e.initialised)
            return RVKIT_E_NOT_INITIALIZED;
    }
    std::string text;
    // Only this exact lower-case prefix leads to the network; any other source is taken as a file
    // path.
    if (source.compare(0, 7, "http://") == 0) {
        int status = 0;
        FetchLimits limits;
        limits.timeoutSeconds = kFetchReadTimeoutSeconds;
        limits.deadline = FetchDeadline();
        limits.minRate = FetchMinRate();
        if (!HttpGet(source, status, text, limits))
            return RVKIT_E_UPDATE_UNREACHABLE;
        // A missing file on the server means there is nothing to update to, not that the server
        // failed.
        if (status == 404)
            return RVKIT_E_UPDATE_NOT_NEWER;
        if (status != 200)
            return RVKIT_E_UPDATE_UNREACHABLE;
    } else if (source.empty() || !ReadFile(source, text)) {
        return RVKIT_E_UPDATE_UNREACHABLE;
    }
    auto candidate = std::make_shared<Definitions>();
    if (!Parse(text, *candidate))
        return RVKIT_E_UPDATE_INCOMPATIBLE;

    // Held to the end, so two updates cannot both pass the version check and then install in the
    // wrong order.
    std::lock_guard<std::mutex> lock(e.mutex);
    if (!e.initialised)
        return RVKIT_E_NOT_INITIALIZED;
    // The order of the checks settles the answer when several apply: a file that is both unsigned
    // and older answers RVKIT_E_UPDATE_UNSIGNED.
    if (candidate->compat != e.defs->compat)
        return RVKIT_E_UPDATE_INCOMPATIBLE;
    if (!candidate->isSigned)
        return RVKIT_E_UPDATE_UNSIGNED;
    if (!IsNewer(*candidate, *e.defs))
        return RVKIT_E_UPDATE_NOT_NEWER;
    // Written beside the core file so that the rename stays within one directory and replaces the
    // old file in one step. Until then a failed write leaves the old core file whole.
    const std::string temporary = e.corePath + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Forces buffered data out now, so a full disk shows in the stream state tested next and
        // not only when the stream closes.
        out.flush();
        if (!out) {
            std::remove(temporary.c_str());
            return RVKIT_E_UPDATE_NOT_WRITTEN;
        }
    }
    if (std::rename(temporary.c_str(), e.corePath.c_str()) != 0) {
        std::remove(temporary.c_str());
        return RVKIT_E_UPDATE_NOT_WRITTEN;
    }
    // Done last, so the engine never runs on definitions that its core file does not hold. Open
    // sessions keep the earlier ones.
    e.defs = std::move(candidate);
    return RVKIT_OK;
}

} // namespace
} // namespace rvkit

using namespace rvkit;

extern "C" uint32_t RVKIT_Engine_Initialize(const char16_t *path, uint32_t len) {
    static constexpr const char *fn = "RVKIT_Engine_Initialize";
    return Call(fn, [&]() -> uint32_t {
        Engine &e = TheEngine();
        std::lock_guard<std::mutex> lock(e.mutex);
        // A second initialisation is refused, not ignored; the engine must be shut down before
        // another core file can be loaded.
        if (e.initialised)
            return RVKIT_E_ALREADY_INITIALIZED;
        if (path == nullptr || len == 0)
            return RVKIT_E_INVALID_ARGUMENT;
        std::string file = support::Utf16ToUtf8(path, len);
        std::string text;
        if (!ReadFile(file, text))
            return RVKIT_E_INVALID_ARGUMENT;
        auto defs = std::make_shared<Definitions>();
        // A file that can be read but not parsed gets a different answer from one that cannot be
        // read, which is an invalid argument.
        if (!Parse(text, *defs))
            return RVKIT_E_NOT_INITIALIZED;
        // Keep the absolute path: an update must replace this file even after the current directory changed.
        if (char *absolute = ::realpath(file.c_str(), nullptr)) {
            file = absolute;
            std::free(absolute);
        }
        // Nothing in the engine changes before this point, so a failed initialisation can simply
        // be tried again.
        e.corePath = file;
        e.defs = std::move(defs);
        e.initialised = true;
        // The statistics start over with each initialisation.
        e.sessionsCreated = 0;
        e.probabilityCalls = 0;
        e.highProbabilities = 0;
        SayMissingCredentialsOnce();
        return RVKIT_OK;
    });
}

extern "C" uint32_t RVKIT_Engine_Shutdown(void) {
    static constexpr const char *fn = "RVKIT_Engine_Shutdown";
    return Call(fn, []() -> uint32_t {
        Engine &e = TheEngine();
        std::lock_guard<std::mutex> lock(e.mutex);
        // Answers success even when the engine was not initialised. Open sessions stay in the map:
        // calls through SessionUse now answer RVKIT_E_NOT_INITIALIZED, but RVKIT_Session_Destroy
        // does not test the flag, so owners can still release them.
        e.initialised = false;
        // Gives up only the engine's share; sessions still open keep theirs.
        e.defs.reset();
        e.group.clear();
        return RVKIT_OK;
    });
}

extern "C" uint32_t RVKIT_Engine_GetVersion(char16_t *ver, uint32_t *verLen, char16_t *build, uint32_t *buildLen) {
    static constexpr const char *fn = "RVKIT_Engine_GetVersion";
    return Call(fn, [&]() -> uint32_t {
        Engine &e = TheEngine();
        std::lock_guard<std::mutex> lock(e.mutex);
        if (!e.initialised)
            return RVKIT_E_NOT_INITIALIZED;
        // The length pointers are required even when only sizes are wanted, because the needed
        // sizes are returned through them.
        if (verLen == nullptr || buildLen == nullptr)
            return RVKIT_E_INVALID_ARGUMENT;
        const std::u16string version = Ascii16(e.defs->version);
        const std::u16string number = Ascii16(std::to_string(e.defs->build));
        // If either buffer is absent or too small, neither text is written and both needed lengths
        // are reported, so one more call is enough. Version "1.10.2" needs 6 units, with no room
        // for a NUL.
        if (ver == nullptr || build == nullptr || *verLen < version.size() || *buildLen < number.size()) {
            *verLen = static_cast<uint32_t>(version.size());
            *buildLen = static_cast<uint32_t>(number.size());
            return RVKIT_E_BUFFER_TOO_SMALL;
        }
        std::copy(version.begin(), version.end(), ver);
        std::copy(number.begin(), number.end(), build);
        *verLen = static_cast<uint32_t>(version.size());
        *buildLen = static_cast<uint32_t>(number.size());
        return RVKIT_OK;
    });
}

extern "C" uint32_t RVKIT_Engine_Update(const char16_t *source, uint32_t len) {
    static constexpr const char *fn = "RVKIT_Engine_Update";
    return Call(fn, [&]() -> uint32_t {
        // A null source becomes an empty one, which an initialised engine answers with
        // RVKIT_E_UPDATE_UNREACHABLE.
        return Update(source == nullptr ? std::string() : support::Utf16ToUtf8(source, len));
    });
}

extern "C" uint32_t RVKIT_Spam_SetCommunityServerGroup(const char16_t *group, uint32_t len, uint32_t param) {
    static constexpr const char *fn = "RVKIT_Spam_SetCommunityServerGroup";
    return Call(fn, [&]() -> uint32_t {
        Engine &e = TheEngine();
        std::lock_guard<std::mutex> lock(e.mutex);
        if (!e.initialised)
            return RVKIT_E_NOT_INITIALIZED;
        // Sessions copy the group when they are created, so a change shows only in the traces of
        // later ones.
        if (group == nullptr || len == 0)
            return RVKIT_E_INVALID_ARGUMENT;
        // Recorded only: the stand-in consults no community.
        e.group.assign(group, len);
        e.groupParam = param;
        return RVKIT_OK;
    });
}

extern "C" uint32_t RVKIT_Session_CreateFromMemory(const uint8_t *message, uint32_t len, RVKIT_SESSION *out) {
    static constexpr const char *fn = "RVKIT_Session_CreateFromMemory";
    return Call(fn, [&]() -> uint32_t {
        Engine &e = TheEngine();
        std::shared_ptr<const Definitions> defs;
        std::u16string group;
        {
            // Takes a consistent pair of definitions and group, then lets go of the mutex, so
            // rating a long message does not block other threads.
            std::lock_guard<std::mutex> lock(e.mutex);
            if (!e.initialised)
                return RVKIT_E_NOT_INITIALIZED;
            defs = e.defs;
            group = e.group;
        }
        if (message == nullptr || len == 0 || out == nullptr)
            return RVKIT_E_INVALID_ARGUMENT;
        // Only a view of the caller's bytes. Nothing kept in the session points into them, so the
        // caller may free the message once the call returns.
        std::string_view text(reinterpret_cast<const char *>(message), len);
        // NestingDepth stops at one past the limit: with a maxDepth of 64 the answer 65 stands for
        // any deeper nesting. Tested before the rating, so a refused message costs no analysis.
        if (NestingDepth(text, defs->maxDepth) > defs->maxDepth)
            return RVKIT_E_TOO_DEEP;
        auto session = std::make_shared<Session>();
        session->defs = defs;
        session->group = std::move(group);
        session->bytes = len;
        session->analysis = Analyse(*defs, text);
        std::lock_guard<std::mutex> lock(e.mutex);
        session->id = e.nextId++;
        // Built only now because the opening line contains the id just given out.
        BuildTrace(*session);
        // Until the probability is asked for, the trace holds the opening line only.
        session->trace.resize(1);
        // The session becomes visible to other threads here, when it is complete.
        e.sessions.emplace(session->id, session);
        ++e.sessionsCreated;
        *out = session->id;
        return RVKIT_OK;
    });
}

extern "C" uint32_t RVKIT_Session_Destroy(RVKIT_SESSION id) {
    static constexpr const char *fn = "RVKIT_Session_Destroy";
    return Call(fn, [&]() -> uint32_t {
        Engine &e = TheEngine();
        std::lock_guard<std::mutex> lock(e.mutex);
        auto found = e.sessions.find(id);
        if (found == e.sessions.end())
            return RVKIT_E_UNKNOWN_SESSION;
        // Answers busy instead of waiting; the session stays open and its owner has to call again.
        if (found->second->busy.load())
            return RVKIT_E_SESSION_BUSY;
        e.sessions.erase(found);
        return RVKIT_OK;
    });
}

extern "C" uint32_t RVKIT_Spam_SetCommunityCredentials(RVKIT_SESSION id, int32_t product, int32_t account,
                                                       const char16_t *password, uint32_t len) {
    static constexpr const char *fn = "RVKIT_Spam_SetCommunityCredentials";
    return Call(fn, [&]() -> uint32_t {
        // Lives until the lambda returns, so the session is released on every path out, early
        // answers included.
        SessionUse use(id, fn);
        if (!use.ok())
            return use.answer();
        if (password == nullptr)
            return RVKIT_E_INVALID_ARGUMENT;
        (void)product; // any product may ask; the account decides
        Session &s = use.session();
        // Only stored here. An empty password or an unknown account is accepted now and refused
        // when the probability is asked for.
        s.hasCredentials = true;
        s.account = account;
        // Copied, so the caller may clear or free its buffer after the call.
        s.password.assign(password, len);
        return RVKIT_OK;
    });
}

extern "C" uint32_t RVKIT_Spam_GetProbability(RVKIT_SESSION id, int32_t param, int32_t *probability) {
    static constexpr const char *fn = "RVKIT_Spam_GetProbability";
    return Call(fn, [&]() -> uint32_t {
        SessionUse use(id, fn);
        if (!use.ok())
            return use.answer();
        if (probability == nullptr)
            return RVKIT_E_INVALID_ARGUMENT;
        (void)param; // recorded by the real engine as a time limit; nothing to wait for here
        Session &s = use.session();
        // Credentials must have been set on this session first. A refusal leaves the counters and
        // the trace as they were.
        if (!CredentialsAccepted(s))
            return RVKIT_E_CREDENTIALS_REJECTED;
        Engine &e = TheEngine();
        ++e.probabilityCalls;
        // This threshold is independent of the answer bands: 50 counts as high although it lies
        // inside the 40 to 59 band.
        if (s.analysis.probability >= 50)
            ++e.highProbabilities;
        // Replaces the single opening line with the full trace, which RVKIT_Session_GetLastTrace
        // can then read.
        BuildTrace(s);
        *probability = s.analysis.probability;
        return ProbabilityAnswer(s.analysis.probability);
    });
}

extern "C" uint32_t RVKIT_Spam_GetCommunityStatistics(RVKIT_SESSION id, uint32_t *v1, uint32_t *v2, uint32_t *v3,
                                                      uint32_t *v4, uint32_t *v5, uint32_t *v6, uint32_t *v7) {
    static constexpr const char *fn = "RVKIT_Spam_GetCommunityStatistics";
    return Call(fn, [&]() -> uint32_t {
        SessionUse use(id, fn);
        if (!use.ok())
            return use.answer();
        // All seven pointers are tested before the first is written, so a refused call changes
        // none of the caller's values.
        if (!v1 || !v2 || !v3 || !v4 || !v5 || !v6 || !v7)
            return RVKIT_E_INVALID_ARGUMENT;
        // The first three values are engine-wide counts since the last initialisation; the next
        // three describe this session alone.
        Engine &e = TheEngine();
        Session &s = use.session();
        *v1 = e.sessionsCreated.load();
        *v2 = e.probabilityCalls.load();
        *v3 = e.highProbabilities.load();
        *v4 = static_cast<uint32_t>(s.analysis.matched.size());
        *v5 = s.bytes;
        *v6 = static_cast<uint32_t>(s.analysis.languages.size());
        *v7 = 0;
        return RVKIT_OK;
    });
}

extern "C" uint32_t RVKIT_Language_GetLanguageRelevance(RVKIT_SESSION id, uint32_t index, int32_t *language,
                                                        uint32_t *relevance) {
    static constexpr const char *fn = "RVKIT_Language_GetLanguageRelevance";
    return Call(fn, [&]() -> uint32_t {
        SessionUse use(id, fn);
        if (!use.ok())
            return use.answer();
        if (language == nullptr || relevance == nullptr)
            return RVKIT_E_INVALID_ARGUMENT;
        const auto &languages = use.session().analysis.languages;
        // Callers count the index up from 0 until this answer comes. The strongest language is at
        // index 0, and a message in which no language was found ends the list there.
        if (index >= languages.size())
            return 1; // past the end of the list
        *language = languages[index].id;
        *relevance = languages[index].relevance;
        return RVKIT_OK;
    });
}

extern "C" uint32_t RVKIT_Session_GetLastTrace(RVKIT_SESSION id, uint32_t index, uint32_t *depth, char16_t *buf,
                                               uint32_t *size) {
    static constexpr const char *fn = "RVKIT_Session_GetLastTrace";
    return Call(fn, [&]() -> uint32_t {
        SessionUse use(id, fn);
        if (!use.ok())
            return use.answer();
        if (depth == nullptr || size == nullptr)
            return RVKIT_E_INVALID_ARGUMENT;
        const auto &trace = use.session().trace;
        // Size 0 marks an index past the end and sets it apart from the last entry, which carries
        // the same answer but has text.
        if (index >= trace.size()) {
            *size = 0;
            return RVKIT_E_NO_MORE_ENTRIES;
        }
        const TraceEntry &entry = trace[index];
        *depth = entry.depth;
        const uint32_t needed = static_cast<uint32_t>(entry.text.size());
        // Reports the needed length in UTF-16 units and consumes nothing, so the same index can be
        // asked for again with a larger buffer.
        if (buf == nullptr || *size < needed) {
            *size = needed;
            return RVKIT_E_BUFFER_TOO_SMALL;
        }
        std::copy(entry.text.begin(), entry.text.end(), buf);
        *size = needed;
        // The last entry is delivered together with the end answer, so its text must still be
        // used. With five entries, indexes 0 to 3 answer RVKIT_OK, index 4 answers
        // RVKIT_E_NO_MORE_ENTRIES with text, and index 5 the same with size 0.
        return index + 1 == trace.size() ? RVKIT_E_NO_MORE_ENTRIES : RVKIT_OK;
    });
}

// Does not go through Call, so it is neither counted nor open to injection. It includes sessions
// left open across a shutdown, which lets a test find any that were never destroyed.
extern "C" uint32_t RVKIT_STANDIN_OpenSessions(void) {
    Engine &e = TheEngine();
    std::lock_guard<std::mutex> lock(e.mutex);
    return static_cast<uint32_t>(e.sessions.size());
}
