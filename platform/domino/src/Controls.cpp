/* Controls.cpp - test controls: injection (named, or by place in the sequence of all calls), call counts and log,
 * clock, build version, date separator, add-in.
 *
 * One mutex guards the state; the call log is appended with one write per line so several processes may share
 * a log file. A malformed environment value is ignored (the tests that set it see the difference at once). */
#include "Controls.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "domino/standin.h"
#include "support/FileModes.h"

#include "HandleTable.h"
#include "Runtime.h"
#include "Text.h"

namespace standin {

namespace {

// One named failure rule. A call matches when its name equals call exactly and filter is empty or
// found, ignoring ASCII case, in either of the two texts the call passes. passed and injected are
// the rule's own progress, so two rules for the same call run down independently.
struct Injection {
    std::string call;
    std::string filter;
    STATUS status;
    // Matching calls let through before the first failure; with after 2 and count 1, the third
    // matching call fails and the fourth no longer does.
    DWORD after;
    // Failures to hand out before the rule is spent; 0 means it never is.
    DWORD count;
    DWORD passed = 0;
    DWORD injected = 0;
};

// The injection by place: calls n ... n + count - 1 of the sequence (count 0: every call from n on) fail. Armed by a
// function instead, n is the place of that function's occurrence-th call since the arming.
struct NthInjection {
    DWORD n = 0; // 0: disarmed, or not yet placed when call is set
    STATUS status = NOERROR;
    DWORD count = 1;
    std::string firstFailed; // the name of the first call it failed
    std::string call;        // armed by function: its name, the occurrence that places n and the calls of it seen
    DWORD occurrence = 0;
    DWORD seen = 0;
    std::map<std::string, DWORD, std::less<>> failed; // the calls it failed, by function
};

struct State {
    std::mutex mutex;
    // The transparent comparison lets a string_view be looked up without building a std::string;
    // Count relies on it for each call already known.
    std::map<std::string, DWORD, std::less<>> counts;
    std::vector<Injection> injections;
    DWORD sequence = 0; // calls that consulted the injections since the last reset
    NthInjection nth;
    // Stays -1 when no log is asked for or the open fails; LogCall takes a negative value as "do
    // not log".
    int logFd = -1;
    // 0 is the real clock, 1 stands still at clockSeconds (Unix time), 2 is the real clock shifted
    // by clockSeconds.
    int clockMode = 0;
    long long clockSeconds = 0;
    std::optional<BuildVersion> build;
    std::string dateSep = "/";
    AddinSettings addin;
    // Kept apart from the mutex: the setters run inside the call_once take the mutex themselves,
    // and it is not recursive.
    std::once_flag environment;
};

State &S() {
    static State *state = new State(); // never destroyed: used until the last call of the process
    return *state;
}

// Accepts a number only if the whole text is used up. strtoll allows a sign, so "-90" is -90, and
// callers that need a lower bound check it themselves. A bare "0x" is too short to count as hex,
// stops at the x and is refused; "010" is ten.
std::optional<long long> ParseNumber(std::string_view text) {
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    std::string copy(text);
    char *end = nullptr;
    bool hex = copy.size() > 2 && copy[0] == '0' && (copy[1] == 'x' || copy[1] == 'X');
    long long value = std::strtoll(copy.c_str(), &end, hex ? 16 : 10); // decimal or 0x-hex, never octal
    if (end == nullptr || *end != '\0')
        return std::nullopt;
    return value;
}

// "2026-12-16T06:32:00Z" → Unix seconds.
std::optional<long long> ParseIsoUtc(std::string_view text) {
    int y, mo, d, h, mi, s;
    std::string copy(text);
    char z = 0;
    // All seven conversions must succeed: six fields and the letter after them, which has to be Z
    // because no other zone is understood.
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &z) != 7 || z != 'Z')
        return std::nullopt;
    // A second of 60 is let in for leap seconds; timegm carries it into the next minute.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
        return std::nullopt;
    std::tm tm{};
    // tm counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // timegm reads the fields as UTC; mktime would apply the process's time zone and shift the
    // result.
    return static_cast<long long>(timegm(&tm));
}

} // namespace

// Never deleted, so a call made while the process's static objects are being destroyed still finds
// it.
Controls &Controls::Instance() {
    static Controls *controls = new Controls();
    return *controls;
}

