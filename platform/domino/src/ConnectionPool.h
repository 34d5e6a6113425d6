/* ConnectionPool.h - the process's cache of open database connections, one set per database file.
 *
 * Acquire hands a connection to one holder at a time: the shared pointer it answers may be copied (a database
 * handle and the notes opened through it share it, and so do handles to one file opened on one thread), and when
 * the last copy goes the connection returns to its file's idle set with its prepared statements, instead of being
 * closed. A background thread closes connections idle for a while and runs passive checkpoints of files whose
 * write-ahead log has grown, so neither happens on a caller's path. A file replaced on disk gets fresh connections.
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
    // Asks the background thread for a passive checkpoint of the file (its log has grown).
    void RequestCheckpoint(const std::string &path);
    // Closes every idle connection and stops the background thread; connections in use close when released.
    void CloseAll();

    struct State;

private:
    ConnectionPool();
    std::shared_ptr<State> state_;
};

} // namespace standin
