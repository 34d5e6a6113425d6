/* StorageFailureTest.cpp - a store whose file may not grow fails with a status of its own (an I/O error, as SQLite
 * sees it; a full file system gives the full-disk status), leaves the database as it was, and succeeds once the file
 * may grow again. */
#include <csignal>
#include <cstring>
#include <string>
#include <sys/resource.h>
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
    EXPECT_EQ(outcome.full, ERR_SI_DISK_IO);
    EXPECT_STREQ(outcome.text, "Disk input/output error");
    EXPECT_EQ(outcome.again, NOERROR);
    EXPECT_EQ(outcome.documents, 1) << "the failed store left nothing behind";
}

} // namespace
