/* ConcurrencyTest.cpp - two processes and several threads storing into one database at once lose nothing
 * and never see a busy status, and the item-value index stays true to the notes; a process killed while it
 * stores leaves every note it had stored readable; writers and readers that never pause leave the file's
 * write-ahead log small; a thread that puts off its waits on one file is refused at once where others wait. */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "../src/Controls.h"
#include "DominoTestEnvironment.h"

using namespace dominotest;

namespace {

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
        if ((result = NSFNoteCreate(db, &note)) != NOERROR)
            break;
        NSFItemSetText(note, "Writer", writer.data(), static_cast<WORD>(writer.size()));
        NSFItemSetText(note, "Seq", seq.data(), static_cast<WORD>(seq.size()));
        result = NSFNoteUpdate(note, 0);
        NSFNoteClose(note);
    }
    NSFDbClose(db);
    return result;
}

std::set<std::string> Keys(const std::string &path) {
    Db db(path);
    std::set<std::string> keys;
    struct Context {
        DBHANDLE db;
        std::set<std::string> *keys;
    } context{db.handle, &keys};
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

// The ids the formula selects, through the index or by reading every note.
std::vector<NOTEID> Select(DBHANDLE db, const std::string &text, bool index) {
    FORMULAHANDLE formula = NULLHANDLE;
    WORD length = 0, line = 0, column = 0, offset = 0, width = 0;
    STATUS error = 0;
    EXPECT_EQ(NSFFormulaCompile(nullptr, 0, text.data(), static_cast<WORD>(text.size()), &formula, &length, &error,
                                &line, &column, &offset, &width),
              NOERROR);
    std::vector<NOTEID> ids;
    NSTANDIN_SetSearchIndex(index);
    EXPECT_EQ(NSFSearch(
                  db, formula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
                  [](void *param, SEARCH_MATCH *match, ITEM_TABLE *) -> STATUS {
                      static_cast<std::vector<NOTEID> *>(param)->push_back(match->ID.NoteID);
                      return NOERROR;
                  },
                  &ids, nullptr),
              NOERROR);
    NSTANDIN_SetSearchIndex(TRUE);
    OSMemFree(formula);
    return ids;
}

std::set<std::string> Expected(const std::vector<std::string> &writers, int stores = kStores) {
    std::set<std::string> keys;
    for (const std::string &writer : writers)
        for (int i = 0; i < stores; ++i)
            keys.insert(writer + "/" + std::to_string(i));
    return keys;
}

TEST(Concurrency, TwoProcessesStoringIntoOneDatabaseLoseNothing) {
    std::string path = NewDatabase("shared");
    {
        Db db(path);
        Select(db.handle, "SELECT Writer=\"p1\"", true); // indexed from here on, by both writers
    }
    NotesTerm(); // no connection may cross the fork
    std::vector<pid_t> children;
    for (const char *writer : {"p1", "p2"}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            _exit(Write(path, writer) == NOERROR ? 0 : 1);
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer saw a failing status";
    }
    EXPECT_EQ(Keys(path), Expected({"p1", "p2"}));
    Db db(path);
    for (const char *writer : {"p1", "p2"}) {
        const std::string formula = std::string("SELECT Writer=\"") + writer + "\"";
        const std::vector<NOTEID> everyNote = Select(db.handle, formula, false);
        EXPECT_EQ(everyNote.size(), static_cast<size_t>(kStores));
        EXPECT_EQ(Select(db.handle, formula, true), everyNote);
    }
}

TEST(Concurrency, AProcessKilledWhileStoringLeavesEveryStoredNoteReadable) {
    const std::string path = NewDatabase("killed");
    {
        Db db(path);
        Select(db.handle, "SELECT Seq=\"0\"", true);
    }
    NotesTerm(); // no connection may cross the fork
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const std::string body(8000, 'b'); // pages enough that the log grows past a checkpoint meanwhile
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        DBHANDLE db = NULLHANDLE;
        if (NSFDbOpen(path.c_str(), &db) != NOERROR)
            _exit(1);
        for (DWORD seq = 0;; ++seq) {
            NOTEHANDLE note = NULLHANDLE;
            const std::string text = std::to_string(seq);
            NSFNoteCreate(db, &note);
            NSFItemSetText(note, "Seq", text.data(), static_cast<WORD>(text.size()));
            NSFItemSetText(note, "Body", body.data(), static_cast<WORD>(body.size()));
            if (NSFNoteUpdate(note, 0) != NOERROR)
                _exit(2);
            NSFNoteClose(note);
            // Told only once stored: the parent then expects the note.
            if (write(report[1], &seq, sizeof seq) != sizeof seq)
                _exit(3);
        }
    }
    close(report[1]);
    DWORD stored = 0, seq = 0;
    while (stored < 400 && read(report[0], &seq, sizeof seq) == sizeof seq)
        ++stored;
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own with " << status;
    while (read(report[0], &seq, sizeof seq) == sizeof seq)
        ++stored; // reported before the kill
    close(report[0]);
    ASSERT_GE(stored, 400u);

    Db db(path);
    ASSERT_EQ(db.status, NOERROR);
    for (DWORD n = 0; n < stored; ++n) {
        const std::vector<NOTEID> ids = Select(db.handle, "SELECT Seq=\"" + std::to_string(n) + "\"", true);
        ASSERT_EQ(ids.size(), 1u) << "note " << n;
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(db.handle, ids[0], 0, &note), NOERROR);
        EXPECT_EQ(dominotest::Text(note, "Body").size(), 1023u); // the reader's buffer, filled
        NSFNoteClose(note);
    }
    // At most the note being stored at the kill is more than was reported; the file is sound.
    const size_t onDisk = Select(db.handle, "SELECT @All", false).size();
    EXPECT_TRUE(onDisk == stored || onDisk == stored + 1) << onDisk << " stored of " << stored << " reported";
    sqlite3 *raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    sqlite3_stmt *check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(raw);
}

