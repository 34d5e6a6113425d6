/* ConnectionPool.cpp - idle connections per database file, handed out again instead of being reopened, and the
 * background thread that closes the ones idle too long and checkpoints grown write-ahead logs.
 *
 * A file's log is kept small by starting it over: the background thread is asked once the log has grown, and when
 * its try finds the log held by readers it tries that file again only after a pause; a log that grows on past a
 * ceiling meanwhile is checkpointed by one committing connection, again each time it has grown by as much, and past
 * a limit every committing connection waits until it starts over, so that writers cannot outrun the checkpoints
 * (a writer that puts off such waits, the router's, is refused instead). NSTANDIN_LOG_PAGES sets the log's size that
 * asks for a checkpoint, and so the ceiling and the limit, for a whole process.
 *
 * A file is known by its path and by the device and inode it had when its set was made; a path that now names
 * another file retires the old set, whose connections close when they come back (SQLite checkpoints no file
 * that has moved, so the new file's log stays). The pool's lock is never held while a connection is opened,
 * closed or checkpointed. */
#include "ConnectionPool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "Controls.h"
#include "Runtime.h"
#include "Storage.h"

namespace standin {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kIdleLifetime = std::chrono::seconds(30);
constexpr auto kHousekeepingPeriod = std::chrono::seconds(1);
constexpr size_t kMaxIdlePerFile = 8;
constexpr size_t kMaxIdle = 64; // each connection holds descriptors and a page cache
// Entries for files a thread no longer holds are dropped once it has this many.
constexpr size_t kHeldBeforePruning = 64;

// Pages of a write-ahead log (about 16 MB) at which a commit asks the background thread for a checkpoint, and the
// multiples of that at which the committing connection checkpoints itself, and at which it waits until the log
// starts over (the limit: about 63 MB). A page written again and again between two restarts of the log (a counter,
// the note-id counter) is copied once.
constexpr int kCheckpointPages = 4000;
constexpr int kCeilingFactor = 2;
constexpr int kLimitFactor = 4;
// After a checkpoint that could not start the log over, the background thread tries that file again only after this
// pause: a reader that stays in the log for long then holds writers back for a short wait now and then, not all
// the time.
constexpr auto kRestartRetry = std::chrono::milliseconds(50);

// The same for a whole process, set where it starts (a test that must reach the limit soon).
constexpr support::NumberSetting kLogPagesSetting{
    .name = "NSTANDIN_LOG_PAGES", .lowest = 16, .highest = 1000000, .fallback = kCheckpointPages};

int CheckpointPages() {
    static const int fromEnvironment = static_cast<int>(EnvironmentNumber(kLogPagesSetting));
    const int pages = Controls::Instance().LogPages();
    return pages > 0 ? pages : fromEnvironment;
}

// A connection this thread holds, and the generation of its file's set it came from.
struct Held {
    std::weak_ptr<Connection> connection;
    unsigned long generation = 0;
};

} // namespace

struct ConnectionPool::State {
    struct File;
    using Files = std::map<std::string, File>;
    struct Idle {
        std::unique_ptr<Connection> connection;
        Clock::time_point since;
        Files::iterator file;
    };
    using IdleList = std::list<Idle>; // returned longest ago first
    struct File {
        FileIdentity identity;
        unsigned long generation = 0;
        std::deque<IdleList::iterator> idle; // this file's entries of the idle list, returned longest ago first
        size_t inUse = 0;                    // connections of this generation handed out and not yet returned
        bool checkpoint = false;             // asked of the background thread and not yet done
        Clock::time_point checkpointAfter;   // the background's next checkpoint of the file, not before
        int ownCheckpointPages = 0;          // the log's size when a committing connection last checkpointed it
    };
    using Closing = std::vector<std::unique_ptr<Connection>>;

    std::mutex mutex;
    std::condition_variable wake;
    Files files;
    IdleList idle;
    unsigned long nextGeneration = 1;
    std::thread housekeeper;
    unsigned long housekeeperRun = 0;            // the running thread stops when this changes
    std::vector<std::string> pendingCheckpoints; // files whose checkpoint flag was set since the last pass

    // Puts a released connection back into its file's idle set, or closes it.
    void Return(const std::string &path, unsigned long generation, Connection *released);
    void Housekeeping(unsigned long run);
    // Moves the idle connections (only those idle too long, when expiredOnly) to closing; the lock must be held.
    void TakeAllIdle(Closing &closing, bool expiredOnly);
    // Retires a file's set: a new generation for the path, its idle connections moved to closing.
    void Retire(File &file, Closing &closing);
    // Takes the entry out of the idle list and its file's set, answering its connection; the lock must be held.
    std::unique_ptr<Connection> Take(IdleList::iterator entry);
    // The idle connection returned most recently to a file, or null; the lock must be held.
    std::unique_ptr<Connection> TakeNewest(File &file);
    // Forgets a file that has no connection, idle or in use, and no checkpoint pending; the lock must be held.
    void DropIfUnused(Files::iterator file);
    void StartHousekeeper(const std::shared_ptr<State> &self);
};

