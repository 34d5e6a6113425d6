/* Runtime.cpp - initialisation, notes.ini and the directories of the stand-in; NotesInit, NotesTerm and the
 * notes.ini and directory calls of the API.
 *
 * notes.ini: the line format of IniFile.h (names without regard to ASCII case, the first occurrence wins); a
 * rewrite replaces the file whole, so a reader sees the old settings or the new. */
#include "Runtime.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "domino/os.h"
#include "support/FileModes.h"
#include "support/IniFile.h"
#include "support/TimeStamp.h"
#include "support/WriteAll.h"

#include "ConnectionPool.h"
#include "Controls.h"
#include "HandleTable.h"
#include "Text.h"

namespace standin {

namespace {

// The parsed settings together with the modification time and size of the file they came from.
// path, values and both stamps are touched only with mutex held; loaded = false makes the next
// RefreshIni parse the file whatever the stamps say.
struct IniState {
    std::mutex mutex;
    std::string path;
    bool loaded = false;
    timespec mtime{};
    off_t size = -1;
    std::map<std::string, std::string> values; // key: lower-case name
};

// initMutex serialises the step from 0 to 1 or 2, while state can be read without it. dataDir is
// filled in before state becomes 1, so code that has seen 1 reads it without a lock.
struct RuntimeState {
    std::mutex initMutex;
    std::atomic<int> state{0}; // 0 not yet, 1 ready, 2 failed
    std::atomic<bool> allowWithoutIni{false};
    std::atomic<bool> serverTask{false};
    std::string dataDir;
    std::string libraryDir;
    IniState ini;
    std::mutex failureMutex; // guards failure
    std::string failure;     // why the last initialisation failed; empty after one that succeeded
};

RuntimeState &R() {
    static RuntimeState *state = new RuntimeState(); // never destroyed: used until the last call
    return *state;
}

// Asks the dynamic loader which loaded object holds this very function, so the answer is that
// object's folder and not the current directory. The final "/" is kept because Initialise appends
// "notes.ini" directly: "/opt/x/lib.so" gives "/opt/x/".
std::string FindLibraryDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&FindLibraryDirectory), &info) == 0 || info.dli_fname == nullptr)
        return "./";
    char resolved[PATH_MAX];
    std::string file = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
    size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string("./") : file.substr(0, slash + 1);
}