// Stores one new note; answers the status of the store.
STATUS StoreOne(DBHANDLE db) {
    NOTEHANDLE note = NULLHANDLE;
    if (STATUS status = NSFNoteCreate(db, &note))
        return status;
    NSFItemSetText(note, "Writer", "one", 3);
    const STATUS status = NSFNoteUpdate(note, 0);
    NSFNoteClose(note);
    return status;
}

TEST(Concurrency, AStoreWaitsForAnotherWritersLockAndGivesUpAfterTheBusyTimeOut) {
    const std::string path = NewDatabase("locked");
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    struct Case {
        const char *busyMs;
        bool released; // the other writer commits while the store waits
        STATUS expected;
    };
    for (const Case &c : {Case{"200", false, ERR_SI_DB_BUSY}, Case{"60000", true, NOERROR}}) {
        SCOPED_TRACE(c.busyMs);
        NotesTerm(); // the time-out is read when a connection opens
        setenv("NSTANDIN_BUSY_MS", c.busyMs, 1);
        Db db(path);
        ASSERT_EQ(db.status, NOERROR);
        ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        std::thread release;
        if (c.released)
            release = std::thread([other] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
            });
        EXPECT_EQ(StoreOne(db.handle), c.expected);
        if (release.joinable())
            release.join();
        else
            sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_close(other);
    NotesTerm();
    unsetenv("NSTANDIN_BUSY_MS");
    Db db(path);
    EXPECT_EQ(Select(db.handle, "SELECT Writer=\"one\"", false).size(), 1u); // the refused store left nothing
}

// The process's busy time-out for the scope (read when a connection opens), and another writer's connection to a file.
class BusyTimeOut {
public:
    explicit BusyTimeOut(int milliseconds) {
        NotesTerm();
        setenv("NSTANDIN_BUSY_MS", std::to_string(milliseconds).c_str(), 1);
    }
    ~BusyTimeOut() {
        NotesTerm();
        unsetenv("NSTANDIN_BUSY_MS");
    }
    BusyTimeOut(const BusyTimeOut &) = delete;
    BusyTimeOut &operator=(const BusyTimeOut &) = delete;
};

struct OtherWriter {
    sqlite3 *db = nullptr;
    explicit OtherWriter(const std::string &path) { EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK); }
    ~OtherWriter() { sqlite3_close(db); }
    OtherWriter(const OtherWriter &) = delete;
    OtherWriter &operator=(const OtherWriter &) = delete;
};

// A file held by a long transaction of another writer: the first store waits the busy time-out, the next ones give
// up soon while it stays held, and once a busy time-out has passed without a give-up a store waits in full again.
TEST(Concurrency, AfterOneWaitGaveUpTheNextWaitsOnTheFileAreShort) {
    constexpr int kBusyMs = 1500;
    const std::string path = NewDatabase("held");
    OtherWriter writer(path);
    sqlite3 *other = writer.db;
    BusyTimeOut timeOut(kBusyMs);
    {
        Db db(path);
        ASSERT_EQ(db.status, NOERROR);
        ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_EQ(StoreOne(db.handle), ERR_SI_DB_BUSY);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(StoreOne(db.handle), ERR_SI_DB_BUSY);
        // The deadline is the point: far below the busy time-out, generous for a shared machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kBusyMs / 2));
        // Still held, but the window has passed: a store waits in full and gets the file once it is released.
        std::this_thread::sleep_for(std::chrono::milliseconds(kBusyMs + 100));
        std::thread release([other] {
            std::this_thread::sleep_for(std::chrono::milliseconds(kBusyMs / 3));
            sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
        });
        EXPECT_EQ(StoreOne(db.handle), NOERROR);
        release.join();
    }
}

