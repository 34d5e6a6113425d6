/* MailFileTurnsTest.cpp - each mail file takes its notes' stores in the order the notes were entered, whatever order
 * the workers reach it in; a note leaving a file without a store lets the notes behind it go, and a file a note was
 * not entered at holds it up for nobody. */
#include "MailFileTurns.h"

#include <atomic>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using host::MailFileTurns;

// The notes that took their turn, per mail file, in the order they took it.
class Stores {
public:
    void Add(const std::string &file, NOTEID id) {
        std::lock_guard<std::mutex> lock(mutex_);
        stored_[file].push_back(id);
    }
    std::vector<NOTEID> At(const std::string &file) {
        std::lock_guard<std::mutex> lock(mutex_);
        return stored_[file];
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<NOTEID>> stored_;
};

TEST(MailFileTurns, LaterNotesWaitingAtAFileStoreInTheOrderTheyWereEntered) {
    constexpr NOTEID kNotes = 8;
    MailFileTurns turns;
    for (NOTEID id = 1; id <= kNotes; ++id)
        turns.Enter(id, {"mail/ann.nsf"});
    Stores stores;
    // The later notes reach the file first, the latest first; each is at the door before the earliest goes.
    std::latch atTheDoor(kNotes - 1);
    std::vector<std::thread> workers;
    for (NOTEID id = kNotes; id > 1; --id)
        workers.emplace_back([&, id] {
            atTheDoor.count_down();
            MailFileTurns::Turn turn(turns, "mail/ann.nsf", id);
            stores.Add("mail/ann.nsf", id);
        });
    atTheDoor.wait();
    EXPECT_TRUE(stores.At("mail/ann.nsf").empty()) << "a note stored before an earlier one";
    {
        MailFileTurns::Turn turn(turns, "mail/ann.nsf", 1);
        stores.Add("mail/ann.nsf", 1);
    }
    for (std::thread &worker : workers)
        worker.join();
    EXPECT_EQ(stores.At("mail/ann.nsf"), (std::vector<NOTEID>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(MailFileTurns, ANoteThatLeavesWithoutStoringLetsTheNotesBehindItGo) {
    MailFileTurns turns;
    turns.Enter(1, {"mail/ann.nsf", "mail/bob.nsf"});
    turns.Enter(2, {"mail/ann.nsf"});
    turns.Enter(3, {"mail/bob.nsf"});
    turns.Enter(4, {"mail/ann.nsf", "mail/bob.nsf"});
    turns.Enter(5, {"mail/bob.nsf"});
    // Files a note was not entered at, or that nobody waits at, are its turn at once.
    { MailFileTurns::Turn turn(turns, "mail/bob.nsf", 2); }
    { MailFileTurns::Turn turn(turns, "mail/cid.nsf", 4); }

    Stores stores;
    std::latch atTheDoor(2);
    std::thread ann([&] {
        atTheDoor.count_down();
        MailFileTurns::Turn turn(turns, "mail/ann.nsf", 2);
        stores.Add("mail/ann.nsf", 2);
    });
    std::thread bob([&] {
        atTheDoor.count_down();
        MailFileTurns::Turn turn(turns, "mail/bob.nsf", 3);
        stores.Add("mail/bob.nsf", 3);
    });
    atTheDoor.wait();
    EXPECT_TRUE(stores.At("mail/ann.nsf").empty());
    EXPECT_TRUE(stores.At("mail/bob.nsf").empty());
    turns.LeaveAll(1); // failed, or left for another try: neither file gets its copy now
    ann.join();
    bob.join();
    EXPECT_EQ(stores.At("mail/ann.nsf"), std::vector<NOTEID>{2});
    EXPECT_EQ(stores.At("mail/bob.nsf"), std::vector<NOTEID>{3});

    // A hook took note 4's copy for bob: note 5 need not wait for it there, and 4 still stores into ann's file.
    turns.Leave("mail/bob.nsf", 4);
    {
        MailFileTurns::Turn turn(turns, "mail/bob.nsf", 5);
        stores.Add("mail/bob.nsf", 5);
    }
    {
        MailFileTurns::Turn turn(turns, "mail/ann.nsf", 4);
        stores.Add("mail/ann.nsf", 4);
    }
    EXPECT_EQ(stores.At("mail/ann.nsf"), (std::vector<NOTEID>{2, 4}));
    EXPECT_EQ(stores.At("mail/bob.nsf"), (std::vector<NOTEID>{3, 5}));
}

// As the router uses them: notes entered in id order at some of four mail files, workers taking them in that
// order, storing into each file or leaving it as a hook that takes the copy does, then leaving all.
TEST(MailFileTurns, WorkersDeliverIntoEachFileInEntryOrder) {
    constexpr NOTEID kNotes = 400;
    constexpr int kWorkers = 8;
    const std::vector<std::string> files = {"mail/a.nsf", "mail/b.nsf", "mail/c.nsf", "mail/d.nsf"};
    MailFileTurns turns;
    std::map<NOTEID, std::set<std::string>> recipients;
    std::map<std::string, std::vector<NOTEID>> expected;
    for (NOTEID id = 1; id <= kNotes; ++id) {
        for (std::size_t f = 0; f < files.size(); ++f)
            if ((id * 7 + f * 3) % 5 < 2 || f == id % files.size())
                recipients[id].insert(files[f]);
        turns.Enter(id, recipients[id]);
        for (const std::string &file : recipients[id])
            if (id % 11 != 0) // every eleventh note's copies are taken by a hook: nothing stored
                expected[file].push_back(id);
    }
    Stores stores;
    std::atomic<NOTEID> next{1};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&] {
            for (NOTEID id = next++; id <= kNotes; id = next++) {
                for (const std::string &file : recipients.at(id)) {
                    if (id % 11 == 0) {
                        turns.Leave(file, id);
                        continue;
                    }
                    MailFileTurns::Turn turn(turns, file, id);
                    stores.Add(file, id);
                }
                turns.LeaveAll(id);
            }
        });
    for (std::thread &worker : workers)
        worker.join();
    for (const std::string &file : files)
        EXPECT_EQ(stores.At(file), expected[file]) << file;
}

} // namespace