std::unique_ptr<Connection> ConnectionPool::State::Take(IdleList::iterator entry) {
    std::unique_ptr<Connection> taken = std::move(entry->connection);
    std::deque<IdleList::iterator> &set = entry->file->second.idle;
    // The oldest of all is its file's oldest, and a file's newest is taken for reuse: either end of the set.
    if (set.front() == entry)
        set.pop_front();
    else
        set.erase(std::find(set.begin(), set.end(), entry));
    idle.erase(entry);
    return taken;
}

std::unique_ptr<Connection> ConnectionPool::State::TakeNewest(File &file) {
    if (file.idle.empty())
        return nullptr;
    IdleList::iterator entry = file.idle.back();
    file.idle.pop_back();
    std::unique_ptr<Connection> taken = std::move(entry->connection);
    idle.erase(entry);
    return taken;
}

void ConnectionPool::State::DropIfUnused(Files::iterator file) {
    if (file->second.idle.empty() && file->second.inUse == 0 && !file->second.checkpoint)
        files.erase(file);
}

void ConnectionPool::State::TakeAllIdle(Closing &closing, bool expiredOnly) {
    const auto cutoff = Clock::now() - kIdleLifetime;
    while (!idle.empty() && (!expiredOnly || idle.front().since < cutoff)) {
        const Files::iterator file = idle.front().file;
        closing.push_back(Take(idle.begin()));
        DropIfUnused(file);
    }
}

void ConnectionPool::State::Retire(File &file, Closing &closing) {
    while (std::unique_ptr<Connection> connection = TakeNewest(file))
        closing.push_back(std::move(connection));
    file.inUse = 0; // those of the old generation close when they come back
    file.generation = nextGeneration++;
}

void ConnectionPool::State::Return(const std::string &path, unsigned long generation, Connection *released) {
    std::unique_ptr<Connection> connection(released);
    const bool usable = connection->Reset();
    std::unique_ptr<Connection> evicted; // closed after the lock is released, as connection is when not kept
    std::lock_guard lock(mutex);
    auto it = files.find(path);
    if (it == files.end() || it->second.generation != generation)
        return;
    File &file = it->second;
    --file.inUse;
    if (!usable || file.idle.size() >= kMaxIdlePerFile) {
        DropIfUnused(it);
        return;
    }
    if (idle.size() >= kMaxIdle) {
        const Files::iterator oldest = idle.front().file;
        evicted = Take(idle.begin());
        if (oldest != it)
            DropIfUnused(oldest);
    }
    file.idle.push_back(idle.insert(idle.end(), Idle{std::move(connection), Clock::now(), it}));
}

void ConnectionPool::State::StartHousekeeper(const std::shared_ptr<State> &self) {
    if (housekeeper.joinable())
        return;
    unsigned long run = ++housekeeperRun;
    // The thread holds the state, so it can finish its pass even while the pool goes away.
    housekeeper = std::thread([self, run] { self->Housekeeping(run); });
}

void ConnectionPool::State::Housekeeping(unsigned long run) {
    std::unique_lock lock(mutex);
    while (housekeeperRun == run) {
        // A checkpoint asked for during the last pass is served at once, not after a period.
        wake.wait_for(lock, kHousekeepingPeriod, [&] { return housekeeperRun != run || !pendingCheckpoints.empty(); });
        if (housekeeperRun != run)
            break;
        Closing expired;
        TakeAllIdle(expired, true);
        // A file keeps its entry while its checkpoint is pending or running; the flag is cleared when the checkpoint
        // is done, so that the commits meanwhile, which it covers, do not ask for another.
        std::vector<std::string> checkpoints;
        checkpoints.swap(pendingCheckpoints);
        lock.unlock();
        expired.clear();
        for (const std::string &path : checkpoints) {
            std::unique_ptr<Connection> connection;
            unsigned long generation = 0;
            {
                std::lock_guard relock(mutex);
                auto it = files.find(path);
                if (it == files.end() || !it->second.checkpoint)
                    continue;
                generation = it->second.generation;
                connection = TakeNewest(it->second);
                ++it->second.inUse; // given back through Return, or counted off below
            }
            Connection::Checkpointed outcome = Connection::Checkpointed::Held;
            try {
                if (!connection)
                    connection = Connection::Open(path);
                outcome = connection->Checkpoint(CheckpointPages());
            } catch (...) {
                // a busy or vanished file: the next growth of its log asks again
            }
            {
                std::lock_guard relock(mutex);
                if (auto it = files.find(path); it != files.end()) {
                    it->second.checkpoint = false;
                    if (outcome == Connection::Checkpointed::Held || outcome == Connection::Checkpointed::Failed)
                        it->second.checkpointAfter = Clock::now() + kRestartRetry;
                }
            }
            if (connection) {
                Return(path, generation, connection.release());
            } else {
                std::lock_guard relock(mutex);
                if (auto it = files.find(path); it != files.end() && it->second.generation == generation) {
                    --it->second.inUse;
                    DropIfUnused(it);
                }
            }
        }
        lock.lock();
    }
}

