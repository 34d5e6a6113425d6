/* ConnectionPool.cpp - idle connections per database file, handed out again instead of being reopened, and the
 * background thread that closes the ones idle too long and checkpoints grown write-ahead logs.
 *
 * A file is known by its path and by the device and inode it had when its set was made; a path that now names
 * another file retires the old set, whose connections close when they come back (SQLite checkpoints no file
 * that has moved, so the new file's log stays). The pool's lock is never held while a connection is opened,
 * closed or checkpointed. */
#include "ConnectionPool.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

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

// A connection this thread holds, and the generation of its file's set it came from.
struct Held {
    std::weak_ptr<Connection> connection;
    unsigned long generation = 0;
};

} // namespace

struct ConnectionPool::State {
    struct Idle {
        std::unique_ptr<Connection> connection;
        Clock::time_point since;
    };
    struct File {
        FileIdentity identity;
        unsigned long generation = 0;
        std::vector<Idle> idle; // most recently returned last
        bool checkpoint = false;
    };
    using Closing = std::vector<std::unique_ptr<Connection>>;

    std::mutex mutex;
    std::condition_variable wake;
    std::map<std::string, File> files;
    size_t idleCount = 0;
    unsigned long nextGeneration = 1;
    std::thread housekeeper;
    unsigned long housekeeperRun = 0; // the running thread stops when this changes

    // Puts a released connection back into its file's idle set, or closes it.
    void Return(const std::string &path, unsigned long generation, Connection *released);
    void Housekeeping(unsigned long run);
    // Moves the idle connections of every file (only those idle too long, when expiredOnly) to closing; the lock
    // must be held.
    void TakeAllIdle(Closing &closing, bool expiredOnly);
    // Retires a file's set: a new generation for the path, its idle connections moved to closing.
    void Retire(File &file, Closing &closing);
    // The idle connection returned longest ago, out of every set; the lock must be held.
    std::unique_ptr<Connection> TakeOldestIdle();
    void StartHousekeeper(const std::shared_ptr<State> &self);
};

std::unique_ptr<Connection> ConnectionPool::State::TakeOldestIdle() {
    File *oldest = nullptr;
    for (auto &[path, file] : files)
        if (!file.idle.empty() && (oldest == nullptr || file.idle.front().since < oldest->idle.front().since))
            oldest = &file;
    if (oldest == nullptr)
        return nullptr;
    std::unique_ptr<Connection> taken = std::move(oldest->idle.front().connection);
    oldest->idle.erase(oldest->idle.begin());
    --idleCount;
    return taken;
}

void ConnectionPool::State::TakeAllIdle(Closing &closing, bool expiredOnly) {
    const auto cutoff = Clock::now() - kIdleLifetime;
    for (auto &[path, file] : files) {
        size_t count = 0;
        while (count < file.idle.size() && (!expiredOnly || file.idle[count].since < cutoff))
            ++count;
        for (size_t i = 0; i < count; ++i)
            closing.push_back(std::move(file.idle[i].connection));
        file.idle.erase(file.idle.begin(), file.idle.begin() + static_cast<std::ptrdiff_t>(count));
        idleCount -= count;
    }
}

void ConnectionPool::State::Retire(File &file, Closing &closing) {
    for (Idle &idle : file.idle)
        closing.push_back(std::move(idle.connection));
    idleCount -= file.idle.size();
    file.idle.clear();
    file.generation = nextGeneration++;
}

void ConnectionPool::State::Return(const std::string &path, unsigned long generation, Connection *released) {
    std::unique_ptr<Connection> connection(released);
    if (!connection->Reset())
        return;                          // unusable: closed
    std::unique_ptr<Connection> evicted; // closed after the lock is released, as connection is when not kept
    std::lock_guard lock(mutex);
    auto it = files.find(path);
    if (it == files.end() || it->second.generation != generation || it->second.idle.size() >= kMaxIdlePerFile)
        return;
    if (idleCount >= kMaxIdle)
        evicted = TakeOldestIdle();
    it->second.idle.push_back(Idle{std::move(connection), Clock::now()});
    ++idleCount;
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
        wake.wait_for(lock, kHousekeepingPeriod);
        if (housekeeperRun != run)
            break;
        Closing expired;
        TakeAllIdle(expired, true);
        std::vector<std::pair<std::string, unsigned long>> checkpoints;
        for (auto &[path, file] : files) {
            if (file.checkpoint) {
                file.checkpoint = false;
                checkpoints.emplace_back(path, file.generation);
            }
        }
        lock.unlock();
        expired.clear();
        for (const auto &[path, generation] : checkpoints) {
            std::unique_ptr<Connection> connection;
            {
                std::lock_guard relock(mutex);
                auto it = files.find(path);
                if (it == files.end() || it->second.generation != generation)
                    continue;
                if (!it->second.idle.empty()) {
                    connection = std::move(it->second.idle.back().connection);
                    it->second.idle.pop_back();
                    --idleCount;
                }
            }
            try {
                if (!connection)
                    connection = Connection::Open(path);
                connection->Checkpoint();
            } catch (...) {
                // a busy or vanished file: the next growth of its log asks again
            }
            if (connection)
                Return(path, generation, connection.release());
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
    // The connections this thread holds, by file. A second open of a file on the same thread shares the first's
    // connection: calls on one thread never overlap, and with one connection a write through one handle does not
    // leave the page cache of the other stale, to be read again from the file.
    thread_local std::map<std::string, Held> held;
    const FileIdentity identity = Connection::Identify(path);
    std::unique_ptr<Connection> connection;
    unsigned long generation = 0;
    State::Closing retired;
    {
        std::lock_guard lock(state_->mutex);
        state_->StartHousekeeper(state_);
        State::File &file = state_->files[path];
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
        if (!file.idle.empty()) {
            connection = std::move(file.idle.back().connection);
            file.idle.pop_back();
            --state_->idleCount;
        }
    }
    retired.clear();
    if (!connection)
        connection = Connection::Open(path);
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

void ConnectionPool::RequestCheckpoint(const std::string &path) {
    std::lock_guard lock(state_->mutex);
    auto it = state_->files.find(path);
    if (it == state_->files.end())
        return;
    it->second.checkpoint = true;
    state_->wake.notify_all();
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
        state_->wake.notify_all();
    }
    if (housekeeper.joinable())
        housekeeper.join();
    closing.clear();
}

} // namespace standin
