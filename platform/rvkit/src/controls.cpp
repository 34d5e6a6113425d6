// controls - injection, call counts, call log and delays of the scanning-engine stand-in (see rvkit/standin.h).
#include "controls.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rvkit/standin.h"

namespace rvkit::controls {
namespace {

// Decides for each engine call whether a test's answer takes its place, and counts, logs and
// delays the calls. The engine comes in through Injected, Delay and Record, tests come in through
// the exported C functions, and both sides meet in one State behind one mutex. That state is built
// on first use from either side, which is when the environment is read. Call names are compared as
// plain text, so an injection for a name that no call uses is accepted and never matches.
struct Injection {
    std::string fn;
    uint32_t answer = 0;
    uint32_t after = 0;
    uint32_t count = 0; // 0: every call
    uint32_t passed = 0;
    uint32_t used = 0;
};

struct State {
    std::mutex mutex;
    std::vector<Injection> injections;    // set by RVKIT_STANDIN_Inject; cleared by RVKIT_STANDIN_ClearInjections
    std::vector<Injection> envInjections; // from RVKIT_STANDIN_INJECT, for the whole process
    std::map<std::string, uint32_t> counts;
    std::map<std::string, uint32_t> delays;
    std::string callLog;
};

// "fn=answer[@after][xcount];..." - the answer decimal or 0x-hex, after and count decimal.
void ParseInjections(const std::string &spec, std::vector<Injection> &out) {
    size_t start = 0;
    while (start < spec.size()) {
        size_t end = spec.find(';', start);
        std::string item = spec.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? spec.size() : end + 1;
        size_t eq = item.find('=');
        // An item with no name, or with nothing after the equals sign, is skipped; the rest of the
        // list still counts.
        if (eq == std::string::npos || eq == 0 || eq + 1 >= item.size())
            continue;
        Injection injection;
        injection.fn = item.substr(0, eq);
        const char *p = item.c_str() + eq + 1;
        char *next = nullptr;
        // Base 0 accepts 0x-hex as well as decimal, and next stops at the first character not
        // used, which selects the optional parts. "f=0x20002@2x1" gives answer 131074, after 2 and
        // count 1. The @ part has to stand before the x part to be read.
        injection.answer = static_cast<uint32_t>(std::strtoul(p, &next, 0));
        if (*next == '@')
            injection.after = static_cast<uint32_t>(std::strtoul(next + 1, &next, 10));
        if (*next == 'x')
            injection.count = static_cast<uint32_t>(std::strtoul(next + 1, &next, 10));
        out.push_back(injection);
    }
}

State &GetState() {
    // The language runs this initialiser once even when several threads arrive together, so the
    // environment is parsed before anyone can take the mutex.
    static State *state = [] {
        auto *s = new State; // never destroyed: calls may come from static destructors of the host
        if (const char *inject = std::getenv("RVKIT_STANDIN_INJECT"))
            ParseInjections(inject, s->envInjections);
        if (const char *log = std::getenv("RVKIT_STANDIN_CALLLOG"))
            s->callLog = log;
        return s;
    }();
    return *state;
}

} // namespace

// Searches in the order the injections were added; the first one that is due takes the call. The
// caller must hold the mutex, because the counters change here.
static bool Take(std::vector<Injection> &injections, const char *fn, uint32_t &answer) {
    for (Injection &injection : injections) {
        if (injection.fn != fn)
            continue;
        // A waiting injection counts the call and lets the search go on, so two waiting for the
        // same name both advance on one call. With after 2 and count 1, calls one and two pass,
        // the third gets the answer and the fourth passes again.
        if (injection.passed < injection.after) {
            ++injection.passed;
            continue;
        }
        if (injection.count != 0 && injection.used >= injection.count)
            continue;
        ++injection.used;
        answer = injection.answer;
        return true;
    }
    return false;
}

bool Injected(const char *fn, uint32_t &answer) {
    State &s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    // When an injection set by a call takes this one, the environment's list is not searched and
    // its counters stand still.
    return Take(s.injections, fn, answer) || Take(s.envInjections, fn, answer);
}

void Record(const char *fn, uint32_t answer) {
    State &s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.counts[fn];
    if (s.callLog.empty())
        return;
    // Opened and closed for each record, so the line has left this process when the call returns.
    // A log that cannot be opened is ignored; the count above stands.
    if (FILE *f = std::fopen(s.callLog.c_str(), "a")) {
        std::fprintf(f, "%s %u\n", fn, answer);
        std::fclose(f);
    }
}

void Delay(const char *fn) {
    uint32_t ms = 0;
    {
        State &s = GetState();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto found = s.delays.find(fn);
        if (found != s.delays.end())
            ms = found->second;
    }
    // Sleeps with the mutex released; held here, it would stop other threads in Injected and
    // Record, and no second thread could meet the busy session.
    if (ms != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace rvkit::controls

extern "C" void RVKIT_STANDIN_Inject(const char *fn, uint32_t answer, uint32_t after, uint32_t count) {
    if (fn == nullptr)
        return;
    auto &s = rvkit::controls::GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    rvkit::controls::Injection injection;
    injection.fn = fn;
    injection.answer = answer;
    injection.after = after;
    injection.count = count;
    s.injections.push_back(injection);
}

extern "C" void RVKIT_STANDIN_ClearInjections(void) {
    auto &s = rvkit::controls::GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.injections.clear();
    s.delays.clear();
}

extern "C" uint32_t RVKIT_STANDIN_CallCount(const char *fn) {
    auto &s = rvkit::controls::GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Uses find rather than the index operator, so asking about a call that was never made answers
    // 0 without adding an entry.
    auto found = fn == nullptr ? s.counts.end() : s.counts.find(fn);
    return found == s.counts.end() ? 0 : found->second;
}

extern "C" void RVKIT_STANDIN_ResetCallCounts(void) {
    auto &s = rvkit::controls::GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.counts.clear();
}

extern "C" void RVKIT_STANDIN_SetDelay(const char *fn, uint32_t milliseconds) {
    if (fn == nullptr)
        return;
    auto &s = rvkit::controls::GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Replaces an earlier delay for the same call; 0 switches it off.
    s.delays[fn] = milliseconds;
}
