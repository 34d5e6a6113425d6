/* Storage.cpp - the SQLite layer of the stand-in: schema, connections, cached statements, note load and store.
 *
 * A note is loaded whole and stored in one transaction that writes only what differs from the stored note: its
 * row, the items whose name, type, flags or value changed, the objects that changed, and its rows of the
 * item-value index. Note ids are multiples of 4 from dbinfo 'next_note_id' and never reused. A file of schema 1
 * (no item-value index) is brought to schema 2 when it is first opened. Any SQLite failure becomes a DbError: a busy
 * file, a full disk (a file-size limit included) and an I/O error each with its own status, as are a file this
 * process may not read, a folder where a file was expected and a read-only file or folder. */
#include "Storage.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "support/FileModes.h"

#include "BusyWait.h"
#include "CheckpointPolicy.h"
#include "ConnectionPool.h"
#include "ItemIndex.h"
#include "Runtime.h"
#include "Text.h"
#include "TimeCodec.h"

namespace standin {

namespace {

constexpr const char *kSchema = R"sql(
CREATE TABLE dbinfo (key TEXT PRIMARY KEY, value BLOB NOT NULL);
CREATE TABLE notes (
  note_id INTEGER PRIMARY KEY, unid BLOB NOT NULL UNIQUE, seq INTEGER NOT NULL, seq_time INTEGER NOT NULL,
  note_class INTEGER NOT NULL, created INTEGER NOT NULL, modified INTEGER NOT NULL,
  profile_name TEXT, profile_user BLOB,
  design_name TEXT, design_kind TEXT);
CREATE UNIQUE INDEX notes_profile ON notes(profile_name, profile_user) WHERE profile_name IS NOT NULL;
CREATE INDEX notes_class ON notes(note_class, note_id);
CREATE TABLE items (
  note_id INTEGER NOT NULL REFERENCES notes ON DELETE CASCADE, ord INTEGER NOT NULL,
  name TEXT NOT NULL, name_key TEXT NOT NULL,
  type INTEGER NOT NULL, flags INTEGER NOT NULL, value BLOB NOT NULL,
  PRIMARY KEY (note_id, ord));
CREATE INDEX items_name ON items(note_id, name_key);
CREATE TABLE objects (note_id INTEGER NOT NULL REFERENCES notes ON DELETE CASCADE, object_id INTEGER NOT NULL,
  data BLOB NOT NULL, PRIMARY KEY (note_id, object_id));
CREATE TABLE folder_docs (folder_id INTEGER NOT NULL REFERENCES notes ON DELETE CASCADE,
  note_id INTEGER NOT NULL REFERENCES notes ON DELETE CASCADE, PRIMARY KEY (folder_id, note_id));
)sql";

// Added by schema 2; value has no type, so texts (as BLOB), numbers and times keep their own.
constexpr const char *kItemIndexSchema = R"sql(
CREATE TABLE indexed_items (name_key TEXT PRIMARY KEY) WITHOUT ROWID;
CREATE TABLE item_values (name_key TEXT NOT NULL, kind INTEGER NOT NULL, value NOT NULL, note_id INTEGER NOT NULL,
  PRIMARY KEY (name_key, kind, value, note_id)) WITHOUT ROWID;
)sql";

constexpr long long kSchemaVersion = 2;

// A full disk and a failing one have statuses of their own, so that a caller can keep what it could not write and try
// again later; the connection's last system error tells a write that found no space apart from other I/O errors.
[[noreturn]] void Fail(int rc, int systemError = 0) {
    const int primary = rc & 0xFF;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        throw DbError{ERR_SI_DB_BUSY};
    if (primary == SQLITE_NOMEM || rc == SQLITE_IOERR_NOMEM)
        throw std::bad_alloc();
    if (primary == SQLITE_FULL)
        throw DbError{ERR_SI_DISK_FULL};
    // A file-size limit is a full disk for the caller: the same store succeeds once there is room.
    if (systemError == ENOSPC || systemError == EDQUOT || systemError == EFBIG)
        throw DbError{ERR_SI_DISK_FULL};
    if (primary == SQLITE_READONLY || systemError == EROFS)
        throw DbError{ERR_SI_READ_ONLY};
    if (primary == SQLITE_CANTOPEN && (systemError == EACCES || systemError == EPERM))
        throw DbError{ERR_SI_ACCESS_DENIED};
    if (primary == SQLITE_IOERR)
        throw DbError{ERR_SI_DISK_IO};
    throw DbError{ERR_SI_DB_IO};
}

// Whether this process may not write in the folder of the file: a database there cannot be made, nor opened in WAL
// mode while its log files are missing. Asked only once an open or a creation has failed.
bool FolderReadOnly(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    return ::access(folder.c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM || errno == EROFS);
}

// The system error behind a failed SQLite call. SQLite keeps one only for some failures, and not for a write that the
// file-size limit refused, so the errno that the call left (cleared before it) stands in when SQLite has none.
int SystemError(sqlite3 *db, int errnoAfterCall) {
    const int kept = sqlite3_system_errno(db);
    return kept != 0 ? kept : errnoAfterCall;
}

// Each connection's settings; after a checkpoint has copied the whole log back, the next writer starts the log over and
// cuts its file down to the size limit.
constexpr const char *kConnectionSettings =
    "PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL; PRAGMA journal_size_limit=33554432;";
