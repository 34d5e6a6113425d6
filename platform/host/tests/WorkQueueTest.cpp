/* WorkQueueTest.cpp - a note is offered once and taken again only when its next try is due or it is woken; each
 * mail file gives out its notes in id order, a note that waits holding back the later ones of its files only; the
 * files are served in turn, one file getting at most its share of the workers while others have mail but every
 * worker when it alone has; a note whose hooks ran at a file keeps the file to one worker until it stored there;
 * notes gone from mail.box are forgotten; a stop wakes every worker; and eight workers beside a polling thread, their
 * turns entered as they take notes, store into each file in the order they took the notes. */
#include "WorkQueue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "MailFileTurns.h"

namespace {

using host::WorkQueue;
using std::chrono::seconds;
using Ids = std::vector<NOTEID>;
using Files = WorkQueue::Files;

const WorkQueue::Clock::time_point kStart{seconds(1000)};
const std::string kAnn = "mail/alee.nsf";
const std::string kBob = "mail/bstone.nsf";
const std::string kCid = "mail/cdiaz.nsf";

Ids TakeAll(WorkQueue &queue, std::size_t count) {
    Ids taken;
    NOTEID id = 0;
    while (taken.size() < count && queue.Take(id))
        taken.push_back(id);
    return taken;
}

// What may be taken now, without waiting: 0 for nothing.
NOTEID Next(WorkQueue &queue) {
    NOTEID id = 0;
    return queue.TakeNow(id) ? id : 0;
}

TEST(WorkQueue, ANoteIsOfferedOnceAndGoesAgainOnlyWhenItsNextTryIsDue) {
    WorkQueue queue(2);
    const Ids listed = {0x8, 0xC, 0x10};
    ASSERT_EQ(queue.Fresh(listed, kStart), listed);
    queue.Offer({{0x8, {kAnn}}, {0xC, {kBob}}, {0x10, {kCid}}});
    queue.Offer({{0xC, {kBob}}, {0x14, {}}}); // 0xC offered twice: queued once; 0x14 has no known mail file
    EXPECT_EQ(queue.Fresh({0x8, 0xC, 0x10, 0x14}, kStart), Ids{}) << "known notes are not fresh";
    const Ids taken = TakeAll(queue, 4);
    EXPECT_EQ(std::set<NOTEID>(taken.begin(), taken.end()), (std::set<NOTEID>{0x8, 0xC, 0x10, 0x14}));
    EXPECT_EQ(Next(queue), 0u) << "no note twice while a worker has it";

    queue.Finished(0x8);
    queue.Later(0xC, kStart + seconds(4), {kBob});
    const struct {
        WorkQueue::Clock::time_point now;
        NOTEID next;
    } polls[] = {
        {kStart + seconds(1), 0},
        {kStart + seconds(4) - std::chrono::nanoseconds(1), 0},
        {kStart + seconds(4), 0xC},
        {kStart + seconds(9), 0},
    };
    for (const auto &poll : polls) {
        EXPECT_EQ(queue.Fresh(listed, poll.now), Ids{});
        EXPECT_EQ(Next(queue), poll.next) << (poll.now - kStart).count();
    }
    queue.Finished(0x10);
    queue.Finished(0xC);
    EXPECT_EQ(queue.Fresh(listed, kStart + seconds(9)), Ids{});
    EXPECT_EQ(Next(queue), 0u) << "finished notes never go again";
}

TEST(WorkQueue, AParkedNoteComesAgainOnlyOnceWoken) {
    WorkQueue queue(1);
    const Ids listed = {0x8, 0xC, 0x10};
    queue.Offer({{0x8, {kAnn}}, {0xC, {kBob}}, {0x10, {kCid}}});
    EXPECT_EQ(TakeAll(queue, 3), listed);
    queue.Park(0x8, {kAnn});
    queue.Wake({0xC}); // woken while still being routed
    queue.Park(0xC, {kBob});
    queue.Park(0x10, {kCid});
    queue.Fresh(listed, kStart + std::chrono::hours(24 * 365));
    EXPECT_EQ(Next(queue), 0xCu) << "only the note woken meanwhile";
    EXPECT_EQ(Next(queue), 0u);
    queue.Wake({0x10, 0x14}); // 0x14 is unknown to the queue: nothing
    EXPECT_EQ(Next(queue), 0x10u);
    // A wake once used is gone: parked again, the note waits again. A wake also brings a note put off.
    queue.Park(0xC, {kBob});
    queue.Later(0x10, kStart + seconds(5), {kCid});
    queue.Wake({0x8, 0x10});
    const Ids woken = TakeAll(queue, 2);
    EXPECT_EQ(std::set<NOTEID>(woken.begin(), woken.end()), (std::set<NOTEID>{0x8, 0x10}));
    EXPECT_EQ(Next(queue), 0u);
}

TEST(WorkQueue, NotesGoneFromMailBoxAreForgottenAndHoldNothingBack) {
    WorkQueue queue(1);
    queue.Offer({{0x8, {kAnn}}, {0xC, {kAnn}}, {0x10, {kBob}}});
    EXPECT_EQ(TakeAll(queue, 3), (Ids{0x8, 0x10, 0xC}));
    queue.Finished(0x8);
    queue.Later(0xC, kStart + seconds(60), {kAnn});
    // 0x10 is still being routed: it stays, though mail.box no longer lists it.
    EXPECT_EQ(queue.Fresh({0x14}, kStart), Ids{0x14});
    queue.Offer({{0x14, {kAnn}}});
    EXPECT_EQ(Next(queue), 0x14u) << "0xC, gone, would hold it back";
    queue.Finished(0x10);
    // Had the queue kept them, a listing with the same ids would leave them out.
    EXPECT_EQ(queue.Fresh({0x8, 0xC, 0x14}, kStart), (Ids{0x8, 0xC}));
    EXPECT_EQ(queue.Fresh({0x10, 0x14}, kStart), Ids{0x10}) << "0x10 was forgotten once it was finished";
}

TEST(WorkQueue, AStopWakesEveryWorkerAndDropsWhatNoneTook) {
    WorkQueue idle(1);
    std::latch waiting(4);
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&] {
            waiting.count_down();
            NOTEID id = 0;
            EXPECT_FALSE(idle.Take(id));
        });
    waiting.wait();
    idle.Stop();
    for (std::thread &worker : workers)
        worker.join();

    WorkQueue queue(1);
    queue.Offer({{0x8, {kAnn}}, {0xC, {kBob}}, {0x10, {kCid}}});
    EXPECT_EQ(TakeAll(queue, 1), Ids{0x8});
    queue.Stop();
    NOTEID id = 0;
    EXPECT_FALSE(queue.Take(id)) << "a note no worker took is left in mail.box for the next start";
    queue.Finished(0x8); // the note begun before the stop still ends as usual
}