// Parses the file into lower-case names → values; answers false when it cannot be read, and then the system's
// reason in `reason` when one is given.
bool ReadIni(const std::string &path, std::map<std::string, std::string> &values, timespec &mtime, off_t &size,
             std::string *reason = nullptr) {
    struct stat st {};
    int error = 0;
    // The file type is checked before opening because on Linux a directory can be opened for
    // reading and only its reads fail; it would then pass for an empty settings file.
    if (::stat(path.c_str(), &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    std::ifstream in;
    if (error == 0) {
        // A stream need not set errno when it fails to open, so an older value is cleared first,
        // and EIO stands in when no reason was given.
        errno = 0;
        in.open(path, std::ios::binary);
        if (!in)
            error = errno != 0 ? errno : EIO;
    }
    if (error != 0) {
        if (reason != nullptr)
            *reason = std::strerror(error);
        return false;
    }
    // Cleared only once the file is open, so a failed read leaves the caller's map as it was.
    values.clear();
    std::string line;
    // emplace does not replace an existing key: after "Directory=/a", a later "DIRECTORY=/b" has
    // the same lower-case key and is dropped.
    while (std::getline(in, line))
        if (const auto setting = support::ini::ParseLine(line))
            values.emplace(AsciiLower(setting->name), std::string(setting->value));
    // These stamps were taken before the lines were read. A file changed during the read therefore
    // differs from them at the next look and is parsed again.
    mtime = st.st_mtim;
    size = st.st_size;
    return true;
}

// Re-reads notes.ini when it changed; caller holds the ini mutex.
void RefreshIni(IniState &ini) {
    struct stat st {};
    // While the file is missing or out of reach, the settings last read stay in force.
    if (::stat(ini.path.c_str(), &st) != 0)
        return;
    // The size is compared too, since two writes can fall within one tick of the file system's
    // clock. Any difference counts, an older time included.
    if (ini.loaded && st.st_mtim.tv_sec == ini.mtime.tv_sec && st.st_mtim.tv_nsec == ini.mtime.tv_nsec &&
        st.st_size == ini.size)
        return;
    // Parsed into locals, so that a failed read keeps the old settings and their old stamps, and
    // the next call tries again.
    std::map<std::string, std::string> values;
    timespec mtime{};
    off_t size = -1;
    if (ReadIni(ini.path, values, mtime, size)) {
        ini.values = std::move(values);
        ini.mtime = mtime;
        ini.size = size;
        ini.loaded = true;
    }
}

std::string CurrentDirectory() {
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

// Records why initialisation failed (empty: it succeeded), for the status text.
void SetFailure(std::string cause) {
    // Initialise calls this with initMutex and the ini mutex held; the separate lock lets
    // InitialisationFailure read the text without needing either.
    RuntimeState &r = R();
    std::lock_guard lock(r.failureMutex);
    r.failure = std::move(cause);
}

// Runs under initMutex. The library folder comes first because the default notes.ini path is built
// from it; the data directory comes last because it is named in that file. Each failing return
// records its cause with SetFailure first.
STATUS Initialise() {
    RuntimeState &r = R();
    Controls::Instance().ApplyEnvironment();
    r.libraryDir = FindLibraryDirectory();
    const char *override = std::getenv("NSTANDIN_NOTESINI");
    std::string path = (override && *override) ? std::string(override) : r.libraryDir + "notes.ini";
    std::lock_guard iniLock(r.ini.mutex);
    r.ini.path = path;
    std::string reason;
    r.ini.loaded = ReadIni(path, r.ini.values, r.ini.mtime, r.ini.size, &reason);
    if (!r.ini.loaded) {
        // ReadIni leaves the map alone when it fails, so settings from an initialisation before
        // NotesTerm would otherwise live on.
        r.ini.values.clear();
        if (!r.allowWithoutIni) {
            SetFailure("cannot read notes.ini " + EscapeControls(path) + ": " + reason);
            return ERR_SI_NOT_INITIALISED;
        }
        r.dataDir = CurrentDirectory();
        SetFailure({});
        return NOERROR;
    }
    // Looked up in the map directly: IniValue would enter EnsureInitialised and wait for
    // initMutex, which this thread already holds.
    auto it = r.ini.values.find("directory");
    std::string dir = it == r.ini.values.end() ? std::string() : it->second;
    if (dir.empty()) {
        if (!r.allowWithoutIni) {
            SetFailure("notes.ini " + EscapeControls(path) + " names no Directory");
            return ERR_SI_NOT_INITIALISED;
        }
        dir = CurrentDirectory();
    }
    // With "/srv/a/notes.ini", "Directory=data" becomes "/srv/a/data"; a notes.ini path without a
    // slash takes the current directory as its folder.
    if (dir[0] != '/') { // relative to the folder of notes.ini
        size_t slash = path.rfind('/');
        dir = (slash == std::string::npos ? CurrentDirectory() : path.substr(0, slash)) + "/" + dir;
    }
    // "/srv/data//" becomes "/srv/data", ready for callers that append "/name"; the length test
    // keeps a lone "/" from becoming empty.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    struct stat st {};
    // Yields 0 for a directory, stat's errno when the look-up fails and ENOTDIR for anything else,
    // so one message covers both failures.
    if (const int error = ::stat(dir.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR; error != 0) {
        SetFailure("data directory " + EscapeControls(dir) + ": " + std::strerror(error));
        return ERR_SI_NOT_INITIALISED;
    }
    r.dataDir = dir;
    SetFailure({});
    return NOERROR;
}

} // namespace

// Once the state is settled, this costs one atomic read. Otherwise the first thread initialises
// under initMutex and the others wait for its outcome.
STATUS EnsureInitialised() {
    RuntimeState &r = R();
    int state = r.state.load(std::memory_order_acquire);
    if (state == 1)
        return NOERROR;
    if (state == 2)
        return ERR_SI_NOT_INITIALISED;
    bool startTask = false;
    {
        std::lock_guard lock(r.initMutex);
        // Another thread may have finished while this one waited for the lock, so the state is
        // looked at again.
        state = r.state.load();
        if (state == 1)
            return NOERROR;
        if (state == 2)
            return ERR_SI_NOT_INITIALISED;
        STATUS status = Initialise();
        if (status != NOERROR) {
            r.state = 2;
            return status;
        }
        const char *task = std::getenv("NSTANDIN_TASK");
        startTask = task != nullptr && *task != '\0';
        r.serverTask = startTask;
        // Pairs with the acquire load above: a thread that reads 1 also sees the directories and
        // serverTask written before it.
        r.state.store(1, std::memory_order_release);
    }
    // Called with initMutex released and the state at 1, so the hook may itself make API calls;
    // under the lock they would wait for their own thread.
    if (startTask)
        OnServerTaskInit();
    return NOERROR;
}

// Takes effect only before the first initialisation, or before the next one after NotesTerm, since
// only Initialise reads the flag.
void AllowRunWithoutIni() {
    R().allowWithoutIni = true;
}

bool IsServerTask() {
    return R().serverTask;
}

// No value means either a missing name or a failed initialisation; a name set to nothing gives an
// empty string. Each look-up checks the file's stamps, and the result is a copy that outlives the
// lock.
std::optional<std::string> IniValue(std::string_view name) {
    if (EnsureInitialised() != NOERROR)
        return std::nullopt;
    IniState &ini = R().ini;
    std::lock_guard lock(ini.mutex);
    RefreshIni(ini);
    auto it = ini.values.find(AsciiLower(name));
    if (it == ini.values.end())
        return std::nullopt;
    return it->second;
}

STATUS SetIniValue(std::string_view name, std::string_view value) {
    if (!support::ini::NameProblem(name).empty() || !support::ini::ValueProblem(value).empty())
        return ERR_SI_ARGUMENT;
    IniState &state = R().ini;
    // Held from reading the lines to refreshing the cache, so two threads setting different names
    // do not lose one another's change.
    std::lock_guard lock(state.mutex);
    std::vector<std::string> lines;
    support::ini::ReadLines(state.path, lines); // a file that cannot be read is made with this one setting
    support::ini::SetValue(lines, name, value);
    if (support::ini::WriteLines(state.path, lines) != 0)
        return ERR_SI_DB_IO;
    state.loaded = false; // a rewrite within the clock's resolution must still be seen
    RefreshIni(state);
    return NOERROR;
}

std::string InitialisationFailure() {
    RuntimeState &r = R();
    std::lock_guard lock(r.failureMutex);
    return r.failure;
}

std::string IniPath() {
    std::lock_guard lock(R().ini.mutex);
    return R().ini.path;
}

std::string DataDirectory() {
    if (EnsureInitialised() != NOERROR)
        return {};
    return R().dataDir;
}

std::string LibraryDirectory() {
    if (R().libraryDir.empty())
        EnsureInitialised();
    return R().libraryDir.empty() ? FindLibraryDirectory() : R().libraryDir;
}

// An empty NotesProgram counts as missing. "/opt/bin" is answered as "/opt/bin/", matching the
// form of LibraryDirectory.
std::string ProgramDirectory() {
    auto program = IniValue("NotesProgram");
    if (program && !program->empty()) {
        std::string dir = *program;
        if (dir.back() != '/')
            dir.push_back('/');
        return dir;
    }
    return LibraryDirectory();
}

std::string LocalServerName() {
    return IniValue("ServerName").value_or(std::string());
}

long long EnvironmentNumber(const support::NumberSetting &setting) {
    const char *text = std::getenv(setting.name);
    const support::NumberReading reading =
        support::ReadNumberSetting(setting, text != nullptr ? std::optional<std::string_view>(text) : std::nullopt);
    if (!reading.refusal.empty()) {
        struct Refused {
            std::mutex mutex;
            std::set<std::string> names; // the variables already said
        };
        static Refused *refused = new Refused(); // never destroyed: used until the last call
        std::lock_guard lock(refused->mutex);
        // insert reports true only for a name not yet in the set, so a later refusal of the same
        // variable is silent even if its text has changed.
        if (refused->names.insert(setting.name).second)
            support::SayRefusal(reading.refusal);
    }
    return reading.value;
}

void ConsoleLog(std::string_view text) {
    std::string dir = DataDirectory();
    if (dir.empty())
        return;
    // The result of creating the folder is not looked at: it usually exists already, and a real
    // failure shows when the log is opened.
    std::string folder = dir + "/.standin";
    ::mkdir(folder.c_str(), support::kServerFolderMode);
    const auto now = static_cast<std::time_t>(Controls::Instance().NowHundredths() / 100);
    const std::string line = support::ConsoleTimeStamp(now) + " " + EscapeControls(text) + "\n";
    // Not readable by others: the lines name senders and recipients.
    const int fd =
        ::open((folder + "/console.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, support::kServerFileMode);
    if (fd < 0)
        return;
    // Whole lines only, also when the disk fills: the server and every task append here, one at a time, and a
    // line that could not be written whole is taken back.
    if (::flock(fd, LOCK_EX) == 0) {
        // Measured under the lock, so cutting back removes only this line's bytes: with 500 bytes
        // before and 20 of 60 written, the file returns to 500. A failed seek gives -1, which must
        // not be used as a length.
        const off_t end = ::lseek(fd, 0, SEEK_END);
        if (support::WriteAll(fd, line) != 0 && end >= 0 && ::ftruncate(fd, end) != 0) {
            // nothing more can be done for this line
        }
    }
    ::close(fd); // also releases the lock
}

// Counted before initialising, so a call that fails there still counts. status_ starts as that
// outcome, which the log then shows if the function returns without calling Result.
Call::Call(const char *name) : name_(name) {
    Controls::Instance().Count(name);
    ready_ = EnsureInitialised();
    status_ = ready_;
}

Call::~Call() {
    Controls::Instance().LogCall(name_, status_);
}

// An injected status may be 0, which the return value cannot tell from no injection; WasInjected
// makes the difference, and NSFRemoteConsole relies on it.
STATUS Call::Injected(std::string_view first, std::string_view second) {
    auto status = Controls::Instance().Injected(name_, first, second);
    if (!status)
        return NOERROR;
    injected_ = true;
    status_ = *status;
    return *status;
}

// The order matters: the task hook runs while the state is still 1, so its API calls do not
// initialise anew, and the open objects go before the pool because notes hold connections. Setting
// the state to 0 also lifts a lasting failure, so the next call tries again.
void Terminate() {
    RuntimeState &r = R();
    if (r.state.load() == 1 && r.serverTask)
        OnServerTaskTerm();
    auto objects = HandleTable::Instance().RemoveAll();
    objects.clear(); // destroyed here, outside the table's lock
    ConnectionPool::Instance().CloseAll();
    std::lock_guard lock(r.initMutex);
    r.state = 0;
    r.serverTask = false;
}

} // namespace standin

using standin::Call;

// The Call constructor has already initialised; Enter only passes on that outcome or an injected
// status.
DOMINO_API STATUS NotesInit(void) {
    Call call("NotesInit");
    return call.Result(call.Enter());
}

DOMINO_API STATUS NotesInitExtended(int, char **) {
    Call call("NotesInitExtended");
    return call.Result(call.Enter());
}

// Counted and logged by hand, because a Call object would initialise the library merely to end it.
DOMINO_API void NotesTerm(void) {
    standin::Controls::Instance().Count("NotesTerm");
    standin::Controls::Instance().LogCall("NotesTerm", NOERROR);
    standin::Terminate();
}

// The return value separates a name set to nothing (TRUE) from a missing one (FALSE); the text
// copied out is empty in both cases.
DOMINO_API BOOL OSGetEnvironmentString(const char *name, char *buf, WORD len) {
    Call call("OSGetEnvironmentString");
    std::string_view key = standin::CText(name, 255);
    if (call.Enter(key) != NOERROR || key.empty()) {
        standin::CopyOut({}, buf, len);
        return FALSE;
    }
    auto value = standin::IniValue(key);
    standin::CopyOut(value ? *value : std::string(), buf, len);
    return value ? TRUE : FALSE;
}

DOMINO_API STATUS OSSetEnvironmentVariable(const char *name, const char *value) {
    Call call("OSSetEnvironmentVariable");
    std::string_view key = standin::CText(name, 255);
    if (STATUS status = call.Enter(key))
        return status;
    return call.Result(standin::SetIniValue(key, standin::CText(value)));
}

// There is no status to return, so a failure shows as an empty string. The copy is given MAXPATH
// as its room, so the caller's buffer must be that large.
DOMINO_API WORD OSGetDataDirectory(char *buf) {
    Call call("OSGetDataDirectory");
    if (call.Enter() != NOERROR)
        return standin::CopyOut({}, buf, MAXPATH);
    return standin::CopyOut(standin::DataDirectory(), buf, MAXPATH);
}

DOMINO_API WORD OSGetExecutableDirectory(char *buf) {
    Call call("OSGetExecutableDirectory");
    if (call.Enter() != NOERROR)
        return standin::CopyOut({}, buf, MAXPATH);
    return standin::CopyOut(standin::ProgramDirectory(), buf, MAXPATH);
}