// The same for a bulk load that flushes the file systems once at its end instead of at each commit.
constexpr const char *kConnectionSettingsWithoutDiskWait =
    "PRAGMA foreign_keys=ON; PRAGMA synchronous=OFF; PRAGMA journal_size_limit=33554432;";

std::atomic<bool> commitsWaitForDisk{true};

int OnWalCommit(void *arg, sqlite3 *, const char *, int pages) {
    static_cast<Connection *>(arg)->LogGrew(pages);
    return SQLITE_OK;
}

using BusyClock = std::chrono::steady_clock;

// How long a call waits for a file another process holds, in milliseconds; up to an hour.
constexpr support::NumberSetting kBusySetting{
    .name = "NSTANDIN_BUSY_MS", .lowest = 0, .highest = 3600000, .fallback = 10000};

int BusyMilliseconds() {
    return static_cast<int>(EnvironmentNumber(kBusySetting));
}

std::string UnidBytes(const ORIGINATORID &oid) {
    std::string out;
    PutDword(out, oid.File.Innards[0]);
    PutDword(out, oid.File.Innards[1]);
    PutDword(out, oid.Note.Innards[0]);
    PutDword(out, oid.Note.Innards[1]);
    return out;
}

void ReadUnid(std::string_view bytes, ORIGINATORID &oid) {
    oid.File.Innards[0] = GetDword(bytes, 0);
    oid.File.Innards[1] = GetDword(bytes, 4);
    oid.Note.Innards[0] = GetDword(bytes, 8);
    oid.Note.Innards[1] = GetDword(bytes, 12);
}

// The design kind stored for a note: folders are views whose $Flags text holds "F".
const char *KindOf(const Note &note) {
    switch (note.noteClass) {
    case NOTE_CLASS_VIEW: {
        int flags = note.Find("$Flags");
        if (flags >= 0 && note.items[static_cast<size_t>(flags)].value.find('F') != std::string::npos)
            return "folder";
        return "view";
    }
    case NOTE_CLASS_FORM:
        return "form";
    case NOTE_CLASS_FILTER:
        return "agent";
    case NOTE_CLASS_ICON:
        return "icon";
    default:
        return nullptr;
    }
}

} // namespace

Statement::~Statement() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

Statement &Statement::Bind(int index, long long value) {
    if (int rc = sqlite3_bind_int64(stmt_, index, value); rc != SQLITE_OK)
        Fail(rc);
    return *this;
}

Statement &Statement::Bind(int index, std::string_view text) {
    if (int rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        rc != SQLITE_OK)
        Fail(rc);
    return *this;
}

Statement &Statement::BindBlob(int index, std::string_view bytes) {
    static const char empty = 0;
    if (int rc = sqlite3_bind_blob(stmt_, index, bytes.empty() ? &empty : bytes.data(), static_cast<int>(bytes.size()),
                                   SQLITE_TRANSIENT);
        rc != SQLITE_OK)
        Fail(rc);
    return *this;
}

Statement &Statement::BindReal(int index, double value) {
    if (int rc = sqlite3_bind_double(stmt_, index, value); rc != SQLITE_OK)
        Fail(rc);
    return *this;
}

Statement &Statement::BindNull(int index) {
    if (int rc = sqlite3_bind_null(stmt_, index); rc != SQLITE_OK)
        Fail(rc);
    return *this;
}

bool Statement::Step() {
    errno = 0;
    int rc = sqlite3_step(stmt_);
    const int error = errno;
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    Fail(rc, SystemError(sqlite3_db_handle(stmt_), error));
}

long long Statement::Int(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

std::string_view Statement::Blob(int column) const {
    const void *data = sqlite3_column_blob(stmt_, column);
    int size = sqlite3_column_bytes(stmt_, column);
    if (data == nullptr || size <= 0)
        return {};
    return std::string_view(static_cast<const char *>(data), static_cast<size_t>(size));
}

bool Statement::IsNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Connection::Connection(std::string path) : path_(std::move(path)) {
    const std::chrono::milliseconds timeout(BusyMilliseconds());
    busyWait_ = &BusyWait::For(path_, timeout);
    checkpoints_ = &CheckpointPolicy::For(path_, timeout);
}

Connection::~Connection() {
    for (auto &[sql, stmt] : cache_)
        sqlite3_finalize(stmt);
    if (db_)
        sqlite3_close_v2(db_);
}

void SetCommitsWaitForDisk(bool wait) {
    commitsWaitForDisk = wait;
}

sqlite3 *Connection::OpenHandle(const std::string &path, bool create, BusyWait *busyWait) {
    sqlite3 *db = nullptr;
    // Each Connection serialises its own use, so SQLite's per-call mutex would only cost time.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    errno = 0;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const int error = SystemError(db, errno);
        sqlite3_close_v2(db);
        if (create && FolderReadOnly(path))
            throw DbError{ERR_SI_READ_ONLY};
        Fail(rc, error);
    }
    sqlite3_busy_handler(db, BusyWait::Handler, busyWait);
    // One call for every setting: none of them reads the file.
    rc = sqlite3_exec(db, commitsWaitForDisk ? kConnectionSettings : kConnectionSettingsWithoutDiskWait, nullptr,
                      nullptr, nullptr);
    if (rc != SQLITE_OK) {
        const int error = SystemError(db, errno);
        sqlite3_close_v2(db);
        Fail(rc, error);
    }
    sqlite3_wal_autocheckpoint(db, 0);
    // The log and its index stay on disk when the last connection closes (the log emptied by the closing
    // checkpoint), so closing a file and opening it again neither removes nor creates them.
    int persist = 1;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    return db;
}