// Notes 0x10 (Ann and Bob) and 0x14 (Bob) wait behind Ann's 0x8, put off, though a worker is free; Cid's mail goes
// on. Each take enters the note's turns at the files it waits for, at that moment.
TEST(WorkQueue, EachMailFileGivesOutItsNotesInIdOrderAndAWaitingNoteHoldsBackOnlyItsFiles) {
    std::vector<std::pair<NOTEID, Files>> entered;
    WorkQueue queue(2, [&](NOTEID id, const Files &files) { entered.emplace_back(id, files); });
    queue.Offer({{0x8, {kAnn, kBob}}, {0xC, {kAnn}}, {0x10, {kAnn, kBob}}, {0x14, {kBob}}});
    EXPECT_EQ(TakeAll(queue, 1), Ids{0x8});
    queue.Later(0x8, kStart + seconds(1), {kAnn}); // Bob has its copy
    EXPECT_EQ(Next(queue), 0u) << "Ann's later notes, and Bob's behind one for Ann too, wait for 0x8";
    queue.Offer({{0x18, {kCid}}});
    EXPECT_EQ(Next(queue), 0x18u);

    queue.Fresh({0x8, 0xC, 0x10, 0x14, 0x18}, kStart + seconds(1));
    EXPECT_EQ(TakeAll(queue, 4), (Ids{0x8, 0xC, 0x10, 0x14}));
    const std::vector<std::pair<NOTEID, Files>> expected = {{0x8, {kAnn, kBob}}, {0x18, {kCid}},       {0x8, {kAnn}},
                                                            {0xC, {kAnn}},       {0x10, {kAnn, kBob}}, {0x14, {kBob}}};
    EXPECT_EQ(entered, expected);
}