// Takes the settings from the environment once per process, however many threads get here; later
// calls return without reading it again, so values set through the functions afterwards are not
// overwritten. Must not be called with the state's mutex held, since the setters used below lock
// it.
void Controls::ApplyEnvironment() {
    std::call_once(S().environment, [this] {
        if (const char *spec = std::getenv("NSTANDIN_INJECT"))
            ParseInjectionSpec(spec);
        if (const char *spec = std::getenv("NSTANDIN_INJECTNTH"))
            ParseNthInjectionSpec(spec);
        if (const char *log = std::getenv("NSTANDIN_CALLLOG"); log && *log) {
            // O_APPEND puts each write at the current end of the file, which is what lets several
            // processes share it; O_CLOEXEC keeps the descriptor out of programs the process
            // starts.
            int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, support::kServerFileMode);
            std::lock_guard lock(S().mutex);
            S().logFd = fd;
        }
        if (const char *clock = std::getenv("NSTANDIN_CLOCK"); clock && *clock) {
            std::string_view text(clock);
            // A sign means a shift in seconds, anything else a fixed instant. The plus is taken
            // off but the minus stays for ParseNumber: "+90" gives 90 and "-90" gives -90.
            if (text[0] == '+' || text[0] == '-') {
                if (auto shift = ParseNumber(text[0] == '+' ? text.substr(1) : text))
                    SetClock(2, *shift);
            } else if (auto at = ParseIsoUtc(text)) {
                SetClock(1, *at);
            }
        }
        if (const char *build = std::getenv("NSTANDIN_BUILD")) {
            if (auto version = ParseBuildVersion(build))
                SetBuildVersion(*version);
        }
        if (const char *sep = std::getenv("NSTANDIN_DATESEP"))
            SetDateSeparator(sep);
        if (const char *addin = std::getenv("NSTANDIN_ADDIN"))
            SetAddin(addin);
        // Just the exact text "0" switches the index off; other values leave the setting as it is.
        if (const char *index = std::getenv("NSTANDIN_SEARCHINDEX"); index && std::string_view(index) == "0")
            SetSearchIndex(false);
    });
}

void Controls::Count(const char *call) {
    std::lock_guard lock(S().mutex);
    auto it = S().counts.find(std::string_view(call));
    if (it == S().counts.end())
        S().counts.emplace(call, 1);
    else
        ++it->second;
}

DWORD Controls::CallCount(std::string_view call) const {
    std::lock_guard lock(S().mutex);
    auto it = S().counts.find(call);
    return it == S().counts.end() ? 0 : it->second;
}

// Decides whether this call fails, and with which status. Every consultation takes a place in the
// sequence, failed or not, so places stay comparable between runs. Named rules are tried first, in
// the order they were added; the injection by place gets its turn only if none of them settles the
// call.
std::optional<STATUS> Controls::Injected(const char *call, std::string_view first, std::string_view second) {
    std::lock_guard lock(S().mutex);
    // The count stops at its highest value instead of wrapping to 0, which would make later calls
    // look like early places.
    const DWORD place = S().sequence == 0xFFFFFFFFu ? S().sequence : ++S().sequence;
    NthInjection &nth = S().nth;
    // Runs before the named rules so that a call one of them fails still counts as an occurrence.
    // Once n is placed the first condition is false and seen stands still. The occurrence that
    // places n is itself the first call to fail, as its place equals n below.
    if (nth.n == 0 && !nth.call.empty() && nth.call == call && ++nth.seen == nth.occurrence)
        nth.n = place;
    for (Injection &injection : S().injections) {
        if (injection.call != call)
            continue;
        if (!injection.filter.empty() && !AsciiContainsNoCase(first, injection.filter) &&
            !AsciiContainsNoCase(second, injection.filter))
            continue;
        // A call let through here is settled as a success: neither later rules nor the injection
        // by place see it.
        if (injection.passed < injection.after) {
            ++injection.passed;
            return std::nullopt;
        }
        // A spent rule is passed over, not final, so a later rule for the same call can take over.
        if (injection.count != 0 && injection.injected >= injection.count)
            continue;
        ++injection.injected;
        return injection.status;
    }
    // Comparing the distance from n avoids computing n + count, which could overflow; place >= n
    // is tested first so that the unsigned subtraction cannot wrap. With n 5 and count 2, places 5
    // and 6 fail, and place 7 gives a distance of 2 and passes.
    if (nth.n != 0 && place >= nth.n && (nth.count == 0 || place - nth.n < nth.count)) {
        if (nth.firstFailed.empty())
            nth.firstFailed = call;
        ++nth.failed[call];
        return nth.status;
    }
    return std::nullopt;
}