FileIdentity Connection::Identify(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw DbError{static_cast<STATUS>(errno == EACCES ? ERR_SI_ACCESS_DENIED : ERR_SI_FILE_NOT_FOUND)};
    if (S_ISDIR(st.st_mode))
        throw DbError{ERR_SI_NOT_A_FILE};
    if (!S_ISREG(st.st_mode))
        throw DbError{ERR_SI_NOT_A_DATABASE};
    return FileIdentity{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

FileIdentity Connection::Identify(const std::string &path, const struct stat &found) {
    if (!S_ISREG(found.st_mode))
        return Identify(path);
    return FileIdentity{static_cast<unsigned long long>(found.st_dev), static_cast<unsigned long long>(found.st_ino)};
}

std::unique_ptr<Connection> Connection::Open(const std::string &path) {
    return Open(path, Identify(path));
}

std::unique_ptr<Connection> Connection::Open(const std::string &path, const FileIdentity &identity) {
    std::unique_ptr<Connection> connection(new Connection(path));
    connection->identity_ = identity;
    long long version = 0;
    try {
        connection->db_ = OpenHandle(path, false, connection->busyWait_);
        sqlite3_wal_hook(connection->db_, OnWalCommit, connection.get());
        {
            Statement schema = connection->Prepare("SELECT value FROM dbinfo WHERE key='schema'");
            if (schema.Step())
                version = schema.Int(0);
        }
        if (version < 1 || version > kSchemaVersion)
            throw DbError{ERR_SI_NOT_A_DATABASE};
    } catch (const DbError &error) {
        // What SQLite cannot read as a database is none; a busy, full or failing disk, a file this process may not
        // read and a folder in which the log files cannot be made are said as such.
        if (error.status != ERR_SI_DB_IO && error.status != ERR_SI_NOT_A_DATABASE)
            throw;
        if (::access(path.c_str(), R_OK) != 0 && (errno == EACCES || errno == EPERM))
            throw DbError{ERR_SI_ACCESS_DENIED};
        if (FolderReadOnly(path))
            throw DbError{ERR_SI_READ_ONLY};
        throw DbError{ERR_SI_NOT_A_DATABASE};
    }
    if (version < kSchemaVersion)
        connection->Upgrade(); // a file of ours: a failure here is the storage's own
    return connection;
}

void Connection::Upgrade() {
    if (sqlite3_db_readonly(db_, "main") == 1) {
        hasItemIndex_ = false; // nothing can be written to it, so nothing can leave an index behind
        return;
    }
    WriteTransaction transaction(*this);
    {
        Statement schema = Prepare("SELECT value FROM dbinfo WHERE key='schema'");
        if (schema.Step() && schema.Int(0) == kSchemaVersion)
            return; // another process was first
    }
    Exec(kItemIndexSchema);
    Prepare("UPDATE dbinfo SET value=? WHERE key='schema'").Bind(1, kSchemaVersion).Step();
    transaction.Commit();
}

void Connection::CreateFile(const std::string &path, const TIMEDATE &replica) {
    // SQLite would make the file readable by all, and its -wal and -shm files with the file's mode: so the file is
    // made first, private. When that fails, the open below names the cause as it does for any database.
    if (const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, support::kDatabaseFileMode);
        fd >= 0)
        ::close(fd);
    std::unique_ptr<Connection> connection(new Connection(path));
    connection->db_ = OpenHandle(path, true, connection->busyWait_);
    connection->Exec("PRAGMA journal_mode=WAL");
    WriteTransaction transaction(*connection);
    connection->Exec(kSchema);
    connection->Exec(kItemIndexSchema);
    std::string replicaBytes;
    PutDword(replicaBytes, replica.Innards[0]);
    PutDword(replicaBytes, replica.Innards[1]);
    connection->SetInfo("replica", replicaBytes);
    connection->Prepare("INSERT INTO dbinfo(key, value) VALUES('schema', ?), ('next_note_id', 4)")
        .Bind(1, kSchemaVersion)
        .Step();
    connection->Prepare("INSERT INTO dbinfo(key, value) VALUES('created', ?)").Bind(1, Pack(Now())).Step();
    Note icon;
    icon.noteClass = NOTE_CLASS_ICON;
    UNID unid = NewUnid();
    icon.oid.File = unid.File;
    icon.oid.Note = unid.Note;
    icon.oid.SequenceTime = Now();
    icon.created = icon.oid.SequenceTime;
    icon.Append("$TITLE", TYPE_TEXT, ITEM_SUMMARY, std::string());
    connection->StoreNote(icon);
    transaction.Commit();
}

Statement Connection::Prepare(const char *sql) {
    for (auto &[text, stmt] : cache_)
        if (text == sql || std::strcmp(text, sql) == 0)
            return Statement(stmt);
    sqlite3_stmt *stmt = nullptr;
    if (int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr); rc != SQLITE_OK)
        Fail(rc, sqlite3_system_errno(db_));
    cache_.emplace_back(sql, stmt);
    return Statement(stmt);
}