// The router's short wait: a store into a file another writer keeps locked gives up after the short wait, not the
// busy time-out, and that give-up does not shorten the full waits that follow (it says nothing of a long hold).
TEST(Concurrency, AStoreThatPutsOffItsWaitsGivesUpOnALockedFileSoon) {
    constexpr int kBusyMs = 60000;
    constexpr DWORD kShortMs = 50;
    const std::string path = NewDatabase("short");
    OtherWriter writer(path);
    sqlite3 *other = writer.db;
    BusyTimeOut timeOut(kBusyMs);
    {
        Db db(path);
        ASSERT_EQ(db.status, NOERROR);
        EXPECT_EQ(NSTANDIN_SetShortWait(4711, kShortMs), ERR_SI_INVALID_HANDLE);
        ASSERT_EQ(NSTANDIN_SetShortWait(db.handle, kShortMs), NOERROR);
        ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(StoreOne(db.handle), ERR_SI_DB_BUSY);
        // Far below the busy time-out, generous for a shared machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kBusyMs / 10));

        ASSERT_EQ(NSTANDIN_SetShortWait(NULLHANDLE, 0), NOERROR);
        // The pause is the lock's hold time, what is checked: well past the short wait that is now lifted, the store
        // below must wait it out, not give up.
        static constexpr auto kHold = std::chrono::milliseconds(6 * kShortMs);
        std::thread release([other] {
            std::this_thread::sleep_for(kHold);
            sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
        });
        EXPECT_EQ(StoreOne(db.handle), NOERROR); // waited in full for the release
        release.join();
    }
}

// A reader keeps the log from starting over: writes that put off their waits are refused with ERR_SI_LOG_HELD once
// the log has reached its limit, before they write, so the log ends within the limit and one note's pages; once the
// reader is gone the next write starts the log over and goes through.
TEST(Concurrency, AtTheLogsLimitWhileAReaderHoldsItAStoreThatPutsOffItsWaitsIsRefused) {
    constexpr int kLogPages = 32; // the limit is four times this
    constexpr int kMostStores = 2000;
    standin::Controls::Instance().SetLogPages(kLogPages);
    const std::string path = NewDatabase("readheld");
    sqlite3 *reader = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &reader), SQLITE_OK);
    long long pageSize = 0;
    {
        sqlite3_stmt *query = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(reader, "PRAGMA page_size", -1, &query, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
        pageSize = sqlite3_column_int64(query, 0);
        sqlite3_finalize(query);
    }
    {
        Db db(path);
        ASSERT_EQ(db.status, NOERROR);
        ASSERT_EQ(StoreOne(db.handle), NOERROR);
        ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM notes;", nullptr, nullptr, nullptr), SQLITE_OK);
        ASSERT_EQ(NSTANDIN_SetShortWait(db.handle, 100), NOERROR);
        STATUS status = NOERROR;
        int stored = 0;
        while (status == NOERROR && stored < kMostStores)
            if ((status = StoreOne(db.handle)) == NOERROR)
                ++stored;
        EXPECT_EQ(status, ERR_SI_LOG_HELD) << "after " << stored << " stores";
        EXPECT_EQ(StoreOne(db.handle), ERR_SI_LOG_HELD); // still held
        struct stat log {};
        ASSERT_EQ(::stat((path + "-wal").c_str(), &log), 0);
        EXPECT_LE(log.st_size, (4 * kLogPages + 16) * pageSize) << "pages of " << pageSize << " bytes";

        sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
        EXPECT_EQ(StoreOne(db.handle), NOERROR);
        ASSERT_EQ(NSTANDIN_SetShortWait(NULLHANDLE, 0), NOERROR);
        EXPECT_EQ(Select(db.handle, "SELECT Writer=\"one\"", false).size(), static_cast<size_t>(stored + 2));
    }
    sqlite3_close(reader);
    standin::Controls::Instance().SetLogPages(0);
}

