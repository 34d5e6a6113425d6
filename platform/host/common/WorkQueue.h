/* WorkQueue.h - the mail.box notes waiting for a router worker, those being routed, those to try again later and
 * those done for this run.
 *
 * Each poll asks which of the notes mail.box lists are Fresh, and Offers them; workers Take them in that order. A
 * note stays busy from its offer until it is Finished or put off till Later, so it is never offered twice while a
 * worker or the remover still has it; a finished note is never offered again in this run, a note put off not before
 * its time, a note Parked not before it is woken (Wake; a note woken while a worker still has it comes again as soon
 * as it is parked). Times are given by the caller. Stop wakes every worker, and drops what no worker has taken: it
 * stays in mail.box for the next start. Only Take blocks; nothing fails. */
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "domino/types.h"

namespace host {

class WorkQueue {
public:
    using Clock = std::chrono::steady_clock;

    // Of the ids listed in mail.box, those to queue now: not queued, in progress, done or waiting for their next try.
    // Forgets the done and waiting ids that are no longer listed.
    std::vector<NOTEID> Fresh(const std::vector<NOTEID> &listed, Clock::time_point now);
    // Queues what Fresh answered, in its order.
    void Offer(const std::vector<NOTEID> &fresh);
    // The next note to route; waits for one. False once stopped.
    bool Take(NOTEID &id);
    // The note is done for this run: left mail.box or marked DEAD.
    void Finished(NOTEID id);
    // The note is to be tried again from `when` on.
    void Later(NOTEID id, Clock::time_point when);
    // The note waits until it is woken.
    void Park(NOTEID id);
    // Parked notes are fresh again; those a worker still has are as soon as they are parked.
    void Wake(const std::vector<NOTEID> &ids);
    void Stop();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<NOTEID> queue_;
    std::set<NOTEID> busy_;                     // queued or being routed
    std::set<NOTEID> done_;                     // finished in this run; never again
    std::map<NOTEID, Clock::time_point> later_; // to try again from then on; parked ones at the end of time
    std::set<NOTEID> woken_;                    // woken while busy
    bool stopping_ = false;
};

} // namespace host
