/* ConnectionPoolTest.cpp - the connections the stand-in keeps open between a close and the next open: eight
 * threads opening, storing, searching and closing one database at once never share one, and a file replaced on
 * disk is opened anew while the connections kept for the old file close without touching the new one. */
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DominoTestEnvironment.h"

using namespace dominotest;

namespace {

// The ids a search with the formula passes.
std::vector<NOTEID> Matches(DBHANDLE db, const std::string &text) {
    FORMULAHANDLE formula = NULLHANDLE;
    WORD length = 0, line = 0, column = 0, offset = 0, width = 0;
    STATUS error = 0;
    std::vector<NOTEID> ids;
    if (NSFFormulaCompile(nullptr, 0, text.data(), static_cast<WORD>(text.size()), &formula, &length, &error, &line,
                          &column, &offset, &width) != NOERROR)
        return ids;
    STATUS status = NSFSearch(
        db, formula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
        [](void *param, SEARCH_MATCH *match, ITEM_TABLE *) -> STATUS {
            static_cast<std::vector<NOTEID> *>(param)->push_back(match->ID.NoteID);
            return NOERROR;
        },
        &ids, nullptr);
    EXPECT_EQ(status, NOERROR) << text;
    OSMemFree(formula);
    return ids;
}

TEST(ConnectionPool, EightThreadsOpeningStoringSearchingAndClosingOneDatabase) {
    const std::string path = NewDatabase("pool");
    constexpr int kThreads = 8, kRounds = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const std::string writer = "w" + std::to_string(t);
            for (int round = 0; round < kRounds; ++round) {
                DBHANDLE db = NULLHANDLE;
                if (NSFDbOpen(path.c_str(), &db) != NOERROR) {
                    ++failures;
                    continue;
                }
                NOTEHANDLE note = NULLHANDLE;
                const std::string seq = std::to_string(round);
                if (NSFNoteCreate(db, &note) != NOERROR ||
                    NSFItemSetText(note, "Writer", writer.data(), static_cast<WORD>(writer.size())) != NOERROR ||
                    NSFItemSetText(note, "Seq", seq.data(), static_cast<WORD>(seq.size())) != NOERROR ||
                    NSFNoteUpdate(note, 0) != NOERROR)
                    ++failures;
                NSFNoteClose(note);
                // Each thread finds exactly what it stored so far, through the index.
                if (Matches(db, "SELECT Writer=\"" + writer + "\"").size() != static_cast<size_t>(round) + 1)
                    ++failures;
                NSFDbClose(db);
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    Db db(path);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(Matches(db.handle, "SELECT Writer=\"w" + std::to_string(t) + "\"").size(),
                  static_cast<size_t>(kRounds));
}

// What a search's callback stores through a second handle to the same file on the same thread (the two share one
// connection) is stored, the search goes on, and either handle works after the other is closed.
TEST(ConnectionPool, TwoHandlesToOneFileOnOneThreadWorkTogetherAndApart) {
    const std::string path = NewDatabase("twice");
    Db first(path), second(path);
    ASSERT_EQ(first.status, NOERROR);
    ASSERT_EQ(second.status, NOERROR);
    for (const char *seq : {"1", "2", "3"})
        AddDocument(first.handle, {{"Form", "Order"}, {"Seq", seq}});

    struct Pass {
        DBHANDLE other;
        int seen = 0;
        STATUS stored = NOERROR;
    } pass{second.handle};
    FORMULAHANDLE formula = NULLHANDLE;
    const std::string text = "SELECT Form=\"Order\"";
    WORD length = 0, line = 0, column = 0, offset = 0, width = 0;
    STATUS error = 0;
    ASSERT_EQ(NSFFormulaCompile(nullptr, 0, text.data(), static_cast<WORD>(text.size()), &formula, &length, &error,
                                &line, &column, &offset, &width),
              NOERROR);
    const STATUS searched = NSFSearch(
        first.handle, formula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
        [](void *param, SEARCH_MATCH *, ITEM_TABLE *) -> STATUS {
            auto *pass = static_cast<Pass *>(param);
            ++pass->seen;
            NOTEHANDLE note = NULLHANDLE;
            STATUS status = NSFNoteCreate(pass->other, &note);
            if (status == NOERROR)
                status = NSFItemSetText(note, "Form", "Receipt", 7);
            if (status == NOERROR)
                status = NSFNoteUpdate(note, 0);
            if (note != NULLHANDLE)
                NSFNoteClose(note);
            if (pass->stored == NOERROR)
                pass->stored = status;
            return NOERROR;
        },
        &pass, nullptr);
    OSMemFree(formula);
    EXPECT_EQ(searched, NOERROR);
    EXPECT_EQ(pass.stored, NOERROR);
    EXPECT_EQ(pass.seen, 3);
    EXPECT_EQ(Matches(first.handle, "SELECT Form=\"Receipt\"").size(), 3u);

    NSFDbClose(first.handle);
    first.handle = NULLHANDLE;
    AddDocument(second.handle, {{"Form", "Order"}, {"Seq", "4"}});
    EXPECT_EQ(Matches(second.handle, "SELECT Form=\"Order\"").size(), 4u);
    // Another thread opening the file while the second handle is open works on its own connection.
    std::size_t seenThere = 0;
    std::thread([&] {
        Db there(path);
        AddDocument(there.handle, {{"Form", "Order"}, {"Seq", "5"}});
        seenThere = Matches(there.handle, "SELECT Form=\"Order\"").size();
    }).join();
    EXPECT_EQ(seenThere, 5u);
    EXPECT_EQ(Matches(second.handle, "SELECT Form=\"Order\"").size(), 5u);
}

TEST(ConnectionPool, AFileReplacedOnDiskIsOpenedAnewAndTheOldConnectionsLeaveItAlone) {
    const std::string path = NewDatabase("replaced");
    const std::string description = Root() + "/replacement.json";
    std::ofstream(description) << R"({"notes": [{"items": {"Form": "New"}}]})";
    {
        Db db(path);
        AddDocument(db.handle, {{"Form", "Old"}});
    }
    Db old(path); // a connection to the old file, in use while another process replaces the file
    ASSERT_EQ(dominotest::Nsfctl({"build", path, description, "--force"}), 0);
    {
        Db fresh(path);
        EXPECT_TRUE(Matches(fresh.handle, "SELECT Form=\"Old\"").empty());
        EXPECT_EQ(Matches(fresh.handle, "SELECT Form=\"New\"").size(), 1u);
        AddDocument(fresh.handle, {{"Form", "Fresh"}}); // in the new file's log for now
    }
    EXPECT_EQ(Matches(old.handle, "SELECT Form=\"Old\"").size(), 1u); // the old handle keeps its file
    NSFDbClose(old.handle);
    old.handle = NULLHANDLE;
    // Closing the old file's last connection must not take the new file's log with it.
    std::string text;
    ASSERT_EQ(dominotest::Nsfctl({"dump", path}, &text), 0);
    EXPECT_NE(text.find("\"Fresh\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"New\""), std::string::npos) << text;
    EXPECT_EQ(text.find("\"Old\""), std::string::npos) << text;

    // Deleted and made again through the API: the connections kept for the deleted file are not handed out.
    ASSERT_EQ(NSFDbDelete(path.c_str()), NOERROR);
    ASSERT_EQ(NSFDbCreate(path.c_str(), 0, FALSE), NOERROR);
    Db again(path);
    EXPECT_TRUE(Matches(again.handle, "SELECT @All").empty());
}

} // namespace