void Controls::Inject(std::string_view call, std::string_view filter, STATUS status, DWORD after, DWORD count) {
    std::lock_guard lock(S().mutex);
    S().injections.push_back(Injection{std::string(call), std::string(filter), status, after, count});
}

// Removes both kinds of injection but leaves the sequence running, so a place armed next still
// counts from the last ResetSequence.
void Controls::ClearInjections() {
    std::lock_guard lock(S().mutex);
    S().injections.clear();
    S().nth = {};
}

// Also disarms the injection by place, whose n would mean another call once counting starts again;
// named rules and call counts stay.
void Controls::ResetSequence() {
    std::lock_guard lock(S().mutex);
    S().sequence = 0;
    S().nth = {};
}

DWORD Controls::SequenceLength() const {
    std::lock_guard lock(S().mutex);
    return S().sequence;
}

// n is a place counted from the last ResetSequence, not from now. Armed with n 3 and count 1 after
// ten calls, it fails nothing, since the next place is 11. n 0 disarms. The record of earlier
// failures is dropped with the old arming.
void Controls::InjectNth(DWORD n, STATUS status, DWORD count) {
    std::lock_guard lock(S().mutex);
    S().nth = {};
    S().nth.n = n;
    S().nth.status = status;
    S().nth.count = count;
}

// Here the counting starts at the arming: seen begins at 0 and Injected fills in n when the wanted
// occurrence comes. From then on the following calls fail by place, whatever their name, until
// count is used up.
void Controls::InjectAtCall(std::string_view call, DWORD occurrence, STATUS status, DWORD count) {
    std::lock_guard lock(S().mutex);
    S().nth = {};
    // The old injection is already cleared by now, so these arguments serve to disarm.
    if (occurrence == 0 || call.empty())
        return;
    S().nth.status = status;
    S().nth.count = count;
    S().nth.call = call;
    S().nth.occurrence = occurrence;
}

// Empty if nothing has failed since the arming. The name outlasts the injection's last failure,
// until the next arming, ClearInjections or ResetSequence.
std::string Controls::NthFailedCall() const {
    std::lock_guard lock(S().mutex);
    return S().nth.firstFailed;
}

DWORD Controls::NthFailedCount(std::string_view call) const {
    std::lock_guard lock(S().mutex);
    const auto found = S().nth.failed.find(call);
    return found == S().nth.failed.end() ? 0 : found->second;
}

void Controls::LogCall(const char *call, STATUS status) {
    int fd;
    {
        std::lock_guard lock(S().mutex);
        // The lock covers only the copy of the descriptor, so a slow disk does not hold up other
        // threads' calls.
        fd = S().logFd;
    }
    if (fd < 0)
        return;
    char line[160];
    int n = std::snprintf(line, sizeof line, "%d %ld %s %u\n", static_cast<int>(::getpid()),
                          static_cast<long>(::syscall(SYS_gettid)), call, static_cast<unsigned>(status));
    if (n > 0) {
        // snprintf returns the length it wanted, which may exceed the buffer, so the write is held
        // to the 159 characters really there. The result is dropped on purpose: a failed log write
        // must not change the outcome of the logged call.
        ssize_t ignored =
            ::write(fd, line, static_cast<size_t>(n < static_cast<int>(sizeof line) ? n : sizeof line - 1));
        (void)ignored;
    }
}

void Controls::SetClock(int mode, long long seconds) {
    std::lock_guard lock(S().mutex);
    S().clockMode = (mode == 1 || mode == 2) ? mode : 0;
    S().clockSeconds = seconds;
}

