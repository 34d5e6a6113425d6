/* Storage.h - one SQLite connection to a database file, and the reads and writes of notes through it.
 *
 * Every database file is an SQLite database in WAL mode. A connection has a busy time-out (NSTANDIN_BUSY_MS,
 * default 10000 ms), within which it tries a locked file again after pauses of at most a millisecond (after a wait
 * of this process on the same file gave up, the next ones within a busy time-out wait only briefly), and its own
 * lock, which every use of it holds (SQLite's own locking is off). When its log has grown it asks the connection
 * pool, whose thread checkpoints and starts the log over; it does so itself only now and then past a ceiling. Writes
 * run in BEGIN IMMEDIATE transactions. A thread may put off its writes into one file instead of waiting
 * (BusyWait::SetShortWait).
 * Failures throw DbError: ERR_SI_DB_BUSY when the file stayed locked, ERR_SI_LOG_HELD for a put-off write at the limit,
 * ERR_SI_DISK_FULL when the disk (or the file-size limit) left no room, ERR_SI_DISK_IO for an I/O error,
 * ERR_SI_READ_ONLY for a read-only file or folder, ERR_SI_ACCESS_DENIED for a file this process may not read,
 * ERR_SI_NOT_A_FILE for a folder where a database was named, ERR_SI_DB_IO for any other SQLite failure. */
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "domino/types.h"

#include "Note.h"

struct sqlite3;
struct sqlite3_stmt;

namespace standin {

struct IndexEntry;
class BusyWait;
class CheckpointPolicy;

struct DbError {
    STATUS status;
};

// A prepared statement of the connection's cache, reset and unbound when this goes out of scope.
class Statement {
public:
    explicit Statement(sqlite3_stmt *stmt) : stmt_(stmt) {}
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    Statement &Bind(int index, long long value);
    Statement &Bind(int index, std::string_view text);      // as TEXT
    Statement &BindBlob(int index, std::string_view bytes); // as BLOB
    Statement &BindReal(int index, double value);
    Statement &BindNull(int index);
    bool Step(); // true: a row; false: done; throws on failure
    long long Int(int column) const;
    std::string_view Blob(int column) const;
    bool IsNull(int column) const;

private:
    sqlite3_stmt *stmt_;
};

// Which file a path names now: a file replaced on disk has another.
struct FileIdentity {
    unsigned long long device = 0, inode = 0;
    bool operator==(const FileIdentity &) const = default;
};

// A summary of one stored note, as a search or a copy needs it.
struct NoteHeader {
    NOTEID id = 0;
    WORD noteClass = 0;
    ORIGINATORID oid{};
};

// Whether a commit of this process waits until the disk holds it (SQLite's NORMAL) or not at all (OFF). A bulk tool
// that writes hundreds of files turns it off and flushes the file system once when it is done; connections opened
// afterwards follow the setting. On by default.
void SetCommitsWaitForDisk(bool wait);

class Connection {
public:
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Opens an existing database; ERR_SI_FILE_NOT_FOUND, ERR_SI_NOT_A_FILE, ERR_SI_ACCESS_DENIED, ERR_SI_READ_ONLY,
    // ERR_SI_NOT_A_DATABASE, ERR_SI_DB_BUSY, ERR_SI_DISK_FULL, ERR_SI_DISK_IO. Callers on the API's path take their
    // connections from the ConnectionPool instead.
    static std::unique_ptr<Connection> Open(const std::string &path);
    // The same, for a file whose identity the caller has just read.
    static std::unique_ptr<Connection> Open(const std::string &path, const FileIdentity &identity);
    // The identity of the database file at path; ERR_SI_FILE_NOT_FOUND, ERR_SI_ACCESS_DENIED, ERR_SI_NOT_A_FILE (a
    // folder), ERR_SI_NOT_A_DATABASE (any other kind of file).
    static FileIdentity Identify(const std::string &path);
    // The same from what a look-up of the path found (lstat): used as it is for a regular file, asked again for
    // anything else (a link is followed, a missing file or a folder gets its error).
    static FileIdentity Identify(const std::string &path, const struct stat &found);
    // Writes a new database file (schema, replica id, an icon note with an empty $TITLE). The file must not exist.
    static void CreateFile(const std::string &path, const TIMEDATE &replica);

    const std::string &Path() const { return path_; }
    // False for a file of an earlier version that could not be brought up to date (it is read-only).
    bool HasItemIndex() const { return hasItemIndex_; }
    std::recursive_mutex &Mutex() { return mutex_; }
    Statement Prepare(const char *sql);
    void Exec(const char *sql);

    // Note reads; null / nothing when absent.
    std::shared_ptr<Note> LoadNote(NOTEID id);
    std::optional<NOTEID> FirstOfClass(WORD noteClass);
    std::optional<NOTEID> ProfileNoteId(std::string_view name, std::string_view user);
    std::vector<NOTEID> NoteIds(WORD classMask, bool withProfiles);
    std::vector<NOTEID> ProfileNoteIdsWithoutUser();
    bool Exists(NOTEID id);
    std::optional<NOTEID> FindDesignNote(std::string_view lowerName, WORD noteClass, bool folderOnly);
    std::string DesignKind(NOTEID id);
    std::vector<NOTEID> FolderDocs(NOTEID folder);
    // The highest note id in use (0 when there is none): notes stored later have higher ids.
    NOTEID MaxNoteId();

