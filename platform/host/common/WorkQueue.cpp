/* WorkQueue.cpp - the router's queue of mail.box notes, per mail file; see WorkQueue.h. */
#include "WorkQueue.h"

#include <algorithm>
#include <utility>

namespace host {

namespace {

// How a note would fit the share of its files, were it taken now.
enum class Fit { Within, Beyond, KeptToOne };

} // namespace

// A share of 0 is raised to 1; otherwise even a file with no worker would count as full.
WorkQueue::WorkQueue(std::size_t share, Enter enter)
    : share_(std::max<std::size_t>(share, 1)), enter_(std::move(enter)) {}

// Slots and serving_ keep pointers to the file answered here, so it may be erased only through
// DropIfIdle, which checks that none is left.
WorkQueue::File &WorkQueue::FileNamed(const std::string &name) {
    auto [it, added] = files_.try_emplace(name);
    if (added)
        it->second.name = name;
    return it->second;
}

// Notes without a known mail file wait for nobody: every one of them there may go. At a mail file only the lowest
// note may, once it is ready.
NOTEID WorkQueue::Next(const File &file) const {
    // 0 stands for no note.
    if (file.waiting.empty())
        return 0;
    // A lowest note that is not ready holds back those behind it: with 5 waiting for its time and
    // 9 ready, the file offers nothing, which keeps the file's notes in order.
    const NOTEID id = *file.waiting.begin();
    return &file == &unfiled_ || notes_.at(id).state == State::Ready ? id : 0;
}

// A note for several files needs its turn at all of them at once: note 7 for A and B stays while
// note 4 is still before it at B.
bool WorkQueue::Startable(NOTEID id, const Note &note) const {
    return note.state == State::Ready &&
           std::all_of(note.slots.begin(), note.slots.end(), [&](const Slot &slot) { return Next(*slot.file) == id; });
}

// `served` mirrors the file's place in serving_, so a file stands there at most once however often
// it is served.
void WorkQueue::Serve(File &file) {
    if (!file.served && !file.waiting.empty()) {
        file.served = true;
        serving_.push_back(&file);
    }
}

// `served` means serving_ points to the file; a waiting or taken note means a slot does. The file
// may be gone after this call, so callers use it last.
void WorkQueue::DropIfIdle(File &file) {
    if (&file != &unfiled_ && !file.served && file.waiting.empty() && file.taken == 0 && file.hooked == 0)
        files_.erase(files_.find(file.name));
}

void WorkQueue::Ready(NOTEID id, Note &note) {
    note.state = State::Ready;
    // A note with no file gets a slot in the shared unfiled_ entry, so that taking and releasing
    // work alike for both kinds.
    if (note.slots.empty()) {
        note.slots.push_back({&unfiled_});
        unfiled_.waiting.insert(id);
    }
    for (const Slot &slot : note.slots)
        Serve(*slot.file);
    ready_.notify_all();
}

void WorkQueue::Hand(NOTEID id, Note &note) {
    note.state = State::Taken;
    Files names;
    for (const Slot &slot : note.slots) {
        slot.file->waiting.erase(id);
        ++slot.file->taken;
        Serve(*slot.file); // the note behind it may go too
        if (slot.file != &unfiled_)
            names.insert(slot.file->name);
    }
    // Called with mutex_ held, so files are entered in the order notes are handed out. The
    // callback must not call the queue, which would lock the same mutex again.
    if (enter_)
        enter_(id, names);
}

// A null `waitsAt` keeps every file of the note, an empty one keeps none. Holding A and B with
// `waitsAt` {B, C}, the note frees A, waits again at B and joins C. A kept slot stays hooked, so
// its file remains limited to one worker.
void WorkQueue::Release(NOTEID id, Note &note, const Files *waitsAt) {
    std::vector<Slot> kept;
    std::vector<File *> freed;
    for (const Slot &slot : note.slots) {
        File &file = *slot.file;
        --file.taken;
        if (&file != &unfiled_ && (waitsAt == nullptr || waitsAt->count(file.name) != 0)) {
            file.waiting.insert(id);
            kept.push_back(slot);
        } else {
            if (slot.hooked)
                --file.hooked;
            freed.push_back(&file);
        }
        Serve(file);
    }
    if (waitsAt != nullptr)
        for (const std::string &name : *waitsAt)
            if (std::none_of(kept.begin(), kept.end(), [&](const Slot &slot) { return slot.file->name == name; })) {
                File &file = FileNamed(name);
                file.waiting.insert(id);
                kept.push_back({&file});
            }
    note.slots = std::move(kept);
    // Dropped only now, when the note's slots no longer point to these files.
    for (File *file : freed)
        DropIfIdle(*file);
    ready_.notify_all(); // a file it kept to one worker, or whose share it filled, may give out another note
}

void WorkQueue::Drop(NOTEID id, Note &note) {
    for (const Slot &slot : note.slots) {
        File &file = *slot.file;
        // The state decides whether a worker's count is given back, so callers must change it only
        // after this call.
        if (note.state == State::Taken)
            --file.taken;
        file.waiting.erase(id);
        if (slot.hooked)
            --file.hooked;
        Serve(file);
        DropIfIdle(file);
    }
    note.slots.clear();
    ready_.notify_all();
}

std::vector<NOTEID> WorkQueue::Fresh(const std::vector<NOTEID> &listed, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::set<NOTEID> inMailBox(listed.begin(), listed.end());
    for (auto it = notes_.begin(); it != notes_.end();) {
        Note &note = it->second;
        // A taken note stays although the listing lacks it, because its worker will still report
        // on it. Others that have left the mail box are forgotten, finished ones included.
        if (note.state != State::Taken && inMailBox.count(it->first) == 0) {
            Drop(it->first, note);
            it = notes_.erase(it);
            continue;
        }
        if (note.state == State::Waiting && note.due <= now)
            Ready(it->first, note);
        ++it;
    }
    std::vector<NOTEID> fresh;
    // Notes already known are left out, finished ones too while they are still listed, so none is
    // looked up twice. The set gives the ids in ascending order.
    for (NOTEID id : inMailBox)
        if (notes_.count(id) == 0)
            fresh.push_back(id);
    return fresh;
}

void WorkQueue::Offer(const std::vector<Offered> &offered) {
    // One lock for the whole batch: a worker cannot take note 9 before note 5 of the same batch
    // stands at their file.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Offered &one : offered) {
        auto [it, added] = notes_.try_emplace(one.id);
        // A note already known keeps its state and files; offering it again changes nothing.
        if (!added)
            continue;
        for (const std::string &name : one.files) {
            File &file = FileNamed(name);
            file.waiting.insert(one.id);
            it->second.slots.push_back({&file});
        }
        Ready(one.id, it->second);
    }
}