void Connection::Exec(const char *sql) {
    errno = 0;
    if (int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); rc != SQLITE_OK)
        Fail(rc, SystemError(db_, errno));
}

std::shared_ptr<Note> Connection::LoadNote(NOTEID id) {
    // One read transaction, so the row, the items and the objects belong to one version of the note.
    ReadTransaction transaction(*this);
    auto note = std::make_shared<Note>();
    {
        Statement row = Prepare("SELECT unid, seq, seq_time, note_class, created, modified, profile_name, profile_user "
                                "FROM notes WHERE note_id=?");
        row.Bind(1, id);
        if (!row.Step())
            return nullptr;
        note->id = id;
        ReadUnid(row.Blob(0), note->oid);
        note->oid.Sequence = static_cast<DWORD>(row.Int(1));
        note->oid.SequenceTime = Unpack(row.Int(2));
        note->noteClass = static_cast<WORD>(row.Int(3));
        note->created = Unpack(row.Int(4));
        note->modified = Unpack(row.Int(5));
        if (!row.IsNull(6))
            note->profile = ProfileKey{std::string(row.Blob(6)), std::string(row.Blob(7))};
    }
    {
        Statement items = Prepare("SELECT name, type, flags, value FROM items WHERE note_id=? ORDER BY ord");
        items.Bind(1, id);
        while (items.Step())
            note->items.push_back(NoteItem{std::string(items.Blob(0)),
                                           static_cast<WORD>(items.Int(1)),
                                           static_cast<WORD>(items.Int(2)),
                                           std::string(items.Blob(3)),
                                           NULLHANDLE,
                                           {}});
    }
    {
        Statement objects = Prepare("SELECT object_id, data FROM objects WHERE note_id=?");
        objects.Bind(1, id);
        while (objects.Step())
            note->objects.emplace(static_cast<DWORD>(objects.Int(0)), objects.Blob(1));
    }
    return note;
}

std::optional<NOTEID> Connection::FirstOfClass(WORD noteClass) {
    std::lock_guard lock(mutex_);
    Statement find =
        Prepare("SELECT note_id FROM notes WHERE note_class=? AND profile_name IS NULL ORDER BY note_id LIMIT 1");
    find.Bind(1, noteClass);
    if (!find.Step())
        return std::nullopt;
    return static_cast<NOTEID>(find.Int(0));
}

std::optional<NOTEID> Connection::ProfileNoteId(std::string_view name, std::string_view user) {
    std::lock_guard lock(mutex_);
    Statement find = Prepare("SELECT note_id FROM notes WHERE profile_name=? AND profile_user=?");
    find.Bind(1, AsciiLower(name)).BindBlob(2, user);
    if (!find.Step())
        return std::nullopt;
    return static_cast<NOTEID>(find.Int(0));
}

std::vector<NOTEID> Connection::NoteIds(WORD classMask, bool withProfiles) {
    std::lock_guard lock(mutex_);
    Statement list =
        Prepare(withProfiles ? "SELECT note_id FROM notes WHERE (note_class & ?) != 0 ORDER BY note_id"
                             : "SELECT note_id FROM notes WHERE (note_class & ?) != 0 AND profile_name IS NULL "
                               "ORDER BY note_id");
    list.Bind(1, classMask);
    std::vector<NOTEID> ids;
    while (list.Step())
        ids.push_back(static_cast<NOTEID>(list.Int(0)));
    return ids;
}

std::vector<NOTEID> Connection::ProfileNoteIdsWithoutUser() {
    std::lock_guard lock(mutex_);
    Statement list =
        Prepare("SELECT note_id FROM notes WHERE profile_name IS NOT NULL AND length(profile_user)=0 ORDER BY note_id");
    std::vector<NOTEID> ids;
    while (list.Step())
        ids.push_back(static_cast<NOTEID>(list.Int(0)));
    return ids;
}

bool Connection::Exists(NOTEID id) {
    std::lock_guard lock(mutex_);
    Statement find = Prepare("SELECT 1 FROM notes WHERE note_id=?");
    find.Bind(1, id);
    return find.Step();
}

std::optional<NOTEID> Connection::FindDesignNote(std::string_view lowerName, WORD noteClass, bool folderOnly) {
    std::lock_guard lock(mutex_);
    Statement find =
        Prepare("SELECT note_id, design_kind FROM notes WHERE note_class=? AND design_name=? AND profile_name IS NULL "
                "ORDER BY note_id");
    find.Bind(1, noteClass).Bind(2, lowerName);
    while (find.Step())
        if (!folderOnly || find.Blob(1) == "folder")
            return static_cast<NOTEID>(find.Int(0));
    return std::nullopt;
}

std::string Connection::DesignKind(NOTEID id) {
    std::lock_guard lock(mutex_);
    Statement find = Prepare("SELECT design_kind FROM notes WHERE note_id=?");
    find.Bind(1, id);
    if (!find.Step())
        return {};
    return std::string(find.Blob(0));
}