TEST(Concurrency, ThreadsOnTheirOwnHandlesLoseNothing) {
    std::string path = NewDatabase("threads");
    std::vector<std::string> writers = {"t1", "t2", "t3"};
    std::vector<STATUS> results(writers.size(), 0xFFFF);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < writers.size(); ++i)
        threads.emplace_back([&, i] { results[i] = Write(path, writers[i]); });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(results, std::vector<STATUS>(writers.size(), NOERROR));
    EXPECT_EQ(Keys(path), Expected(writers));
}

// The Seq values of a writer's notes that one search finds, in the order found; {-1} when one could not be opened.
std::vector<int> SeqsOf(DBHANDLE db, const std::string &writer) {
    std::vector<int> seqs;
    for (NOTEID id : Select(db, "SELECT Writer=\"" + writer + "\"", true)) {
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteOpen(db, id, 0, &note) != NOERROR)
            return {-1};
        seqs.push_back(std::atoi(Text(note, "Seq").c_str()));
        NSFNoteClose(note);
    }
    return seqs;
}

// Writers store one note after another and readers search the file all the while, never pausing. The stores write
// some 90 MB into the log in all (nine pages each), which a log that is never started over would hold at the end;
// started over again and again it stays within a few MB. Each search sees one version of the file: every writer's
// notes an unbroken run from the first.
TEST(Concurrency, ThreadsOnOneFileWritingAndReadingWithoutPauseKeepTheLogSmall) {
    constexpr int kLogPages = 128; // a log this long is started over
    constexpr long long kLargestLogPages = 16 * kLogPages;
    constexpr int kNotesPerWriter = 1200;
    const std::vector<std::string> writers = {"w1", "w2"};
    constexpr int kReaders = 2;
    standin::Controls::Instance().SetLogPages(kLogPages);
    const std::string path = NewDatabase("nonstop");
    long long pageSize = 0;
    {
        sqlite3 *raw = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
        sqlite3_stmt *query = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA page_size", -1, &query, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
        pageSize = sqlite3_column_int64(query, 0);
        sqlite3_finalize(query);
        sqlite3_close(raw);
    }

    std::atomic<long long> largestLog{0};
    std::atomic<size_t> writing{writers.size()};
    std::vector<STATUS> stored(writers.size(), 0xFFFF);
    std::vector<std::string> seen(kReaders); // what a reader found wrong, if anything
    std::vector<std::thread> threads;
    for (size_t w = 0; w < writers.size(); ++w)
        threads.emplace_back([&, w] {
            const std::string body(400, 'b');
            Db db(path);
            STATUS result = db.status;
            for (int i = 0; i < kNotesPerWriter && result == NOERROR; ++i) {
                NOTEHANDLE note = NULLHANDLE;
                const std::string seq = std::to_string(i);
                if ((result = NSFNoteCreate(db.handle, &note)) != NOERROR)
                    break;
                NSFItemSetText(note, "Writer", writers[w].data(), static_cast<WORD>(writers[w].size()));
                NSFItemSetText(note, "Seq", seq.data(), static_cast<WORD>(seq.size()));
                NSFItemSetText(note, "Body", body.data(), static_cast<WORD>(body.size()));
                result = NSFNoteUpdate(note, 0);
                NSFNoteClose(note);
                struct stat log {};
                if (::stat((path + "-wal").c_str(), &log) == 0) {
                    long long known = largestLog.load();
                    while (log.st_size > known && !largestLog.compare_exchange_weak(known, log.st_size)) {
                    }
                }
            }
            stored[w] = result;
            --writing;
        });
    for (int r = 0; r < kReaders; ++r)
        threads.emplace_back([&, r] {
            Db db(path);
            do {
                for (const std::string &writer : writers) {
                    std::vector<int> seqs = SeqsOf(db.handle, writer);
                    std::sort(seqs.begin(), seqs.end());
                    for (size_t i = 0; i < seqs.size() && seen[r].empty(); ++i)
                        if (seqs[i] != static_cast<int>(i))
                            seen[r] =
                                writer + ": " + std::to_string(seqs[i]) + " where " + std::to_string(i) + " belongs";
                }
            } while (writing > 0 && seen[r].empty());
        });
    for (std::thread &thread : threads)
        thread.join();
    standin::Controls::Instance().SetLogPages(0);

    EXPECT_EQ(stored, std::vector<STATUS>(writers.size(), NOERROR));
    EXPECT_EQ(seen, std::vector<std::string>(kReaders));
    EXPECT_GT(largestLog.load(), 0) << "the log was never seen";
    EXPECT_LE(largestLog.load(), kLargestLogPages * pageSize) << "pages of " << pageSize << " bytes";
    EXPECT_EQ(Keys(path), Expected(writers, kNotesPerWriter));
}

} // namespace