bool WorkQueue::Take(NOTEID &id) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition itself hands out the note, under the lock, so two woken workers cannot get the
    // same one. Once stopping, it is true before anything is taken.
    ready_.wait(lock, [&] { return stopping_ || TakeLocked(id); });
    return !stopping_;
}

bool WorkQueue::TakeNow(NOTEID &id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return !stopping_ && TakeLocked(id);
}

// One round over the files whose next note may go: the first note within its files' shares; else the first beyond
// them, so that no worker idles while notes wait.
bool WorkQueue::TakeLocked(NOTEID &id) {
    NOTEID beyond = 0;
    // The count is fixed at the start, so files put back at the end are not looked at twice in one
    // round.
    for (std::size_t round = serving_.size(); round > 0; --round) {
        File *file = serving_.front();
        serving_.pop_front();
        const NOTEID next = Next(*file);
        if (next == 0 || !Startable(next, notes_.at(next))) {
            file->served = false; // served again once its next note may go
            DropIfIdle(*file);
            continue;
        }
        Note &note = notes_.at(next);
        Fit fit = Fit::Within;
        // The strictest file decides. With a share of 2, a file with two workers makes the note
        // Beyond; a hooked file with one makes it KeptToOne, which a later file cannot soften.
        for (const Slot &slot : note.slots) {
            if (slot.file->hooked > 0 && slot.file->taken > 0)
                fit = Fit::KeptToOne;
            else if (slot.file->taken >= share_ && fit == Fit::Within)
                fit = Fit::Beyond;
        }
        if (fit == Fit::KeptToOne) {
            file->served = false; // served again once its worker lets it go
            continue;
        }
        // Back to the end of the line, so the next call begins with another file.
        serving_.push_back(file);
        if (fit == Fit::Within) {
            Hand(next, note);
            id = next;
            return true;
        }
        if (beyond == 0)
            beyond = next;
    }
    if (beyond == 0)
        return false;
    // Still startable: the lock was held throughout and nothing was handed out since. With a share
    // of 2 and two workers at A, a note for idle B goes before A's next; without one, A gets a
    // third worker.
    Hand(beyond, notes_.at(beyond));
    id = beyond;
    return true;
}