// Mode and seconds are copied under one lock, so a SetClock in between cannot pair the old mode
// with the new seconds.
long long Controls::NowHundredths() const {
    int mode;
    long long seconds;
    {
        std::lock_guard lock(S().mutex);
        mode = S().clockMode;
        seconds = S().clockSeconds;
    }
    if (mode == 1)
        return seconds * 100;
    auto now = std::chrono::system_clock::now().time_since_epoch();
    // Milliseconds divided by 10, cut off and not rounded: 1239 ms is 123 hundredths.
    long long hundredths = std::chrono::duration_cast<std::chrono::milliseconds>(now).count() / 10;
    return mode == 2 ? hundredths + seconds * 100 : hundredths;
}

void Controls::SetBuildVersion(BuildVersion version) {
    std::lock_guard lock(S().mutex);
    S().build = version;
}

std::optional<BuildVersion> Controls::ExplicitBuildVersion() const {
    std::lock_guard lock(S().mutex);
    return S().build;
}

void Controls::SetDateSeparator(std::string_view sep) {
    std::lock_guard lock(S().mutex);
    // At most 4 bytes are kept, with the cut placed by Utf8CutLength and not at a plain byte
    // offset.
    S().dateSep = std::string(sep.substr(0, Utf8CutLength(sep, 4)));
}

std::string Controls::DateSeparator() const {
    std::lock_guard lock(S().mutex);
    return S().dateSep;
}

// Reads "key=value" parts separated by semicolons, such as "mode=never;passes=3". Parts without an
// equals sign and unknown keys are skipped, and of a repeated key the last usable value counts.
void Controls::SetAddin(std::string_view spec) {
    // Starts from the defaults, not from the current settings: a key left out goes back to its
    // default.
    AddinSettings settings;
    while (!spec.empty()) {
        size_t semi = spec.find(';');
        std::string_view part = spec.substr(0, semi);
        spec = semi == std::string_view::npos ? std::string_view() : spec.substr(semi + 1);
        size_t eq = part.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string_view key = part.substr(0, eq), value = part.substr(eq + 1);
        if (AsciiEqualNoCase(key, "mode")) {
            if (AsciiEqualNoCase(value, "never"))
                settings.mode = AddinSettings::Mode::Never;
            else if (AsciiEqualNoCase(value, "always"))
                settings.mode = AddinSettings::Mode::Always;
            else
                settings.mode = AddinSettings::Mode::Clock;
        } else if (AsciiEqualNoCase(key, "passes")) {
            // A number that is malformed or does not fit a DWORD leaves the value as it was.
            if (auto n = ParseNumber(value); n && *n >= 0 && *n <= 0xFFFFFFFFLL)
                settings.passes = static_cast<DWORD>(*n);
        } else if (AsciiEqualNoCase(key, "pace")) {
            if (auto n = ParseNumber(value); n && *n >= 0 && *n <= 0xFFFFFFFFLL)
                settings.paceMs = static_cast<DWORD>(*n);
        }
    }
    std::lock_guard lock(S().mutex);
    S().addin = settings;
}

AddinSettings Controls::Addin() const {
    std::lock_guard lock(S().mutex);
    return S().addin;
}

// Each entry reads call[:filter]=status[@after][xcount]. "Open:mail=0x103@2x1" lets two matching
// calls through and fails the third with 259. Entries are independent: a bad one makes the answer
// false, but the good ones before and after it are still armed.
bool ParseInjectionSpec(std::string_view spec) {
    bool ok = true;
    while (!spec.empty()) {
        size_t semi = spec.find(';');
        std::string_view entry = spec.substr(0, semi);
        spec = semi == std::string_view::npos ? std::string_view() : spec.substr(semi + 1);
        if (entry.empty())
            continue;
        size_t eq = entry.find('=');
        if (eq == std::string_view::npos) {
            ok = false;
            continue;
        }
        std::string_view target = entry.substr(0, eq), answer = entry.substr(eq + 1);
        std::string_view call = target, filter;
        if (size_t colon = target.find(':'); colon != std::string_view::npos) {
            call = target.substr(0, colon);
            filter = target.substr(colon + 1);
        }
        std::string_view count, after;
        // The search starts behind a leading "0x", whose x would otherwise be taken for the
        // count's. Count is split off before after, because it comes last. The first x found ends
        // the status and after, so after has to be decimal.
        if (size_t x = answer.find('x', answer.starts_with("0x") ? 2 : 0); x != std::string_view::npos) {
            count = answer.substr(x + 1);
            answer = answer.substr(0, x);
        }
        if (size_t at = answer.find('@'); at != std::string_view::npos) {
            after = answer.substr(at + 1);
            answer = answer.substr(0, at);
        }
        auto status = ParseNumber(answer);
        auto afterN = after.empty() ? std::optional<long long>(0) : ParseNumber(after);
        // Without a count the rule never runs out, as 0 means in Inject.
        auto countN = count.empty() ? std::optional<long long>(0) : ParseNumber(count);
        if (call.empty() || !status || *status < 0 || *status > 0xFFFF || !afterN || *afterN < 0 || !countN ||
            *countN < 0) {
            ok = false;
            continue;
        }
        Controls::Instance().Inject(call, filter, static_cast<STATUS>(*status), static_cast<DWORD>(*afterN),
                                    static_cast<DWORD>(*countN));
    }
    return ok;
}

