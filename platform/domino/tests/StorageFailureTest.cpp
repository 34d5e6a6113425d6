/* StorageFailureTest.cpp - a store whose file may not grow fails with the full-disk status (a file-size limit is
 * no room, as a full file system is), leaves the database as it was, and succeeds once the file may grow again; a
 * database that cannot be opened or written says why. */
#include <csignal>
#include <cstring>
#include <filesystem>
#include <linux/capability.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "DominoTestEnvironment.h"

using namespace dominotest;

namespace {

constexpr rlim_t kSmallFile = 256 * 1024;
constexpr int kBigItems = 16;
constexpr WORD kBigItemSize = 60000;

// What the child saw: the statuses of the store without and with room, the text of the first, and the number of
// documents afterwards.
struct Outcome {
    STATUS full = 0;
    STATUS again = 0;
    char text[128] = {0};
    int documents = -1;
};

int CountDocuments(DBHANDLE db) {
    int count = 0;
    auto visit = [](void *param, SEARCH_MATCH *, ITEM_TABLE *) -> STATUS {
        ++*static_cast<int *>(param);
        return NOERROR;
    };
    if (NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, visit, &count, nullptr) != NOERROR)
        return -1;
    return count;
}

// In a child process: a file-size limit keeps the database's files from growing.
Outcome StoreWithoutRoom(const std::string &path) {
    Outcome outcome;
    std::signal(SIGXFSZ, SIG_IGN); // the write fails instead of ending the process
    DBHANDLE db = NULLHANDLE;
    if (NSFDbOpen(path.c_str(), &db) != NOERROR)
        return outcome;
    NOTEHANDLE note = NULLHANDLE;
    NSFNoteCreate(db, &note);
    const std::string value(kBigItemSize, 'x');
    for (int i = 0; i < kBigItems; ++i)
        NSFItemSetText(note, ("Big" + std::to_string(i)).c_str(), value.data(), kBigItemSize);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit small = {kSmallFile, limit.rlim_max};
    setrlimit(RLIMIT_FSIZE, &small);
    outcome.full = NSFNoteUpdate(note, 0);
    OSLoadString(NULLHANDLE, outcome.full, outcome.text, sizeof outcome.text);
    setrlimit(RLIMIT_FSIZE, &limit);
    outcome.again = NSFNoteUpdate(note, 0);
    NSFNoteClose(note);
    outcome.documents = CountDocuments(db);
    NSFDbClose(db);
    return outcome;
}

TEST(StorageFailure, AStoreWithoutRoomFailsWithItsOwnStatusAndSucceedsWhenRoomReturns) {
    const std::string path = NewDatabase("full");
    NotesTerm(); // no connection may cross the fork
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const Outcome outcome = StoreWithoutRoom(path);
        const bool written = write(pipeFds[1], &outcome, sizeof outcome) == static_cast<ssize_t>(sizeof outcome);
        _exit(written ? 0 : 1);
    }
    close(pipeFds[1]);
    Outcome outcome;
    const ssize_t got = read(pipeFds[0], &outcome, sizeof outcome);
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof outcome));
    EXPECT_EQ(outcome.full, ERR_SI_DISK_FULL);
    EXPECT_STREQ(outcome.text, "Insufficient disk space");
    EXPECT_EQ(outcome.again, NOERROR);
    EXPECT_EQ(outcome.documents, 1) << "the failed store left nothing behind";
}

// Drops the super-user's right to read, write and enter whatever the permissions say, so that they apply to it as to
// the owner of the files. (The process stays the owner: the scratch folder may lie in a temporary folder that no
// other user may enter.)
bool DropFileAccessOverride() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        const __u32 bit = 1u << (capability % 32);
        __user_cap_data_struct &set = data[capability / 32];
        set.effective &= ~bit;
        set.permitted &= ~bit;
        set.inheritable &= ~bit;
    }
    return syscall(SYS_capset, &header, data) == 0;
}