// Workers already at the file go on; the limit applies to the notes taken from now on.
void WorkQueue::Hooked(NOTEID id, const std::string &file) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = notes_.find(id);
    if (it == notes_.end() || it->second.state != State::Taken)
        return;
    std::vector<Slot> &slots = it->second.slots;
    auto slot = std::find_if(slots.begin(), slots.end(),
                             [&](const Slot &one) { return one.file != &unfiled_ && one.file->name == file; });
    if (slot == slots.end()) {
        // Its recipients lead elsewhere than when it was looked up: it holds the file from now on.
        File &added = FileNamed(file);
        ++added.taken;
        slots.push_back({&added});
        slot = std::prev(slots.end());
    }
    // Counted once per note and file, because Release and Drop subtract it once.
    if (!slot->hooked) {
        slot->hooked = true;
        ++slot->file->hooked;
    }
}

void WorkQueue::Finished(NOTEID id) {
    std::lock_guard<std::mutex> lock(mutex_);
    Note &note = notes_[id];
    Drop(id, note);
    // The entry is kept as Done, so that Fresh does not list the note again while it is still in
    // the mail box.
    note.state = State::Done;
    note.woken = false;
}

void WorkQueue::Leaving(NOTEID id) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = notes_.find(id); it != notes_.end() && it->second.state == State::Taken) {
        // The empty set frees every file while the note stays Taken, so others may go on there
        // before its worker reports the outcome.
        const Files none;
        Release(id, it->second, &none);
    }
}

// The caller holds mutex_. A due time of min() makes the note ready at once; max() leaves it to
// Wake, as Fresh will not find it due.
void WorkQueue::Wait(NOTEID id, Clock::time_point due, const Files *waitsAt) {
    auto it = notes_.find(id);
    if (it == notes_.end() || it->second.state != State::Taken)
        return;
    Note &note = it->second;
    Release(id, note, waitsAt);
    note.state = State::Waiting;
    note.due = due;
    note.woken = false;
    if (due == Clock::time_point::min())
        Ready(id, note);
}

void WorkQueue::Later(NOTEID id, Clock::time_point when) {
    std::lock_guard<std::mutex> lock(mutex_);
    Wait(id, when, nullptr); // a wake meanwhile is dropped: its try comes anyway
}

void WorkQueue::Later(NOTEID id, Clock::time_point when, const Files &waitsAt) {
    std::lock_guard<std::mutex> lock(mutex_);
    Wait(id, when, &waitsAt);
}

void WorkQueue::Park(NOTEID id) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = notes_.find(id);
    // A wake that came while the worker still had the note would otherwise be lost, and the note
    // would lie parked with nothing to rouse it.
    const bool woken = it != notes_.end() && it->second.woken;
    Wait(id, woken ? Clock::time_point::min() : Clock::time_point::max(), nullptr);
}

void WorkQueue::Park(NOTEID id, const Files &waitsAt) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = notes_.find(id);
    const bool woken = it != notes_.end() && it->second.woken;
    Wait(id, woken ? Clock::time_point::min() : Clock::time_point::max(), &waitsAt);
}

void WorkQueue::Wake(const std::vector<NOTEID> &ids) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (NOTEID id : ids) {
        auto it = notes_.find(id);
        if (it == notes_.end())
            continue;
        // A waiting note becomes ready whatever its due time; for a taken one the wake is only
        // remembered, for Park to use.
        if (it->second.state == State::Waiting)
            Ready(id, it->second);
        else if (it->second.state == State::Taken)
            it->second.woken = true;
    }
}

std::size_t WorkQueue::Waiting(const std::string &file) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = files_.find(file);
    // Counts the notes queued at the file, ready or not, without those a worker has taken.
    return it == files_.end() ? 0 : it->second.waiting.size();
}

void WorkQueue::Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Queued notes stay where they are; Take and TakeNow answer false from now on.
    stopping_ = true;
    ready_.notify_all();
}

} // namespace host