// As after a released hold: Ann's backlog is taken by both workers while she alone has mail. Then Bob has a new
// message before every take: the first worker done takes Bob's before the rest of Ann's backlog, and from then on
// Ann's notes and Bob's go in turn, each file's in id order.
TEST(WorkQueue, AnotherFilesLaterNoteGoesBeforeABacklogThatStillGetsItsShare) {
    WorkQueue queue(1); // two workers: one each while both have mail
    std::vector<WorkQueue::Offered> backlog;
    for (NOTEID id = 1; id <= 40; ++id)
        backlog.push_back({id, {kAnn}});
    queue.Offer(backlog);
    NOTEID held[2] = {0, 0}; // what each worker has
    EXPECT_EQ(TakeAll(queue, 2), (Ids{1, 2})) << "work for both workers while Ann alone has mail";
    held[0] = 1;
    held[1] = 2;
    Ids taken;
    NOTEID bob = 0x100;
    for (std::size_t turn = 0; turn < 8; ++turn) {
        queue.Offer({{bob++, {kBob}}});
        queue.Finished(held[turn % 2]);
        held[turn % 2] = Next(queue);
        taken.push_back(held[turn % 2]);
    }
    EXPECT_EQ(taken, (Ids{0x100, 3, 0x101, 4, 0x102, 5, 0x103, 6}));
}

TEST(WorkQueue, AWorkerTakesMoreOfTheOneFileThatHasMail) {
    for (const std::size_t share : {1, 2}) {
        SCOPED_TRACE(share);
        WorkQueue queue(share);
        queue.Offer({{0x8, {kAnn}}, {0xC, {kAnn}}, {0x10, {kAnn}}, {0x14, {kAnn}}});
        EXPECT_EQ(TakeAll(queue, 4), (Ids{0x8, 0xC, 0x10, 0x14}));
    }
}

// A note whose store into Ann's file was refused after its hooks ran: no other of her notes is taken beside it, nor
// while it waits (it is her earliest), until it has stored; Bob's mail goes on.
TEST(WorkQueue, ANoteWhoseHooksRanKeepsItsFileToOneWorkerUntilItStored) {
    WorkQueue queue(2);
    queue.Offer({{0x8, {kAnn}}, {0xC, {kAnn}}, {0x10, {kAnn}}});
    EXPECT_EQ(TakeAll(queue, 2), (Ids{0x8, 0xC}));
    queue.Hooked(0xC, kAnn);
    queue.Offer({{0x14, {kBob}}});
    EXPECT_EQ(Next(queue), 0x14u);
    EXPECT_EQ(Next(queue), 0u) << "0x10 is not taken beside the note whose hooks ran";
    queue.Finished(0x8);
    queue.Park(0xC, {kAnn});
    queue.Finished(0x14);
    EXPECT_EQ(Next(queue), 0u);
    queue.Wake({0xC});
    EXPECT_EQ(Next(queue), 0xCu);
    queue.Offer({{0x18, {kAnn}}});
    EXPECT_EQ(Next(queue), 0u) << "while it tries again, it alone";
    queue.Later(0xC, kStart, {kAnn}); // failed for a time: still owed
    queue.Fresh({0xC, 0x10, 0x18}, kStart);
    EXPECT_EQ(Next(queue), 0xCu);
    queue.Finished(0xC);
    EXPECT_EQ(TakeAll(queue, 2), (Ids{0x10, 0x18})) << "stored: two workers at once again";

    // A note whose recipients now lead to a file it was not looked up for holds that file the same way.
    queue.Offer({{0x1C, {}}, {0x20, {kCid}}, {0x24, {kCid}}});
    EXPECT_EQ(Next(queue), 0x1Cu);
    queue.Hooked(0x1C, kCid);
    EXPECT_EQ(Next(queue), 0u);
    queue.Park(0x1C, {kCid});
    EXPECT_EQ(queue.Waiting(kCid), 3u);
    queue.Wake({0x1C});
    EXPECT_EQ(Next(queue), 0x1Cu);
    queue.Leaving(0x1C); // stored: it waits for the remover, and holds back nothing
    EXPECT_EQ(TakeAll(queue, 2), (Ids{0x20, 0x24}));
    EXPECT_EQ(queue.Waiting(kCid), 0u);
}

