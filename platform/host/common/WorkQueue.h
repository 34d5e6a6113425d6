/* WorkQueue.h - the mail.box notes the router knows, and which of them a worker takes next.
 *
 * Each poll asks which of the notes mail.box lists are Fresh (not known yet), looks their mail files up in that
 * order and Offers them; a worker Takes one note at a time. A note waits at each of its mail files behind the earlier
 * notes there that wait too (put off till Later, Parked, or not taken yet), so every mail file gets its notes in the
 * order of their ids; the turns of a note are entered (the Enter callback, under the queue's lock) the moment a
 * worker takes it, so they follow the order of the takes. The files whose next note may go are served in turn, and
 * one file is given at most `share` workers while notes for other files wait, so a released backlog for one file
 * does not hold back the newer mail for the others; with nothing else to do, a worker takes more of the same file. A
 * note that ran the note-update hooks at a file and must store there again (Hooked) keeps that file to one worker at
 * a time until it has stored, so no other message is counted there meanwhile beside the few in progress with it.
 *
 * A note stays taken until it is Finished, put off till Later or Parked (Leaving frees its files while the remover
 * still has it); a finished note is never offered again in this run, a note put off not before its time, a parked
 * one not before it is woken (Wake; a note woken while a worker has it comes again as soon as it is parked). Notes
 * gone from mail.box are forgotten. Times are given by the caller. Stop wakes every worker; what no worker took stays
 * in mail.box for the next start. Only Take blocks; nothing fails. */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "domino/types.h"

namespace host {

class WorkQueue {
public:
    using Clock = std::chrono::steady_clock;
    using Files = std::set<std::string>;
    // Enters a note that a worker takes at the mail files it goes to; called under the queue's lock.
    using Enter = std::function<void(NOTEID id, const Files &files)>;
    // A note looked up: its id and the mail files of its recipients (none when they could not be found).
    struct Offered {
        NOTEID id;
        Files files;
    };

    // share: the most workers one mail file is given while notes for other files wait (at least 1).
    explicit WorkQueue(std::size_t share, Enter enter = {});

    // Of the ids listed in mail.box, those the queue does not know yet, lowest first. Forgets the notes no longer
    // listed (not those a worker has), and lets the notes whose next try is due go again.
    std::vector<NOTEID> Fresh(const std::vector<NOTEID> &listed, Clock::time_point now);
    // Queues notes that Fresh answered; a note already known is left as it is.
    void Offer(const std::vector<Offered> &notes);
    // The next note to route; waits for one. False once stopped.
    bool Take(NOTEID &id);
    // The same without waiting: false when no note may go now.
    bool TakeNow(NOTEID &id);
    // The taken note ran the note-update hooks at the file and must store there again.
    void Hooked(NOTEID id, const std::string &file);
    // The note is done for this run: left mail.box or marked DEAD.
    void Finished(NOTEID id);
    // The note has every copy and waits to leave mail.box: its files are free, it is not offered again.
    void Leaving(NOTEID id);
    // The note is to be tried again from `when` on. waitsAt: the mail files it still owes a copy, where the later
    // notes wait for it; without it, those it owed before.
    void Later(NOTEID id, Clock::time_point when);
    void Later(NOTEID id, Clock::time_point when, const Files &waitsAt);
    // The note waits until it is woken.
    void Park(NOTEID id);
    void Park(NOTEID id, const Files &waitsAt);
    // Parked notes, and those put off, go again; those a worker still has do as soon as they are parked.
    void Wake(const std::vector<NOTEID> &ids);
    // How many notes wait to store into the file, not counting those a worker has.
    std::size_t Waiting(const std::string &file);
    void Stop();

private:
    struct File;
    struct Slot {
        File *file;
        bool hooked = false;
    };
    enum class State { Ready, Taken, Waiting, Done };
    struct Note {
        State state = State::Ready;
        std::vector<Slot> slots; // the mail files it waits for, or was taken for
        Clock::time_point due;   // Waiting: from then on; the end of time while parked
        bool woken = false;      // woken while taken
    };
    struct File {
        std::string name;
        std::set<NOTEID> waiting; // not taken, lowest first; the first one goes next
        std::size_t taken = 0;    // notes a worker has
        std::size_t hooked = 0;   // notes that ran the hooks here and must store here again
        bool served = false;      // in serving_
    };

    // Each with mutex_ held.
    bool TakeLocked(NOTEID &id);
    File &FileNamed(const std::string &name);
    // The note whose turn it is at the file, 0 when none may go.
    NOTEID Next(const File &file) const;
    bool Startable(NOTEID id, const Note &note) const;
    void Serve(File &file);
    void Hand(NOTEID id, Note &note);
    // Ends a taken note's hold of its files: it waits at those of waitsAt afterwards (at all it had, when null).
    void Release(NOTEID id, Note &note, const Files *waitsAt);
    void Ready(NOTEID id, Note &note);
    void Drop(NOTEID id, Note &note);
    void DropIfIdle(File &file);
    void Wait(NOTEID id, Clock::time_point due, const Files *waitsAt);

    const std::size_t share_;
    const Enter enter_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::map<NOTEID, Note> notes_;
    std::map<std::string, File> files_; // map nodes stay put: slots and serving_ point at them
    File unfiled_;                      // notes without a known mail file, in no order
    std::deque<File *> serving_;        // files whose next note may go, in the order they are served
    bool stopping_ = false;
};

} // namespace host