// Reads n=status[xcount], one injection and no list: "5=0x103x2" fails calls 5 and 6. Nothing is
// armed, and an earlier injection stays, unless every part is valid.
bool ParseNthInjectionSpec(std::string_view spec) {
    const size_t eq = spec.find('=');
    if (eq == std::string_view::npos)
        return false;
    std::string_view answer = spec.substr(eq + 1), count;
    if (size_t x = answer.find('x', answer.starts_with("0x") ? 2 : 0); x != std::string_view::npos) {
        count = answer.substr(x + 1);
        answer = answer.substr(0, x);
    }
    const auto n = ParseNumber(spec.substr(0, eq));
    const auto status = ParseNumber(answer);
    // Without a count a single call fails, unlike in ParseInjectionSpec; "x0" has to be written
    // out to fail every call from n on.
    const auto countN = count.empty() ? std::optional<long long>(1) : ParseNumber(count);
    if (!n || *n < 1 || *n > 0xFFFFFFFFLL || !status || *status < 0 || *status > 0xFFFF || !countN || *countN < 0 ||
        *countN > 0xFFFFFFFFLL)
        return false;
    Controls::Instance().InjectNth(static_cast<DWORD>(*n), static_cast<STATUS>(*status), static_cast<DWORD>(*countN));
    return true;
}

std::optional<BuildVersion> ParseBuildVersion(std::string_view text) {
    BuildVersion version;
    int major = 0, minor = 0, maintenance = 0;
    std::string copy(text);
    // sscanf tells how many numbers it read, so missing ones become 0: "12" is 12.0.0 and "12.1"
    // is 12.1.0. Text after the third number is ignored.
    int n = std::sscanf(copy.c_str(), "%d.%d.%d", &major, &minor, &maintenance);
    if (n < 1)
        return std::nullopt;
    version.major = major;
    version.minor = n >= 2 ? minor : 0;
    version.maintenance = n >= 3 ? maintenance : 0;
    return version;
}

} // namespace standin

using standin::Controls;

DOMINO_API void NSTANDIN_Inject(const char *call, const char *filter, STATUS status, DWORD after, DWORD count) {
    if (call == nullptr)
        return;
    Controls::Instance().Inject(standin::CText(call, 255), standin::CText(filter, 255), status, after, count);
}

DOMINO_API void NSTANDIN_ClearInjections(void) {
    Controls::Instance().ClearInjections();
}

DOMINO_API DWORD NSTANDIN_CallCount(const char *call) {
    return Controls::Instance().CallCount(standin::CText(call, 255));
}

DOMINO_API void NSTANDIN_ResetCallSequence(void) {
    Controls::Instance().ResetSequence();
}

DOMINO_API DWORD NSTANDIN_CallSequence(void) {
    return Controls::Instance().SequenceLength();
}

DOMINO_API void NSTANDIN_InjectNth(DWORD n, STATUS status, DWORD count) {
    Controls::Instance().InjectNth(n, status, count);
}

DOMINO_API DWORD NSTANDIN_CloseRefusedFrees(void) {
    auto removed = standin::HandleTable::Instance().RemoveRefused();
    const DWORD count = static_cast<DWORD>(removed.size());
    removed.clear(); // destroyed here, outside the table's lock, as a free destroys its object
    return count;
}