// The router's pattern: one thread polls and offers while eight workers route, each note's turns entered as it is
// taken; every third note is put off once before it stores anything and is due again at once. Each note is routed by
// one worker at a time and stores once into each of its files, each file taking its stores in the order the notes
// were taken: no worker waits at a file for a note no worker has.
TEST(WorkQueue, EightWorkersBesideAPollingThreadStoreIntoEachFileInTheOrderTheyTookTheNotes) {
    constexpr NOTEID kNotes = 300;
    constexpr int kWorkers = 8;
    const std::vector<std::string> names = {kAnn, kBob, kCid, "mail/ddunn.nsf"};
    host::MailFileTurns turns;
    std::mutex mutex;
    std::map<NOTEID, std::size_t> lastTake; // the number of each note's latest take
    std::size_t takes = 0;
    WorkQueue queue(kWorkers / 2, [&](NOTEID id, const Files &files) {
        turns.Enter(id, files);
        std::lock_guard<std::mutex> lock(mutex);
        lastTake[id] = ++takes;
    });
    std::map<NOTEID, Files> recipients;
    Ids listed;
    for (NOTEID id = 1; id <= kNotes; ++id) {
        for (std::size_t f = 0; f < names.size(); ++f)
            if ((id * 7 + f * 3) % 5 < 2 || f == id % names.size())
                recipients[id].insert(names[f]);
        listed.push_back(id);
    }
    std::condition_variable changed;
    std::set<NOTEID> routing;
    std::map<NOTEID, int> tries;
    std::map<std::string, std::vector<std::size_t>> stored; // per file, the take numbers of its stores
    std::map<std::string, std::multiset<NOTEID>> storedNotes;
    NOTEID finished = 0;
    int settled = 0;
    bool twiceAtOnce = false;

    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&] {
            NOTEID id = 0;
            while (queue.Take(id)) {
                bool again = false;
                std::size_t take = 0;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    twiceAtOnce = twiceAtOnce || !routing.insert(id).second;
                    again = ++tries[id] == 1 && id % 3 == 0;
                    take = lastTake[id];
                }
                if (!again)
                    for (const std::string &file : recipients.at(id)) {
                        host::MailFileTurns::Turn turn(turns, file, id);
                        std::lock_guard<std::mutex> lock(mutex);
                        stored[file].push_back(take);
                        storedNotes[file].insert(id);
                    }
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    routing.erase(id);
                }
                turns.LeaveAll(id);
                if (again)
                    queue.Later(id, kStart);
                else
                    queue.Finished(id);
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    ++settled;
                    finished += again ? 0 : 1;
                }
                changed.notify_all();
            }
        });
    std::unique_lock<std::mutex> lock(mutex);
    while (finished < kNotes) {
        const int before = settled;
        lock.unlock();
        std::vector<WorkQueue::Offered> fresh;
        for (NOTEID id : queue.Fresh(listed, kStart))
            fresh.push_back({id, recipients[id]});
        queue.Offer(fresh);
        lock.lock();
        changed.wait(lock, [&] { return settled != before || finished == kNotes; });
    }
    lock.unlock();
    queue.Stop();
    for (std::thread &worker : workers)
        worker.join();
    EXPECT_FALSE(twiceAtOnce);
    for (const std::string &file : names) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(std::is_sorted(stored[file].begin(), stored[file].end()));
        std::multiset<NOTEID> expected;
        for (const auto &[id, files] : recipients)
            if (files.count(file) != 0)
                expected.insert(id);
        EXPECT_EQ(storedNotes[file], expected);
    }
    for (const auto &[id, count] : tries)
        EXPECT_EQ(count, id % 3 == 0 ? 2 : 1) << id;
}

} // namespace
