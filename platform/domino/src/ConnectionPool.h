/* ConnectionPool.h - the process's cache of open database connections, one set per database file.
 *
 * Acquire hands a connection to one holder at a time: the shared pointer it answers may be copied (a database
 * handle and the notes opened through it share it, and so do handles to one file opened on one thread), and when
 * the last copy goes the connection returns to its file's idle set with its prepared statements, instead of being
 * closed. A background thread closes connections idle for a while and checkpoints files whose write-ahead log has
 * grown, starting the log over, so neither happens on a caller's path; only a log that has outgrown a ceiling (the
 * background could not start it over) is checkpointed by a committing connection, and one that has outgrown a limit
 * holds each committing writer until it starts over. A file replaced on disk gets fresh connections.
 * CloseAll ends everything (NotesTerm); the next Acquire starts again. No connection may cross a fork: a process
 * that forks calls NotesTerm first. */
#pragma once

#include <memory>
#include <string>
#include <sys/stat.h>

namespace standin {

class Connection;

class ConnectionPool {
public:
    static ConnectionPool &Instance();
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool &) = delete;
    ConnectionPool &operator=(const ConnectionPool &) = delete;

    // A connection to the database file at path for this caller alone; throws DbError as Connection::Open.
    std::shared_ptr<Connection> Acquire(const std::string &path);
    // The same for a path just looked up, with what the look-up found there (see Connection::Identify).
    std::shared_ptr<Connection> Acquire(const std::string &path, const struct stat &found);
    // Who checkpoints a file whose log has grown: the background thread (asked here, when the log has grown at
    // all), the committing connection once (past the ceiling), or the committing connection until the log starts
    // over (past the limit, where every writer waits for that).
    enum class LogCheckpoint { Background, Now, UntilStartedOver };
    // After a commit into the file, with its log's size in pages.
    LogCheckpoint LogGrew(const std::string &path, int pages);
    // Whether a log of that many pages has reached the limit.
    static bool PastLimit(int pages);
    // Closes every idle connection and stops the background thread; connections in use close when released.
    void CloseAll();

    struct State;

private:
    ConnectionPool();
    std::shared_ptr<State> state_;
};

} // namespace standin