std::vector<NOTEID> Connection::FolderDocs(NOTEID folder) {
    std::lock_guard lock(mutex_);
    Statement list = Prepare("SELECT note_id FROM folder_docs WHERE folder_id=? ORDER BY note_id");
    list.Bind(1, folder);
    std::vector<NOTEID> ids;
    while (list.Step())
        ids.push_back(static_cast<NOTEID>(list.Int(0)));
    return ids;
}

NOTEID Connection::NextNoteId() {
    long long next = 4;
    {
        Statement read = Prepare("SELECT value FROM dbinfo WHERE key='next_note_id'");
        if (read.Step())
            next = read.Int(0);
    }
    if (next <= 0 || next > 0xFFFFFFF0LL)
        throw DbError{ERR_SI_DB_IO};
    Prepare("UPDATE dbinfo SET value=? WHERE key='next_note_id'").Bind(1, next + 4).Step();
    return static_cast<NOTEID>(next);
}

void Connection::StoreNote(Note &note) {
    std::lock_guard lock(mutex_);
    std::string unid = UnidBytes(note.oid);
    NOTEID id = note.id;
    bool exists = false;
    if (note.profile) {
        if (auto existing = ProfileNoteId(note.profile->name, note.profile->user)) {
            id = *existing;
            exists = true;
        } else {
            id = 0;
        }
    } else if (id != 0) {
        exists = true;
    }
    // What identifies the stored note, read once: it tells whether the note is there, whether its UNID can clash
    // with another note's and whether the store leaves its identity alone.
    std::optional<StoredIdentity> stored;
    if (exists) {
        stored = ReadIdentity(id);
        if (!stored)
            throw DbError{ERR_SI_NOTE_NOT_FOUND};
    }
    // UNIDs are unique, so the stored note's own UNID clashes with no other note.
    if (!stored || stored->unid != unid) {
        Statement clash = Prepare("SELECT note_id FROM notes WHERE unid=?");
        clash.BindBlob(1, unid);
        if (clash.Step() && (!exists || static_cast<NOTEID>(clash.Int(0)) != id)) {
            if (!note.profile || !stored)
                throw DbError{ERR_SI_UNID_EXISTS};
            // A profile note opened twice as new: the stored one keeps its UNID.
            unid = stored->unid;
            ReadUnid(unid, note.oid);
        }
    }
    if (!exists)
        id = NextNoteId();
    std::string designName = note.noteClass == NOTE_CLASS_DOCUMENT ? std::string() : note.DesignName();
    const char *kind = KindOf(note);
    // What identifies the note and is indexed with it; most updates leave it alone, and then so does the write.
    std::optional<std::string> profileName, profileUser, designKey, kindText;
    if (note.profile) {
        profileName = note.profile->name;
        profileUser = note.profile->user;
    }
    if (note.noteClass != NOTE_CLASS_DOCUMENT)
        designKey = designName;
    if (kind)
        kindText = kind;
    const bool sameIdentity = stored && stored->unid == unid && stored->noteClass == note.noteClass &&
                              stored->profileName == profileName && stored->profileUser == profileUser &&
                              stored->designName == designKey && stored->designKind == kindText;
    if (sameIdentity) {
        Prepare("UPDATE notes SET seq=?, seq_time=?, modified=? WHERE note_id=?")
            .Bind(1, note.oid.Sequence)
            .Bind(2, Pack(note.oid.SequenceTime))
            .Bind(3, Pack(note.modified))
            .Bind(4, id)
            .Step();
    } else if (exists) {
        Statement update = Prepare(
            "UPDATE notes SET unid=?, seq=?, seq_time=?, note_class=?, modified=?, profile_name=?, profile_user=?, "
            "design_name=?, design_kind=? WHERE note_id=?");
        update.BindBlob(1, unid).Bind(2, note.oid.Sequence).Bind(3, Pack(note.oid.SequenceTime));
        update.Bind(4, note.noteClass).Bind(5, Pack(note.modified));
        if (note.profile)
            update.Bind(6, note.profile->name).BindBlob(7, note.profile->user);
        else
            update.BindNull(6).BindNull(7);
        if (note.noteClass == NOTE_CLASS_DOCUMENT)
            update.BindNull(8);
        else
            update.Bind(8, designName);
        if (kind)
            update.Bind(9, std::string_view(kind));
        else
            update.BindNull(9);
        update.Bind(10, id).Step();
    } else {
        Statement insert =
            Prepare("INSERT INTO notes(note_id, unid, seq, seq_time, note_class, created, modified, profile_name, "
                    "profile_user, design_name, design_kind) VALUES(?,?,?,?,?,?,?,?,?,?,?)");
        insert.Bind(1, id).BindBlob(2, unid).Bind(3, note.oid.Sequence).Bind(4, Pack(note.oid.SequenceTime));
        insert.Bind(5, note.noteClass).Bind(6, Pack(note.created)).Bind(7, Pack(note.modified));
        if (note.profile)
            insert.Bind(8, note.profile->name).BindBlob(9, note.profile->user);
        else
            insert.BindNull(8).BindNull(9);
        if (note.noteClass == NOTE_CLASS_DOCUMENT)
            insert.BindNull(10);
        else
            insert.Bind(10, designName);
        if (kind)
            insert.Bind(11, std::string_view(kind));
        else
            insert.BindNull(11);
        insert.Step();
    }
    const std::set<std::string> indexed = hasItemIndex_ ? ItemIndex(*this).Names() : std::set<std::string>();
    IndexEntries before;
    WriteChangedItems(note, id, exists, indexed, indexed.empty() ? nullptr : &before);
    WriteObjects(note, id, exists);
    if (!indexed.empty()) {
        IndexEntries after;
        std::set<std::string> seen;
        for (const NoteItem &item : note.items) {
            std::string key = AsciiLower(item.name);
            if (indexed.count(key) && seen.insert(key).second)
                ItemIndex::Add(after, key, item.type, item.value);
        }
        ItemIndex::Finish(after);
        ItemIndex(*this).Replace(id, before, after);
    }
    note.id = id;
    if (!note.profile)
        uncommitted_.push_back(id);
}

