/* MailboxRemoverTest.cpp - delivered notes leave mail.box in batches of at most the remover's size, those handed over
 * while a batch is under way in the next; a failed batch settles each of its notes with the failure and the thread
 * goes on; a stop still removes everything handed over; and, with the router's queue, a note whose removal failed is
 * taken again once its delay has passed and never while the remover has it. The removal itself is a fake. */
#include "MailboxRemover.h"

#include <chrono>
#include <latch>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "WorkQueue.h"

namespace {

using host::MailboxRemover;
using Ids = std::vector<NOTEID>;
using Settled = std::vector<std::pair<NOTEID, STATUS>>;

// The batches asked for, the statuses answered in turn (then NOERROR), and the notes settled.
class FakeMailbox {
public:
    explicit FakeMailbox(std::vector<STATUS> answers = {}) : answers_(std::move(answers)) {}
    MailboxRemover::RemoveBatch Remove() {
        return [this](const Ids &batch) {
            std::lock_guard<std::mutex> lock(mutex_);
            batches_.push_back(batch);
            return batches_.size() <= answers_.size() ? answers_[batches_.size() - 1] : STATUS(NOERROR);
        };
    }
    MailboxRemover::Settle Settle() {
        return [this](NOTEID id, STATUS status) {
            std::lock_guard<std::mutex> lock(mutex_);
            settled_.emplace_back(id, status);
        };
    }
    std::vector<Ids> Batches() {
        std::lock_guard<std::mutex> lock(mutex_);
        return batches_;
    }
    Settled SettledNotes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return settled_;
    }

private:
    const std::vector<STATUS> answers_;
    std::mutex mutex_;
    std::vector<Ids> batches_;
    Settled settled_;
};

TEST(MailboxRemover, RemovesInBatchesOfAtMostItsSizeAndAFailedBatchDoesNotEndIt) {
    MailboxRemover remover(3);
    for (NOTEID id = 1; id <= 7; ++id)
        remover.Remove(id);
    remover.Stop();
    FakeMailbox mailbox({ERR_SI_DISK_FULL});
    remover.Run(mailbox.Remove(), mailbox.Settle()); // returns once everything handed over is settled
    EXPECT_EQ(mailbox.Batches(), (std::vector<Ids>{{1, 2, 3}, {4, 5, 6}, {7}}));
    EXPECT_EQ(mailbox.SettledNotes(), (Settled{{1, ERR_SI_DISK_FULL},
                                               {2, ERR_SI_DISK_FULL},
                                               {3, ERR_SI_DISK_FULL},
                                               {4, NOERROR},
                                               {5, NOERROR},
                                               {6, NOERROR},
                                               {7, NOERROR}}));
}

TEST(MailboxRemover, NotesHandedOverDuringABatchGoWithTheNextAndAStopRemovesThemAll) {
    MailboxRemover remover(3);
    FakeMailbox mailbox;
    std::latch removing(1);
    std::latch mayGoOn(1);
    std::thread thread([&] {
        const MailboxRemover::RemoveBatch remove = mailbox.Remove();
        remover.Run(
            [&](const Ids &batch) {
                if (batch.front() == 1) { // the first commit is slow
                    removing.count_down();
                    mayGoOn.wait();
                }
                return remove(batch);
            },
            mailbox.Settle());
    });
    remover.Remove(1);
    removing.wait();
    for (NOTEID id = 2; id <= 6; ++id)
        remover.Remove(id);
    remover.Stop(); // while the first batch is still under way
    mayGoOn.count_down();
    thread.join();
    EXPECT_EQ(mailbox.Batches(), (std::vector<Ids>{{1}, {2, 3, 4}, {5, 6}}));
    EXPECT_EQ(mailbox.SettledNotes().size(), 6u);
}

// Wired as the router wires them: a worker hands a routed note to the remover; a failed removal puts it off in the
// queue, success finishes it.
TEST(MailboxRemover, ANoteWhoseRemovalFailedIsTakenAgainOnlyOnceItsDelayHasPassed) {
    using std::chrono::seconds;
    const host::WorkQueue::Clock::time_point start{seconds(1000)};
    const auto delay = seconds(2);
    const Ids listed = {0x8};
    host::WorkQueue queue(1);
    MailboxRemover remover(256);
    FakeMailbox mailbox({ERR_SI_DB_BUSY});
    const MailboxRemover::Settle settle = mailbox.Settle();
    std::latch polled(1); // the removal waits until the poll has looked at mail.box
    std::latch firstTried(1);
    std::thread thread([&] {
        const MailboxRemover::RemoveBatch remove = mailbox.Remove();
        remover.Run(
            [&](const Ids &batch) {
                polled.wait();
                return remove(batch);
            },
            [&](NOTEID id, STATUS status) {
                settle(id, status);
                if (status == NOERROR) {
                    queue.Finished(id);
                    return;
                }
                queue.Later(id, start + delay, {}); // every copy is stored: it holds back no mail file
                firstTried.count_down();
            });
    });
    ASSERT_EQ(queue.Fresh(listed, start), listed);
    queue.Offer({{0x8, {"mail/alee.nsf"}}});
    NOTEID id = 0;
    ASSERT_TRUE(queue.Take(id));
    queue.Leaving(id);
    remover.Remove(id);
    EXPECT_EQ(queue.Fresh(listed, start + seconds(60)), Ids{});
    EXPECT_FALSE(queue.TakeNow(id)) << "taken while the remover has it";
    polled.count_down();
    firstTried.wait();
    queue.Fresh(listed, start + delay - seconds(1));
    EXPECT_FALSE(queue.TakeNow(id)) << "taken before its delay passed";
    queue.Fresh(listed, start + delay);
    ASSERT_TRUE(queue.TakeNow(id));
    EXPECT_EQ(id, 0x8u);
    queue.Leaving(id);
    remover.Remove(id);
    remover.Stop();
    thread.join();
    EXPECT_EQ(mailbox.SettledNotes(), (Settled{{0x8, ERR_SI_DB_BUSY}, {0x8, NOERROR}}));
    EXPECT_EQ(queue.Fresh(listed, start + seconds(60)), Ids{});
    EXPECT_FALSE(queue.TakeNow(id)) << "taken again once it has left mail.box";
}

} // namespace
