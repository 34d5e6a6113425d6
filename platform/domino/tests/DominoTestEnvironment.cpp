/* DominoTestEnvironment.cpp - the temporary installation shared by the stand-in's library tests.
 *
 * Set up at static initialisation, before any test touches the API, and removed at process exit. */
#include "DominoTestEnvironment.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/ScratchInstallation.h"
#include "tests/support/Spawn.h"

namespace dominotest {

namespace {

// scratch must stay declared before root: members are initialised in declaration order, and root
// is read from scratch.
struct Installation {
    test_support::ScratchInstallation scratch{"nnotes-test-"};
    std::string root = scratch.Root();
    Installation() {
        std::filesystem::create_directories(root + "/data/mail");
        std::filesystem::create_directories(root + "/other");
        // The entries include a commented-out line, a key given twice in different case and a line
        // ending in \r\n, so the reading of notes.ini meets all three.
        scratch.WriteNotesIni("ServerName=CN=Mail1/O=Acme\n"
                              "StandIn_Servers=Other/Acme|" +
                              root +
                              "/other\n"
                              "Names=names, extra.nsf\n"
                              "; a comment=ignored\n"
                              "Dup=first\r\n"
                              "dup=second\n");
    }
};

// A function-local static is built on the first call, so a static initialiser in another source
// file can call Root() safely whatever the initialisation order.
Installation &Install() {
    static Installation installation;
    return installation;
}

// Sets up before main, so even the first API call of a test sees the installation.
const bool installed = (Install(), true);

} // namespace

const std::string &Root() {
    return Install().root;
}
std::string DataDir() {
    return Root() + "/data";
}
std::string OtherDataDir() {
    return Root() + "/other";
}

// One counter serves all stems, so numbers do not restart per stem. A failed create is recorded as
// a test failure, yet the path is still returned.
std::string NewDatabase(const std::string &stem) {
    static std::atomic<int> counter{0};
    std::string path = DataDir() + "/" + stem + std::to_string(++counter) + ".nsf";
    EXPECT_EQ(NSFDbCreate(path.c_str(), 0, FALSE), NOERROR) << path;
    return path;
}

std::string ProgramDir() {
    const char *build = std::getenv("RV_BUILD_DIR");
    if (build && *build)
        return std::string(build) + "/stage/prog";
    // Test binaries live in <build>/tests, the programs in <build>/stage/prog.
    std::error_code error;
    // On an error the link reads as an empty path, and the result is then just "/stage/prog".
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return self.parent_path().parent_path().string() + "/stage/prog";
}

std::string Text(NOTEHANDLE note, const char *name) {
    char buf[1024];
    WORD n = NSFItemGetText(note, name, buf, sizeof buf);
    return std::string(buf, n);
}

// arguments must not be empty, since its first element names the program.
int Run(const std::vector<std::string> &arguments, const std::vector<std::pair<std::string, std::string>> &environment,
        std::string *output) {
    // The child gets no stand-in variable of this process but the notes.ini in use.
    std::vector<std::pair<std::string, std::string>> variables;
    if (const char *notesIni = std::getenv("NSTANDIN_NOTESINI"); notesIni != nullptr)
        variables.emplace_back("NSTANDIN_NOTESINI", notesIni);
    variables.insert(variables.end(), environment.begin(), environment.end());
    const tool_test::RunOutput run = tool_test::RunProgram(arguments.front(), arguments, variables);
    if (output != nullptr)
        *output = run.output;
    return run.exitCode;
}

int Nsfctl(const std::vector<std::string> &arguments, std::string *output) {
    std::vector<std::string> command = {ProgramDir() + "/nsfctl"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return Run(command, {}, output);
}

Db::Db(const std::string &path) {
    status = NSFDbOpen(path.c_str(), &handle);
}
Db::~Db() {
    // A test that closes the handle itself must set it to NULLHANDLE, or it is closed a second
    // time here.
    if (handle)
        NSFDbClose(handle);
}

// Form is stored only when it is among the items. Failed steps are recorded but do not stop the
// function, so the id may come back as 0.
NOTEID AddDocument(DBHANDLE db, std::initializer_list<std::pair<const char *, const char *>> items) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
    for (const auto &[name, value] : items)
        EXPECT_EQ(NSFItemSetText(note, name, value, static_cast<WORD>(std::strlen(value))), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    return id;
}

TIMEDATE Utc(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second) {
    // days since 1970-01-01 of a proleptic Gregorian date
    const int y = year - (month <= 2);
    // Rounds down for negative years too, which keeps yoe within 0 to 399.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The year is counted from March, so a leap day falls at its end. For 2024-03-15, era is 5,
    // yoe 24, doy 14 and doe 8780, giving 19797 days.
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long days = era * 146097L + static_cast<long>(doe) - 719468;
    // The first word holds hundredths of a second since midnight, the second the shifted day:
    // 10:00:30 on that date gives 3603000 and 2460385.
    return TIMEDATE{{(hour * 3600 + minute * 60 + second) * 100, static_cast<DWORD>(days + 2440588)}};
}

// TZ belongs to the whole process, so other threads see the change as well. The old value is
// copied because setenv may invalidate the pointer from getenv.
ZoneGuard::ZoneGuard(const char *zone) {
    if (const char *old = std::getenv("TZ"))
        old_ = old;
    setenv("TZ", zone, 1);
    tzset();
}

// An unset TZ is restored as unset, not as empty, because the two can mean different zones.
ZoneGuard::~ZoneGuard() {
    if (old_)
        setenv("TZ", old_->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

} // namespace dominotest
