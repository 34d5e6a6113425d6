/* WorkQueueTest.cpp - notes are taken in the order mail.box lists them; a note is not offered again while it is
 * queued, routed or put off, nor once finished; a parked note comes again only once woken, also when the wake came
 * while a worker still had it; notes gone from mail.box are forgotten; a stop wakes every worker and
 * drops what none took; and eight workers beside a polling thread route each note exactly as often as it was tried. */
#include "WorkQueue.h"

#include <chrono>
#include <condition_variable>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using host::WorkQueue;
using std::chrono::seconds;
using Ids = std::vector<NOTEID>;

const WorkQueue::Clock::time_point kStart{seconds(1000)};

Ids TakeAll(WorkQueue &queue, std::size_t count) {
    Ids taken;
    NOTEID id = 0;
    while (taken.size() < count && queue.Take(id))
        taken.push_back(id);
    return taken;
}

TEST(WorkQueue, ANoteIsOfferedOnceUntilItIsFinishedOrItsNextTryIsDue) {
    WorkQueue queue;
    const Ids listed = {0x8, 0xC, 0x10};
    ASSERT_EQ(queue.Fresh(listed, kStart), listed);
    queue.Offer(listed);
    queue.Offer({0xC, 0x14}); // 0xC offered twice before a worker took it: queued once
    EXPECT_EQ(queue.Fresh(listed, kStart), Ids{}) << "queued notes are not fresh";
    EXPECT_EQ(TakeAll(queue, 4), (Ids{0x8, 0xC, 0x10, 0x14}));
    EXPECT_EQ(queue.Fresh(listed, kStart), Ids{}) << "notes being routed are not fresh";

    queue.Finished(0x8);
    queue.Later(0xC, kStart + seconds(4));
    const struct {
        WorkQueue::Clock::time_point now;
        Ids fresh;
    } polls[] = {
        {kStart + seconds(1), {}},
        {kStart + seconds(4) - std::chrono::nanoseconds(1), {}},
        {kStart + seconds(4), {0xC}},
        {kStart + seconds(9), {0xC}},
    };
    for (const auto &poll : polls)
        EXPECT_EQ(queue.Fresh(listed, poll.now), poll.fresh) << (poll.now - kStart).count();
    queue.Offer({0xC});
    EXPECT_EQ(TakeAll(queue, 1), Ids{0xC});
    queue.Finished(0x10);
    queue.Finished(0xC);
    EXPECT_EQ(queue.Fresh(listed, kStart + seconds(9)), Ids{}) << "finished notes are never fresh again";
}

TEST(WorkQueue, AParkedNoteComesAgainOnlyOnceWoken) {
    WorkQueue queue;
    const Ids listed = {0x8, 0xC, 0x10};
    queue.Offer(listed);
    EXPECT_EQ(TakeAll(queue, 3), listed);
    queue.Park(0x8);
    queue.Wake({0xC}); // woken while still being routed
    queue.Park(0xC);
    queue.Park(0x10);
    const auto muchLater = kStart + std::chrono::hours(24 * 365);
    EXPECT_EQ(queue.Fresh(listed, muchLater), Ids{0xC}) << "only the note woken meanwhile";
    queue.Wake({0x10, 0x14}); // 0x14 is unknown to the queue: nothing
    EXPECT_EQ(queue.Fresh(listed, kStart), (Ids{0xC, 0x10}));
    queue.Offer({0xC, 0x10});
    EXPECT_EQ(TakeAll(queue, 2), (Ids{0xC, 0x10}));
    // A wake once used is gone: parked again, the note waits again.
    queue.Park(0xC);
    queue.Later(0x10, kStart + seconds(5));
    EXPECT_EQ(queue.Fresh(listed, kStart + seconds(5)), Ids{0x10});
    queue.Wake({0x8});
    EXPECT_EQ(queue.Fresh(listed, kStart), Ids{0x8});
}

TEST(WorkQueue, NotesGoneFromMailBoxAreForgotten) {
    WorkQueue queue;
    queue.Offer({0x8, 0xC});
    EXPECT_EQ(TakeAll(queue, 2), (Ids{0x8, 0xC}));
    queue.Finished(0x8);
    queue.Later(0xC, kStart + seconds(60));
    EXPECT_EQ(queue.Fresh({0x10}, kStart), Ids{0x10});
    // Had the queue kept them, a listing with the same ids would leave them out.
    EXPECT_EQ(queue.Fresh({0x8, 0xC}, kStart), (Ids{0x8, 0xC}));
}

TEST(WorkQueue, AStopWakesEveryWorkerAndDropsWhatNoneTook) {
    WorkQueue idle;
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

    WorkQueue queue;
    queue.Offer({0x8, 0xC, 0x10});
    EXPECT_EQ(TakeAll(queue, 1), Ids{0x8});
    queue.Stop();
    NOTEID id = 0;
    EXPECT_FALSE(queue.Take(id)) << "a note no worker took is left in mail.box for the next start";
    queue.Finished(0x8); // the note begun before the stop still ends as usual
}

// The router's pattern: one thread polls and offers while eight workers route; every third note is put off once and
// due again at once. Each note is routed by one worker at a time, once, or twice when it was put off.
TEST(WorkQueue, EightWorkersBesideAPollingThreadRouteEachNoteOnceAtATime) {
    constexpr NOTEID kNotes = 300;
    constexpr int kWorkers = 8;
    Ids listed;
    for (NOTEID id = 1; id <= kNotes; ++id)
        listed.push_back(id * 4);
    WorkQueue queue;
    std::mutex mutex;
    std::condition_variable changed;
    std::set<NOTEID> routing;
    std::map<NOTEID, int> tries;
    NOTEID finished = 0;
    int settled = 0; // tries ended, put off or finished
    bool twiceAtOnce = false;

    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&] {
            NOTEID id = 0;
            while (queue.Take(id)) {
                bool again = false;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    twiceAtOnce = twiceAtOnce || !routing.insert(id).second;
                    again = ++tries[id] == 1 && id % 3 == 0;
                }
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    routing.erase(id);
                }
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
    // Each poll waits for a try to end after it; one that ended before is seen by the poll.
    std::unique_lock<std::mutex> lock(mutex);
    while (finished < kNotes) {
        const int before = settled;
        lock.unlock();
        queue.Offer(queue.Fresh(listed, kStart));
        lock.lock();
        changed.wait(lock, [&] { return settled != before || finished == kNotes; });
    }
    lock.unlock();
    queue.Stop();
    for (std::thread &worker : workers)
        worker.join();
    EXPECT_FALSE(twiceAtOnce);
    ASSERT_EQ(tries.size(), kNotes);
    for (const auto &[id, count] : tries)
        EXPECT_EQ(count, id % 3 == 0 ? 2 : 1) << id;
}

} // namespace