ConnectionPool::ConnectionPool() : state_(std::make_shared<State>()) {}

ConnectionPool::~ConnectionPool() {
    CloseAll();
}

ConnectionPool &ConnectionPool::Instance() {
    static ConnectionPool pool;
    return pool;
}

std::shared_ptr<Connection> ConnectionPool::Acquire(const std::string &path) {
    struct stat nothing {};
    return Acquire(path, nothing);
}

std::shared_ptr<Connection> ConnectionPool::Acquire(const std::string &path, const struct stat &found) {
    // The connections this thread holds, by file. A second open of a file on the same thread shares the first's
    // connection: calls on one thread never overlap, and with one connection a write through one handle does not
    // leave the page cache of the other stale, to be read again from the file.
    thread_local std::map<std::string, Held> held;
    const FileIdentity identity = Connection::Identify(path, found);
    std::unique_ptr<Connection> connection;
    unsigned long generation = 0;
    State::Closing retired;
    {
        std::lock_guard lock(state_->mutex);
        state_->StartHousekeeper(state_);
        const State::Files::iterator entry = state_->files.try_emplace(path).first;
        State::File &file = entry->second;
        if (file.generation == 0 || file.identity != identity) {
            state_->Retire(file, retired);
            file.identity = identity;
        }
        generation = file.generation;
        if (auto it = held.find(path); it != held.end()) {
            if (std::shared_ptr<Connection> shared = it->second.connection.lock();
                shared && it->second.generation == generation)
                return shared;
            held.erase(it);
        }
        connection = state_->TakeNewest(file);
        ++file.inUse;
    }
    retired.clear();
    if (!connection) {
        try {
            connection = Connection::Open(path, identity);
        } catch (...) {
            std::lock_guard lock(state_->mutex);
            if (auto it = state_->files.find(path); it != state_->files.end() && it->second.generation == generation) {
                --it->second.inUse;
                state_->DropIfUnused(it);
            }
            throw;
        }
    }
    std::weak_ptr<State> pool = state_;
    std::shared_ptr<Connection> acquired(connection.release(), [pool, path, generation](Connection *released) {
        if (auto state = pool.lock())
            state->Return(path, generation, released);
        else
            delete released;
    });
    held[path] = Held{acquired, generation};
    if (held.size() > kHeldBeforePruning)
        std::erase_if(held, [](const auto &entry) { return entry.second.connection.expired(); });
    return acquired;
}

bool ConnectionPool::PastLimit(int pages) {
    return pages >= kLimitFactor * CheckpointPages();
}

ConnectionPool::LogCheckpoint ConnectionPool::LogGrew(const std::string &path, int pages) {
    const int asked = CheckpointPages();
    if (pages < asked)
        return LogCheckpoint::Background;
    if (PastLimit(pages))
        return LogCheckpoint::UntilStartedOver;
    std::lock_guard lock(state_->mutex);
    auto it = state_->files.find(path);
    if (it == state_->files.end())
        return LogCheckpoint::Background;
    State::File &file = it->second;
    if (pages < file.ownCheckpointPages)
        file.ownCheckpointPages = 0; // the log was started over since
    if (pages >= kCeilingFactor * asked && pages - file.ownCheckpointPages >= asked) {
        file.ownCheckpointPages = pages;
        return LogCheckpoint::Now;
    }
    if (!file.checkpoint && Clock::now() >= file.checkpointAfter) {
        file.checkpoint = true;
        state_->pendingCheckpoints.push_back(path);
        state_->wake.notify_all();
    }
    return LogCheckpoint::Background;
}

void ConnectionPool::CloseAll() {
    std::thread housekeeper;
    State::Closing closing;
    {
        std::lock_guard lock(state_->mutex);
        ++state_->housekeeperRun;
        housekeeper = std::move(state_->housekeeper);
        state_->TakeAllIdle(closing, false);
        state_->files.clear(); // connections in use close when they are released
        state_->pendingCheckpoints.clear();
        state_->wake.notify_all();
    }
    if (housekeeper.joinable())
        housekeeper.join();
    closing.clear();
}

} // namespace standin