std::optional<Connection::StoredIdentity> Connection::ReadIdentity(NOTEID id) {
    Statement row = Prepare(
        "SELECT unid, note_class, profile_name, profile_user, design_name, design_kind FROM notes WHERE note_id=?");
    row.Bind(1, id);
    if (!row.Step())
        return std::nullopt;
    auto text = [&row](int column) {
        return row.IsNull(column) ? std::nullopt : std::optional<std::string>(row.Blob(column));
    };
    return StoredIdentity{std::string(row.Blob(0)), row.Int(1), text(2), text(3), text(4), text(5)};
}

IndexEntries Connection::StoredEntries(NOTEID id, const std::set<std::string> &names) {
    // Only the first stored item of each indexed name is read, found through the index on (note_id, name_key): a
    // message's body and its other items stay unread.
    IndexEntries entries;
    for (const std::string &key : names) {
        Statement item = Prepare("SELECT type, value FROM items WHERE note_id=? AND name_key=? ORDER BY ord LIMIT 1");
        item.Bind(1, id).Bind(2, key);
        if (item.Step())
            ItemIndex::Add(entries, key, static_cast<WORD>(item.Int(0)), item.Blob(1));
    }
    ItemIndex::Finish(entries);
    return entries;
}

void Connection::WriteChangedItems(const Note &note, NOTEID id, bool exists, const std::set<std::string> &indexed,
                                   IndexEntries *before) {
    // Items are stored at ord 0, 1, ...: the ones whose name, type, flags or value differ are rewritten in place,
    // the ones beyond the stored count added, the stored ones beyond the note's count removed.
    size_t stored = 0;
    std::vector<std::pair<size_t, bool>> changed; // ord, and whether the stored name is the same
    if (exists) {
        bool numbered = true;
        {
            std::set<std::string> seen;
            Statement rows =
                Prepare("SELECT ord, name, type, flags, value, name_key FROM items WHERE note_id=? ORDER BY ord");
            rows.Bind(1, id);
            while (rows.Step()) {
                if (before != nullptr) {
                    std::string key(rows.Blob(5));
                    if (indexed.count(key) && seen.insert(key).second)
                        ItemIndex::Add(*before, key, static_cast<WORD>(rows.Int(2)), rows.Blob(4));
                }
                numbered = numbered && rows.Int(0) == static_cast<long long>(stored);
                if (stored < note.items.size()) {
                    const NoteItem &item = note.items[stored];
                    const bool sameName = rows.Blob(1) == item.name;
                    if (!sameName || rows.Int(2) != item.type || rows.Int(3) != item.flags ||
                        rows.Blob(4) != item.value)
                        changed.emplace_back(stored, sameName);
                }
                ++stored;
            }
        }
        if (before != nullptr)
            ItemIndex::Finish(*before);
        if (!numbered) { // not as this code writes them: start again
            Prepare("DELETE FROM items WHERE note_id=?").Bind(1, id).Step();
            stored = 0;
            changed.clear();
        }
    }
    for (const auto &[ord, sameName] : changed) {
        const NoteItem &item = note.items[ord];
        if (sameName) { // the index on names stays as it is
            Prepare("UPDATE items SET type=?, flags=?, value=? WHERE note_id=? AND ord=?")
                .Bind(1, item.type)
                .Bind(2, item.flags)
                .BindBlob(3, item.value)
                .Bind(4, id)
                .Bind(5, static_cast<long long>(ord))
                .Step();
            continue;
        }
        Statement update =
            Prepare("UPDATE items SET name=?, name_key=?, type=?, flags=?, value=? WHERE note_id=? AND ord=?");
        update.Bind(1, item.name).Bind(2, AsciiLower(item.name)).Bind(3, item.type).Bind(4, item.flags);
        update.BindBlob(5, item.value).Bind(6, id).Bind(7, static_cast<long long>(ord)).Step();
    }
    for (size_t ord = stored; ord < note.items.size(); ++ord) {
        const NoteItem &item = note.items[ord];
        Statement add =
            Prepare("INSERT INTO items(note_id, ord, name, name_key, type, flags, value) VALUES(?,?,?,?,?,?,?)");
        add.Bind(1, id).Bind(2, static_cast<long long>(ord)).Bind(3, item.name).Bind(4, AsciiLower(item.name));
        add.Bind(5, item.type).Bind(6, item.flags).BindBlob(7, item.value).Step();
    }
    if (stored > note.items.size())
        Prepare("DELETE FROM items WHERE note_id=? AND ord>=?")
            .Bind(1, id)
            .Bind(2, static_cast<long long>(note.items.size()))
            .Step();
}

