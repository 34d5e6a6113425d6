/* concurrency_test.cpp - two processes and several threads storing into one database at once lose nothing
 * and never see a busy status. */
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "DominoTestEnvironment.h"

using namespace dominotest;

namespace {

// Write() and Expected() share this count, so the two-process test compares 400 keys and the
// three-thread test 600.
constexpr int kStores = 200;

// Stores kStores notes tagged with the writer; answers the first failing status (0 when all stored).
STATUS Write(const std::string &path, const std::string &writer) {
    DBHANDLE db = NULLHANDLE;
    if (STATUS status = NSFDbOpen(path.c_str(), &db))
        return status;
    STATUS result = NOERROR;
    for (int i = 0; i < kStores && result == NOERROR; ++i) {
        NOTEHANDLE note = NULLHANDLE;
        std::string seq = std::to_string(i);
        // A note that could not be created has nothing to close, so the loop is left at once; the
        // database is still closed below.
        if ((result = NSFNoteCreate(db, &note)) != NOERROR)
            break;
        NSFItemSetText(note, "Writer", writer.data(), static_cast<WORD>(writer.size()));
        NSFItemSetText(note, "Seq", seq.data(), static_cast<WORD>(seq.size()));
        // The status is kept while the note is closed, then ends the loop through its condition,
        // so the first failing store is what the caller gets.
        result = NSFNoteUpdate(note, 0);
        NSFNoteClose(note);
    }
    NSFDbClose(db);
    return result;
}

// Reads the stored notes back as "writer/seq" keys, such as "p1/17", in the form Expected()
// builds. The set makes the order in which the search visits them irrelevant.
std::set<std::string> Keys(const std::string &path) {
    Db db(path);
    std::set<std::string> keys;
    struct Context {
        DBHANDLE db;
        std::set<std::string> *keys;
    } context{db.handle, &keys};
    // The lambda captures nothing and gets the database handle and the key set through its void
    // pointer; a note that cannot be opened hands its status back to the search.
    auto visit = [](void *param, SEARCH_MATCH *match, ITEM_TABLE *) -> STATUS {
        auto *ctx = static_cast<Context *>(param);
        NOTEHANDLE note = NULLHANDLE;
        if (STATUS status = NSFNoteOpen(ctx->db, match->ID.NoteID, 0, &note))
            return status;
        ctx->keys->insert(Text(note, "Writer") + "/" + Text(note, "Seq"));
        NSFNoteClose(note);
        return NOERROR;
    };
    EXPECT_EQ(NSFSearch(db.handle, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, visit, &context, nullptr),
              NOERROR);
    return keys;
}

std::set<std::string> Expected(const std::vector<std::string> &writers) {
    std::set<std::string> keys;
    for (const std::string &writer : writers)
        for (int i = 0; i < kStores; ++i)
            keys.insert(writer + "/" + std::to_string(i));
    return keys;
}

TEST(Concurrency, TwoProcessesStoringIntoOneDatabaseLoseNothing) {
    std::string path = NewDatabase("shared");
    NotesTerm(); // no connection may cross the fork
    std::vector<pid_t> children;
    for (const char *writer : {"p1", "p2"}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // _exit keeps the child from returning into the test runner it inherited. The status is
        // reduced to 0 or 1 because an exit code carries only eight bits.
        if (pid == 0)
            _exit(Write(path, writer) == NOERROR ? 0 : 1);
        children.push_back(pid);
    }
    // Both writers are waited for before the keys are read, so the comparison never sees a
    // half-finished run.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer saw a failing status";
    }
    EXPECT_EQ(Keys(path), Expected({"p1", "p2"}));
}

TEST(Concurrency, ThreadsOnTheirOwnHandlesLoseNothing) {
    std::string path = NewDatabase("threads");
    std::vector<std::string> writers = {"t1", "t2", "t3"};
    // Starting from 0xFFFF rather than NOERROR keeps a result that was never set from passing as
    // success. The vector has its full size before the threads start, and each thread writes only
    // its own element, so no lock is needed.
    std::vector<STATUS> results(writers.size(), 0xFFFF);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it; the rest is by
    // reference and outlives the threads, which are joined below.
    for (size_t i = 0; i < writers.size(); ++i)
        threads.emplace_back([&, i] { results[i] = Write(path, writers[i]); });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(results, std::vector<STATUS>(writers.size(), NOERROR));
    EXPECT_EQ(Keys(path), Expected(writers));
}

} // namespace