// Runs the body in a child process without the super-user's access to every file (see DropFileAccessOverride) and
// answers the status the body gave; the runtime is ended first, so that no connection crosses the fork.
STATUS AsUnprivilegedUser(STATUS (*body)(const std::string &), const std::string &path) {
    NotesTerm();
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return NOERROR;
    const pid_t pid = fork();
    if (pid == 0) {
        STATUS status = ERR_SI_ARGUMENT;
        if (geteuid() != 0 || DropFileAccessOverride())
            status = body(path);
        const bool written = write(pipeFds[1], &status, sizeof status) == static_cast<ssize_t>(sizeof status);
        _exit(written ? 0 : 1);
    }
    close(pipeFds[1]);
    STATUS status = NOERROR;
    if (read(pipeFds[0], &status, sizeof status) != static_cast<ssize_t>(sizeof status))
        status = NOERROR;
    close(pipeFds[0]);
    int exitStatus = 0;
    waitpid(pid, &exitStatus, 0);
    return status;
}

STATUS OpenDatabase(const std::string &path) {
    DBHANDLE db = NULLHANDLE;
    const STATUS status = NSFDbOpen(path.c_str(), &db);
    if (db != NULLHANDLE)
        NSFDbClose(db);
    return status;
}

STATUS CreateDatabase(const std::string &path) {
    return NSFDbCreate(path.c_str(), 0, FALSE);
}

// A database that cannot be used says why: the file may not be read, a folder holds its name, its folder may not be
// written. None reads as "File is not a database".
TEST(StorageFailure, EachObstacleToADatabaseHasItsOwnCause) {
    namespace fs = std::filesystem;
    const std::string cases = Root() + "/obstacles";
    fs::create_directories(cases);

    const std::string unreadable = cases + "/unreadable.nsf";
    fs::copy_file(NewDatabase("readable"), unreadable);
    fs::permissions(unreadable, fs::perms::none);
    const std::string folder = cases + "/RURizi.zor";
    fs::create_directories(folder);
    const std::string readOnly = cases + "/read-only";
    fs::create_directories(readOnly);
    fs::copy_file(NewDatabase("inside"), readOnly + "/inside.nsf");
    fs::permissions(readOnly + "/inside.nsf", fs::perms::all);
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);

    struct Case {
        const char *what;
        STATUS (*body)(const std::string &);
        std::string path;
        bool unprivileged;
        STATUS expected;
        const char *text;
    };
    const Case rows[] = {
        {.what = "file that may not be read",
         .body = OpenDatabase,
         .path = unreadable,
         .unprivileged = true,
         .expected = ERR_SI_ACCESS_DENIED,
         .text = "Access to the file is denied"},
        {.what = "folder of the database's name",
         .body = OpenDatabase,
         .path = folder,
         .unprivileged = false,
         .expected = ERR_SI_NOT_A_FILE,
         .text = "The path names a folder, not a file"},
        {.what = "new database in a read-only folder",
         .body = CreateDatabase,
         .path = readOnly + "/new.nsf",
         .unprivileged = true,
         .expected = ERR_SI_READ_ONLY,
         .text = "The file or its folder is read-only"},
        {.what = "database whose folder may not be written",
         .body = OpenDatabase,
         .path = readOnly + "/inside.nsf",
         .unprivileged = true,
         .expected = ERR_SI_READ_ONLY,
         .text = "The file or its folder is read-only"},
    };
    for (const Case &row : rows) {
        SCOPED_TRACE(row.what);
        const STATUS status = row.unprivileged ? AsUnprivilegedUser(row.body, row.path) : row.body(row.path);
        EXPECT_EQ(status, row.expected);
        char text[128] = {0};
        OSLoadString(NULLHANDLE, status, text, sizeof text);
        EXPECT_STREQ(text, row.text);
    }
    fs::permissions(readOnly, fs::perms::owner_all);
    fs::remove_all(cases);
}

} // namespace