void Connection::WriteObjects(const Note &note, NOTEID id, bool exists) {
    std::set<DWORD> kept;
    if (exists) {
        std::vector<DWORD> stale; // gone from the note, or changed (stored again below)
        {
            Statement rows = Prepare("SELECT object_id, data FROM objects WHERE note_id=?");
            rows.Bind(1, id);
            while (rows.Step()) {
                const DWORD objectId = static_cast<DWORD>(rows.Int(0));
                auto it = note.objects.find(objectId);
                if (it != note.objects.end() && rows.Blob(1) == it->second)
                    kept.insert(objectId);
                else
                    stale.push_back(objectId);
            }
        }
        for (DWORD objectId : stale)
            Prepare("DELETE FROM objects WHERE note_id=? AND object_id=?").Bind(1, id).Bind(2, objectId).Step();
    }
    for (const auto &[objectId, data] : note.objects)
        if (!kept.count(objectId))
            Prepare("INSERT INTO objects(note_id, object_id, data) VALUES(?,?,?)")
                .Bind(1, id)
                .Bind(2, objectId)
                .BindBlob(3, data)
                .Step();
}

void Connection::DeleteNote(NOTEID id) {
    std::lock_guard lock(mutex_);
    // The note's items, objects and folder entries go with its row. Only its rows of the item-value index, when
    // the file has any, are found from its stored items; a missing note has none and deletes nothing (the caller's
    // transaction is rolled back).
    if (hasItemIndex_) {
        ItemIndex index(*this);
        const std::set<std::string> indexed = index.Names();
        if (!indexed.empty())
            index.Replace(id, StoredEntries(id, indexed), {});
    }
    Prepare("DELETE FROM notes WHERE note_id=?").Bind(1, id).Step();
    if (sqlite3_changes(db_) == 0)
        throw DbError{ERR_SI_NOTE_NOT_FOUND};
    uncommitted_.push_back(id);
}

NOTEID Connection::MaxNoteId() {
    std::lock_guard lock(mutex_);
    Statement max = Prepare("SELECT coalesce(max(note_id), 0) FROM notes");
    return max.Step() ? static_cast<NOTEID>(max.Int(0)) : 0;
}

void Connection::AddFolderDoc(NOTEID folder, NOTEID doc) {
    std::lock_guard lock(mutex_);
    Prepare("INSERT OR IGNORE INTO folder_docs(folder_id, note_id) VALUES(?,?)").Bind(1, folder).Bind(2, doc).Step();
}

void Connection::SetInfo(std::string_view key, std::string_view value) {
    std::lock_guard lock(mutex_);
    Prepare("INSERT OR REPLACE INTO dbinfo(key, value) VALUES(?,?)").Bind(1, key).BindBlob(2, value).Step();
}

std::string Connection::Info(std::string_view key) {
    std::lock_guard lock(mutex_);
    Statement read = Prepare("SELECT value FROM dbinfo WHERE key=?");
    read.Bind(1, key);
    if (!read.Step())
        return {};
    return std::string(read.Blob(0));
}

void Connection::LogGrew(int pages) {
    checkpoints_->LogGrew(pages);
    switch (ConnectionPool::Instance().LogGrew(path_, pages)) {
    case ConnectionPool::LogCheckpoint::Background:
        return;
    case ConnectionPool::LogCheckpoint::Now:
        Checkpoint(0);
        return;
    case ConnectionPool::LogCheckpoint::UntilStartedOver: {
        // A writer that puts off its waits tries once; its next write is refused while the log stays this long.
        if (BusyWait::PutsOffWaits(path_)) {
            Checkpoint(0);
            return;
        }
        // Checkpoints slower than the writers (a slow disk, readers in the way): this writer goes on only once the
        // log starts over, or its busy time-out has passed, so that writers that never pause cannot outrun them.
        const BusyClock::time_point deadline = BusyClock::now() + busyWait_->Timeout();
        for (Checkpointed outcome = Checkpoint(0);
             outcome != Checkpointed::Restarted && outcome != Checkpointed::Failed && BusyClock::now() < deadline;
             outcome = Checkpoint(0))
            std::this_thread::sleep_for(CheckpointPolicy::kRetryPause);
        return;
    }
    }
}

Connection::Checkpointed Connection::Checkpoint(int fromPages) {
    std::lock_guard lock(mutex_);
    // What can be copied without holding anyone back goes first, in rounds that each copy what the writers added
    // during the one before, so that the restart, which holds writers back while it copies, has little left.
    int logPages = 0;
    for (int round = 0;; ++round) {
        const int before = logPages;
        const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logPages, nullptr);
        if ((rc & 0xFF) == SQLITE_BUSY && logPages < 0)
            return Checkpointed::ByAnother;
        if (rc != SQLITE_OK && (rc & 0xFF) != SQLITE_BUSY)
            return Checkpointed::Failed;
        if (logPages <= 0 || logPages < fromPages)
            return Checkpointed::Restarted;
        if (!CheckpointPolicy::AnotherPassiveRound(round, before, logPages))
            break;
    }
    // The log starts over only once no reader is in it, which readers that never pause may not allow for a long
    // time: a restart checkpoint holds new writes back meanwhile, so that every reader soon reads the file alone.
    const BusyClock::duration wait = checkpoints_->RestartWait();
    BusyClock::time_point deadline = BusyClock::now() + wait;
    sqlite3_busy_handler(db_, BusyWait::RetryUntil, &deadline);
    const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
    sqlite3_busy_handler(db_, BusyWait::Handler, busyWait_);
    checkpoints_->Restarted(wait, rc == SQLITE_OK);
    if (rc == SQLITE_OK) {
        checkpoints_->StartedOver();
        return Checkpointed::Restarted;
    }
    return (rc & 0xFF) == SQLITE_BUSY ? Checkpointed::Held : Checkpointed::Failed;
}