    // Writes; each must run inside a WriteTransaction.
    void StoreNote(Note &note);
    void DeleteNote(NOTEID id);
    void AddFolderDoc(NOTEID folder, NOTEID doc);
    void SetInfo(std::string_view key, std::string_view value);

    // What a checkpoint achieved: the log starts over at the next write (or is shorter than asked), another
    // connection is checkpointing the file right now, a reader or a writer stayed in the log past the wait (a later
    // try may succeed), or the file failed (a full disk, an I/O error).
    enum class Checkpointed { Restarted, ByAnother, Held, Failed };
    // Copies the log into the file, then has the next writer start the log over: for that it holds new writes back
    // and waits a few milliseconds at most for the writer of the moment and the readers still in the log. A log of
    // fewer than fromPages pages (started over since it was found grown) is left alone.
    Checkpointed Checkpoint(int fromPages);
    // After a commit, with the log's size in pages: the pool decides whether the log is checkpointed in the
    // background or by this connection now; past the pool's limit this connection waits, at most its busy time-out,
    // until the log starts over (a thread that puts off its waits tries once).
    void LogGrew(int pages);
    bool InTransaction();
    // Ends the read transaction open on the connection.
    void EndRead();
    // Ends a transaction left open and answers whether the connection can serve another holder.
    bool Reset();

    // Changes whenever this process commits a write to any database, through any connection: a caller that
    // handed control to other code sees whether that code wrote. Asks nothing of the file, so it takes no lock.
    static unsigned long ChangeStamp();
    // The notes (profile notes aside) of this connection's file that this process stored or deleted in commits
    // after the one of stamp, ascending, each once; nothing when the record of recent commits no longer reaches
    // back that far.
    std::optional<std::vector<NOTEID>> ChangedSince(unsigned long stamp) const;

    std::string Info(std::string_view key);
    TIMEDATE ReplicaId();

private:
    explicit Connection(std::string path);
    static sqlite3 *OpenHandle(const std::string &path, bool create, BusyWait *busyWait);
    // Before a write of a thread that puts off its waits: a log past the limit that a checkpoint cannot start over
    // now refuses the write with ERR_SI_LOG_HELD, so that the log grows no further while a reader holds it.
    void RefuseAtLimit();
    // Brings a file written by an earlier version to the current schema (adds the item-value index tables).
    void Upgrade();
    NOTEID NextNoteId();
    // The columns of a stored note's row that a store may change besides its sequence and times.
    struct StoredIdentity {
        std::string unid;
        long long noteClass = 0;
        std::optional<std::string> profileName, profileUser, designName, designKind;
    };
    std::optional<StoredIdentity> ReadIdentity(NOTEID id);
    // Writes the items of a stored note that differ from what is stored. The same read of the stored items gives
    // the note's item-value index rows for the indexed names (into before, when asked), so a store walks them once.
    void WriteChangedItems(const Note &note, NOTEID id, bool exists, const std::set<std::string> &indexed,
                           std::vector<IndexEntry> *before);
    void WriteObjects(const Note &note, NOTEID id, bool exists);
    // The item-value index rows of a stored note for the indexed names.
    std::vector<IndexEntry> StoredEntries(NOTEID id, const std::set<std::string> &names);

    friend class WriteTransaction;

    std::string path_;
    FileIdentity identity_;
    std::vector<NOTEID> uncommitted_; // notes the open write transaction changed, for ChangedSince
    sqlite3 *db_ = nullptr;
    bool hasItemIndex_ = true;
    BusyWait *busyWait_ = nullptr;            // the file's waits at this process's busy time-out
    CheckpointPolicy *checkpoints_ = nullptr; // and its log's checkpoints
    std::recursive_mutex mutex_;
    std::vector<std::pair<const char *, sqlite3_stmt *>> cache_;
};

// A read transaction for the scope, so several reads see one version of the file and lock it once; inside a
// transaction already open on the connection it adds nothing. Holds the connection's lock.
class ReadTransaction {
public:
    explicit ReadTransaction(Connection &connection);
    ~ReadTransaction();
    ReadTransaction(const ReadTransaction &) = delete;
    ReadTransaction &operator=(const ReadTransaction &) = delete;

private:
    Connection &connection_;
    std::lock_guard<std::recursive_mutex> lock_;
    bool own_ = false;
};

// BEGIN IMMEDIATE on construction, ROLLBACK unless committed.
class WriteTransaction {
public:
    explicit WriteTransaction(Connection &connection);
    ~WriteTransaction();
    void Commit();

private:
    Connection &connection_;
    std::lock_guard<std::recursive_mutex> lock_;
    bool open_ = false;
};

// Maps exceptions thrown by storage code to a status.
STATUS Guarded(const std::function<STATUS()> &body);

} // namespace standin