DOMINO_API DWORD NSTANDIN_NthFailedCount(const char *call) {
    return Controls::Instance().NthFailedCount(standin::CText(call, 255));
}

DOMINO_API void NSTANDIN_InjectAtCall(const char *call, DWORD occurrence, STATUS status, DWORD count) {
    Controls::Instance().InjectAtCall(standin::CText(call, 255), occurrence, status, count);
}

// Answers the name's full length even when the copy was cut, so a result of size or more tells the
// caller that the buffer was too small. A null out or a size of 0 just asks for the length.
DOMINO_API DWORD NSTANDIN_NthFailedCall(char *out, DWORD size) {
    const std::string name = Controls::Instance().NthFailedCall();
    if (out != nullptr && size > 0) {
        // One byte is kept for the terminator: a name of 11 characters into a size of 8 copies 7.
        // The check above keeps size - 1 from wrapping at 0.
        const size_t cut = name.size() < size - 1 ? name.size() : size - 1;
        std::memcpy(out, name.data(), cut);
        out[cut] = '\0';
    }
    return static_cast<DWORD>(name.size());
}

namespace {

NSTANDIN_OPENHANDLES OpenHandlesOf(const std::array<DWORD, standin::kHandleKinds> &counts) {
    using standin::HandleKind;
    const auto of = [&counts](HandleKind kind) { return counts[static_cast<size_t>(kind)]; };
    // Filled by position, so the kinds must stand in the order of the structure's fields; a field
    // added or moved there needs the same change here.
    return NSTANDIN_OPENHANDLES{of(HandleKind::Database),      of(HandleKind::Note),    of(HandleKind::Memory),
                                of(HandleKind::Formula),       of(HandleKind::IdTable), of(HandleKind::MimeDirectory),
                                of(HandleKind::EmRegistration)};
}

} // namespace

DOMINO_API void NSTANDIN_OpenHandles(NSTANDIN_OPENHANDLES *open) {
    if (open != nullptr)
        *open = OpenHandlesOf(standin::HandleTable::Instance().OpenCounts());
}

// Answers the number of removals that OpenAtLastRemoval reports; the counts are an extra the
// caller may decline with null.
DOMINO_API DWORD NSTANDIN_OpenHandlesAtTerm(NSTANDIN_OPENHANDLES *open) {
    DWORD removals = 0;
    const auto counts = standin::HandleTable::Instance().OpenAtLastRemoval(removals);
    if (open != nullptr)
        *open = OpenHandlesOf(counts);
    return removals;
}

DOMINO_API void NSTANDIN_SetClock(int mode, long long seconds) {
    Controls::Instance().SetClock(mode, seconds);
}

DOMINO_API void NSTANDIN_SetBuildVersion(LONG major, LONG minor, LONG maintenance) {
    Controls::Instance().SetBuildVersion(standin::BuildVersion{major, minor, maintenance});
}

DOMINO_API void NSTANDIN_SetDateSeparator(const char *sep) {
    Controls::Instance().SetDateSeparator(standin::CText(sep, 16));
}

DOMINO_API void NSTANDIN_SetAddin(const char *spec) {
    Controls::Instance().SetAddin(standin::CText(spec, 1024));
}

DOMINO_API void NSTANDIN_RequestStop(void) {
    Controls::Instance().RequestStop();
}

DOMINO_API void NSTANDIN_SetSearchIndex(BOOL use) {
    Controls::Instance().SetSearchIndex(use != FALSE);
}

DOMINO_API void NSTANDIN_ConsoleLog(const char *text) {
    standin::ConsoleLog(standin::CText(text));
}

DOMINO_API DWORD NSTANDIN_ConsoleText(const char *text, DWORD length, char *out, DWORD size) {
    // The text comes with its length and needs no terminator, so it may contain zero bytes; null
    // counts as empty.
    const std::string escaped = standin::EscapeControls(text != nullptr ? std::string_view(text, length) : "");
    if (out != nullptr && size > 0) {
        // The cut is made after escaping, since escaping can lengthen the text. The answer is the
        // full escaped length, so a caller can see that its buffer was too small.
        const size_t cut = standin::Utf8CutLength(escaped, size - 1);
        std::memcpy(out, escaped.data(), cut);
        out[cut] = '\0';
    }
    return static_cast<DWORD>(escaped.size());
}