void Connection::RefuseAtLimit() {
    if (!BusyWait::PutsOffWaits(path_) || !ConnectionPool::PastLimit(checkpoints_->LogPages()))
        return;
    // Another connection's checkpoint may start the log over: it is waited for within the short wait. A failing file
    // is left to the write, which fails with its own status.
    const BusyClock::time_point deadline = BusyClock::now() + BusyWait::ShortWait();
    Checkpointed outcome = Checkpoint(0);
    while (outcome == Checkpointed::ByAnother && BusyClock::now() < deadline) {
        std::this_thread::sleep_for(CheckpointPolicy::kRetryPause);
        outcome = Checkpoint(0);
    }
    if (outcome == Checkpointed::Held || outcome == Checkpointed::ByAnother)
        throw DbError{ERR_SI_LOG_HELD};
}

bool Connection::InTransaction() {
    std::lock_guard lock(mutex_);
    return sqlite3_get_autocommit(db_) == 0;
}

void Connection::EndRead() {
    std::lock_guard lock(mutex_);
    // Nothing was written: ending it cannot lose anything, and a failure leaves nothing to undo.
    try {
        Prepare("COMMIT").Step();
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

bool Connection::Reset() {
    std::lock_guard lock(mutex_);
    if (sqlite3_get_autocommit(db_) != 0)
        return true;
    return sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK;
}

namespace {

std::atomic<unsigned long> commits{0};

// The notes changed by this process's recent commits, so that a search whose callback wrote reads again only what
// the callback changed. Bounded: a search that finds the record no longer reaching back reads everything again.
constexpr size_t kChangeLogEntries = 4096;

struct NoteChange {
    unsigned long stamp; // the commit's value of the change stamp
    FileIdentity file;
    NOTEID id;
};

struct ChangeLog {
    std::mutex mutex;
    std::deque<NoteChange> entries;
    unsigned long droppedUpTo = 0; // the newest commit with an entry no longer here
};

ChangeLog &Changes() {
    static ChangeLog *log = new ChangeLog; // used until the process ends, by any thread
    return *log;
}

} // namespace

unsigned long Connection::ChangeStamp() {
    return commits.load();
}

std::optional<std::vector<NOTEID>> Connection::ChangedSince(unsigned long stamp) const {
    ChangeLog &log = Changes();
    std::vector<NOTEID> ids;
    {
        std::lock_guard lock(log.mutex);
        if (log.droppedUpTo > stamp)
            return std::nullopt;
        for (auto it = log.entries.rbegin(); it != log.entries.rend() && it->stamp > stamp; ++it)
            if (it->file == identity_)
                ids.push_back(it->id);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

TIMEDATE Connection::ReplicaId() {
    std::string bytes = Info("replica");
    TIMEDATE id{};
    id.Innards[0] = GetDword(bytes, 0);
    id.Innards[1] = GetDword(bytes, 4);
    return id;
}

WriteTransaction::WriteTransaction(Connection &connection) : connection_(connection), lock_(connection.Mutex()) {
    connection_.RefuseAtLimit();
    connection_.Prepare("BEGIN IMMEDIATE").Step();
    connection_.uncommitted_.clear();
    open_ = true;
}

WriteTransaction::~WriteTransaction() {
    if (open_) {
        try {
            connection_.Prepare("ROLLBACK").Step();
        } catch (...) {
        }
    }
}

void WriteTransaction::Commit() {
    connection_.Prepare("COMMIT").Step();
    open_ = false;
    ChangeLog &log = Changes();
    std::lock_guard lock(log.mutex);
    const unsigned long stamp = ++commits;
    for (NOTEID id : connection_.uncommitted_) {
        if (log.entries.size() == kChangeLogEntries) {
            log.droppedUpTo = log.entries.front().stamp;
            log.entries.pop_front();
        }
        log.entries.push_back(NoteChange{stamp, connection_.identity_, id});
    }
    connection_.uncommitted_.clear();
}

ReadTransaction::ReadTransaction(Connection &connection) : connection_(connection), lock_(connection.Mutex()) {
    if (connection_.InTransaction())
        return;
    connection_.Prepare("BEGIN").Step();
    own_ = true;
}

ReadTransaction::~ReadTransaction() {
    if (own_)
        connection_.EndRead();
}

STATUS Guarded(const std::function<STATUS()> &body) {
    try {
        return body();
    } catch (const DbError &error) {
        return error.status;
    } catch (const std::bad_alloc &) {
        return ERR_SI_NO_MEMORY;
    } catch (...) {
        return ERR_SI_DB_IO;
    }
}

} // namespace standin
