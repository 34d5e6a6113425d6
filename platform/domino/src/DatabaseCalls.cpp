/* DatabaseCalls.cpp - the database calls: open, close, create, create-and-copy, replica and information
 * buffer, build version, originator ids and the design refresh from a template.
 *
 * An open takes its connection from the process's pool (ConnectionPool.h) and a close gives it back. Creation
 * builds the file under a temporary name and renames it, so a failure leaves nothing behind. The
 * information buffer is the icon note's $TITLE: title, categories, template name and design class, one per
 * line. Failures are statuses (Storage.h); a bad handle gives ERR_SI_INVALID_HANDLE. */
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "domino/nsf.h"

#include "ConnectionPool.h"
#include "Controls.h"
#include "Database.h"
#include "Paths.h"
#include "Runtime.h"
#include "Text.h"
#include "TimeCodec.h"

namespace standin {

namespace {

// Follows symbolic links and accepts any kind of entry, so a directory at the path counts as
// existing too.
bool FileExists(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The two suffixes are the companions SQLite keeps beside a database in write-ahead mode. Results
// are ignored because either may be absent. A log left behind would sit next to the next database
// created under the same name.
void RemoveDatabaseFiles(const std::string &path) {
    ::unlink(path.c_str());
    ::unlink((path + "-wal").c_str());
    ::unlink((path + "-shm").c_str());
}

// Builds a hidden name in the target's own directory, so the later rename stays within one file
// system. For "/data/a.nsf" in process 4711 the first call gives "/data/.a.nsf.tmp4711.1"; a bare
// "a.nsf" gives "./.a.nsf.tmp4711.1". The process id separates processes and the atomic counter
// separates threads. The name ends in digits, so the directory scan in DesignRefresh passes over
// unfinished files.
std::string TemporaryBeside(const std::string &path) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    static std::atomic<unsigned> counter{0};
    return dir + "/." + name + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(++counter);
}

TIMEDATE RandomReplicaId() {
    UNID random = NewUnid();
    TIMEDATE id = random.File;
    // A day has 24 * 60 * 60 * 100 = 8640000 hundredths of a second, so the remainder lies in 0 to
    // 8639999; 8640005, for example, becomes 5.
    id.Innards[0] %= 8640000; // keep it a valid time, as replica ids are
    return id;
}

// DesignRefresh uses this one mask both to delete from the target and to copy from the template,
// so a class added here is removed and replaced alike. The icon class is not named, which keeps
// the target's title and design class through a refresh.
const WORD kRefreshClasses = NOTE_CLASS_FORM | NOTE_CLASS_VIEW | NOTE_CLASS_FILTER | NOTE_CLASS_FIELD |
                             NOTE_CLASS_DESIGN | NOTE_CLASS_HELP | NOTE_CLASS_INFO | NOTE_CLASS_REPLFORMULA;

} // namespace

// Makes the file under a temporary name, fills it there and renames it into place as the last step
// that can fail. The rename silently replaces an existing file, so callers check for one first.
// Errors leave as exceptions, and the callers here run it inside Guarded to get a status.
void CreateDatabaseFile(const std::string &path, const std::function<void(Connection &)> &fill,
                        std::optional<TIMEDATE> replica) {
    std::string temp = TemporaryBeside(path);
    try {
        Connection::CreateFile(temp, replica.value_or(RandomReplicaId()));
        if (fill) {
            // The connection lives only in this block, so it is released before the rename. The
            // rename moves the main file alone; a log still in use would stay behind under the
            // temporary name.
            auto connection = Connection::Open(temp);
            fill(*connection);
        }
        if (::rename(temp.c_str(), path.c_str()) != 0)
            throw DbError{ERR_SI_DB_IO};
        ::unlink((temp + "-wal").c_str());
        ::unlink((temp + "-shm").c_str());
    } catch (...) {
        // Catches whatever was thrown, including from fill, removes the temporary file with its
        // companions and passes the same exception on.
        RemoveDatabaseFiles(temp);
        throw;
    }
}

std::shared_ptr<DatabaseHandle> FindDatabase(DBHANDLE handle) {
    return HandleTable::Instance().Get<DatabaseHandle>(handle, HandleKind::Database);
}

DatabaseAccess AccessDatabase(Call &call, DBHANDLE handle, std::string_view first) {
    DatabaseAccess access;
    if ((access.status = call.Ready()))
        return access;
    auto database = FindDatabase(handle);
    if (!database) {
        access.status = call.Result(ERR_SI_INVALID_HANDLE);
        return access;
    }
    // The copied shared pointer keeps the connection alive for the whole call, even if another
    // thread closes the handle meanwhile. It is set even when the injection check below answers an
    // error, so callers must test status first.
    access.connection = database->connection;
    access.status = call.Injected(first, access.connection->Path());
    return access;
}

// Resolves the path, takes a connection from the pool and wraps it in a handle. *handle is written
// only on success, so callers set it to NULLHANDLE beforehand.
STATUS OpenDatabase(std::string_view path, DBHANDLE *handle) {
    std::string full;
    struct stat found {};
    if (STATUS status = ResolveDatabasePath(path, full, found))
        return status;
    return Guarded([&] {
        auto connection = ConnectionPool::Instance().Acquire(full, found);
        // If no handle is left, the new DatabaseHandle has no owner and its hold on the connection
        // ends with it.
        DBHANDLE h = HandleTable::Instance().Add(HandleKind::Database, std::make_shared<DatabaseHandle>(connection));
        if (h == NULLHANDLE)
            return static_cast<STATUS>(ERR_SI_NO_MEMORY);
        *handle = h;
        return static_cast<STATUS>(NOERROR);
    });
}

// Changes the caller's note: its id is reset so that it is stored as a new one, and its UNID may
// be replaced. It opens no transaction of its own; both callers wrap their whole copy loop in one.
void CopyNoteInto(Connection &target, Note &note) {
    note.id = 0;
    try {
        target.StoreNote(note);
    } catch (const DbError &error) {
        // Only a UNID clash is retried, and only once. The fresh UNID replaces the File and Note
        // parts of the originator id, while the sequence number and sequence time stay those of
        // the source.
        if (error.status != ERR_SI_UNID_EXISTS)
            throw;
        UNID fresh = NewUnid();
        note.oid.File = fresh.File;
        note.oid.Note = fresh.Note;
        target.StoreNote(note);
    }
}

// A missing icon note, a missing $TITLE, a value that yields no text entries and an empty title
// all give the empty string, so callers cannot tell them apart. Of a text list only the first
// entry counts.
std::string ReadInfo(Connection &connection) {
    auto iconId = connection.FirstOfClass(NOTE_CLASS_ICON);
    if (!iconId)
        return {};
    auto icon = connection.LoadNote(*iconId);
    if (!icon)
        return {};
    int title = icon->Find("$TITLE");
    if (title < 0)
        return {};
    const NoteItem &item = icon->items[static_cast<size_t>(title)];
    auto entries = TextEntries(item.type, item.value);
    return entries && !entries->empty() ? entries->front() : std::string();
}

void WriteInfo(Connection &connection, std::string_view info) {
    // One byte of NSF_INFO_SIZE is kept for the terminating zero that the C buffers of the
    // information calls need.
    std::string text(info.substr(0, Utf8CutLength(info, NSF_INFO_SIZE - 1)));
    // Finding, loading and storing the icon note happen in one write transaction, so no other
    // writer can change the note between the read and the store. As the transaction is opened
    // here, NSFDbCreateAndCopy commits its own before calling.
    WriteTransaction transaction(connection);
    std::shared_ptr<Note> icon;
    if (auto iconId = connection.FirstOfClass(NOTE_CLASS_ICON))
        icon = connection.LoadNote(*iconId);
    // A database without an icon note gets one here, with its own UNID and creation time. An
    // existing icon note keeps its other items, since only $TITLE is set.
    if (!icon) {
        icon = std::make_shared<Note>();
        icon->noteClass = NOTE_CLASS_ICON;
        UNID unid = NewUnid();
        icon->oid.File = unid.File;
        icon->oid.Note = unid.Note;
        icon->created = Now();
    }
    icon->SetItem("$TITLE", TYPE_TEXT, ITEM_SUMMARY, text);
    icon->modified = Now();
    connection.StoreNote(*icon);
    transaction.Commit();
}

// Fields count from 0. In "Tasks\nWork\nTasksTpl" field 2 is "TasksTpl", and field 3 is past the
// end and gives the empty string.
std::string InfoField(std::string_view info, WORD field) {
    std::vector<std::string_view> fields = Split(info, "\n");
    return field < fields.size() ? std::string(fields[field]) : std::string();
}

// Splits the buffer into lines, replaces one and joins them again, adding empty lines when the
// field lies past the end. ModifyInfo("Tasks", 3, "T") grows one line to four and gives
// "Tasks\n\n\nT".
std::string ModifyInfo(std::string_view info, WORD field, std::string_view value) {
    std::vector<std::string_view> fields = Split(info, "\n");
    // Bounds the growth below: a WORD can be as large as 65535, and each missing field would add
    // an empty line. Such a field number leaves the text unchanged.
    if (field >= 16)
        return std::string(info);
    if (fields.size() <= field)
        fields.resize(static_cast<size_t>(field) + 1);
    fields[field] = value;
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i)
            out.push_back('\n');
        out += fields[i];
    }
    // A long value can push later fields past the size limit; the end of the joined text is what
    // gets cut.
    return out.substr(0, Utf8CutLength(out, NSF_INFO_SIZE - 1));
}

} // namespace standin

using namespace standin;

DOMINO_API STATUS NSFDbOpen(const char *path, DBHANDLE *db) {
    Call call("NSFDbOpen");
    if (db)
        *db = NULLHANDLE;
    // The path is read before Enter because injections can be filtered by it. The null check on db
    // comes after Enter, so an injected status wins over ERR_SI_ARGUMENT.
    std::string_view text = CText(path, kPathArgumentLimit);
    if (STATUS status = call.Enter(text))
        return status;
    if (db == nullptr)
        return call.Result(ERR_SI_ARGUMENT);
    return call.Result(OpenDatabase(text, db));
}

// Opens the database like NSFDbOpen, then reads the two modification times through the new
// handle's connection. Either time pointer may be null and is then skipped. The unnamed parameters
// are ignored.
DOMINO_API STATUS NSFDbOpenExtended(const char *path, WORD, DHANDLE, TIMEDATE *, DBHANDLE *db, TIMEDATE *dataModified,
                                    TIMEDATE *nonDataModified) {
    Call call("NSFDbOpenExtended");
    if (db)
        *db = NULLHANDLE;
    std::string_view text = CText(path, kPathArgumentLimit);
    if (STATUS status = call.Enter(text))
        return status;
    if (db == nullptr)
        return call.Result(ERR_SI_ARGUMENT);
    if (STATUS status = OpenDatabase(text, db))
        return call.Result(status);
    auto handle = FindDatabase(*db);
    STATUS status = Guarded([&] {
        Connection &c = *handle->connection;
        // One read transaction covers both queries, so the two times describe the same state even
        // while another connection writes.
        ReadTransaction transaction(c);
        if (dataModified) {
            // Notes of class 1 count as data and the query further down takes all other classes.
            // max over no rows is NULL, which coalesce turns into 0, so a database without such
            // notes still gives a value to unpack.
            Statement s = c.Prepare("SELECT coalesce(max(modified), 0) FROM notes WHERE note_class=1");
            *dataModified = s.Step() ? Unpack(s.Int(0)) : TIMEDATE{};
        }
        if (nonDataModified) {
            Statement s = c.Prepare("SELECT coalesce(max(modified), 0) FROM notes WHERE note_class!=1");
            *nonDataModified = s.Step() ? Unpack(s.Int(0)) : TIMEDATE{};
        }
        return static_cast<STATUS>(NOERROR);
    });
    // The handle was already open when the times were read, so a failure there must remove it;
    // otherwise the caller would get an error and a handle nobody closes.
    if (status != NOERROR) {
        HandleTable::Instance().Remove(*db, HandleKind::Database);
        *db = NULLHANDLE;
    }
    return call.Result(status);
}

DOMINO_API STATUS NSFDbClose(DBHANDLE db) {
    Call call("NSFDbClose");
    DatabaseAccess access = AccessDatabase(call, db);
    if (access.status) {
        // Tells an injected refusal, where the handle itself was found, from a bad handle or a
        // failed Ready. Only the injected case is passed to FreeRefused.
        if (call.WasInjected())
            HandleTable::Instance().FreeRefused(db);
        return access.status;
    }
    // Drops the table's hold on the handle object. The local access still holds the connection
    // until this function returns, and notes opened through the handle may hold it longer.
    HandleTable::Instance().Remove(db, HandleKind::Database);
    return NOERROR;
}

DOMINO_API STATUS NSFDbCreate(const char *path, WORD, BOOL force) {
    Call call("NSFDbCreate");
    std::string_view text = CText(path, kPathArgumentLimit);
    if (STATUS status = call.Enter(text))
        return status;
    std::string full;
    if (STATUS status = ResolveDatabasePath(text, full))
        return call.Result(status);
    return call.Result(Guarded([&] {
        if (FileExists(full)) {
            if (!force)
                return static_cast<STATUS>(ERR_SI_FILE_EXISTS);
            // The rename in CreateDatabaseFile would replace only the main file, so the old log
            // and shared-memory files have to be removed here as well.
            RemoveDatabaseFiles(full);
        }
        CreateDatabaseFile(full, nullptr);
        return static_cast<STATUS>(NOERROR);
    }));
}

// Makes a new database from a template: copies the notes chosen by classMask plus the profile
// notes without a user, then rewrites the information buffer so that the copy names the template
// as its design source. The new file gets a random replica id, so it is no replica of the source.
DOMINO_API STATUS NSFDbCreateAndCopy(const char *src, const char *dst, WORD classMask, WORD, DWORD, DBHANDLE *db) {
    Call call("NSFDbCreateAndCopy");
    if (db)
        *db = NULLHANDLE;
    std::string_view srcText = CText(src, kPathArgumentLimit), dstText = CText(dst, kPathArgumentLimit);
    if (STATUS status = call.Enter(srcText, dstText))
        return status;
    std::string srcPath, dstPath;
    if (STATUS status = ResolveDatabasePath(srcText, srcPath))
        return call.Result(status);
    if (STATUS status = ResolveDatabasePath(dstText, dstPath))
        return call.Result(status);
    STATUS status = Guarded([&] {
        // This check has to come first, because the rename that finishes the new file would
        // overwrite an existing one without an error.
        if (FileExists(dstPath))
            return static_cast<STATUS>(ERR_SI_FILE_EXISTS);
        auto source = ConnectionPool::Instance().Acquire(srcPath);
        std::string info = ReadInfo(*source);
        std::string templateName = InfoField(info, INFOPARSE_CLASS);
        CreateDatabaseFile(dstPath, [&](Connection &target) {
            WriteTransaction transaction(target);
            std::vector<NOTEID> ids = source->NoteIds(classMask, false);
            std::vector<NOTEID> profiles = source->ProfileNoteIdsWithoutUser();
            ids.insert(ids.end(), profiles.begin(), profiles.end());
            for (NOTEID id : ids) {
                auto note = source->LoadNote(id);
                if (!note)
                    continue;
                // The target's icon note keeps its own id and UNID and takes over only items and
                // objects. Copying the note as usual would leave two icon notes, and FirstOfClass
                // finds just one. Profile notes are excluded and copied like the others.
                if (note->noteClass == NOTE_CLASS_ICON && !note->profile) {
                    // The new file has its own icon note: it takes the template's items.
                    auto iconId = target.FirstOfClass(NOTE_CLASS_ICON);
                    auto icon = iconId ? target.LoadNote(*iconId) : nullptr;
                    if (icon) {
                        icon->items = note->items;
                        icon->objects = note->objects;
                        target.StoreNote(*icon);
                        continue;
                    }
                }
                CopyNoteInto(target, *note);
            }
            // WriteInfo opens its own write transaction on the same connection, so this one is
            // finished first. It also has to run after the loop, which may have overwritten $TITLE
            // with the template's.
            transaction.Commit();
            // The source's template name moves to the design class field, where DesignRefresh
            // looks for it. "Tasks\nWork\nTasksTpl" becomes "Tasks\nWork\n\nTasksTpl": the copy
            // inherits from the template but is not a template itself. A source without a template
            // name leaves the design class empty.
            std::string copied =
                ModifyInfo(ModifyInfo(info, INFOPARSE_CLASS, ""), INFOPARSE_DESIGN_CLASS, templateName);
            WriteInfo(target, copied);
        });
        // The handle is optional; with a null db the file is created and left closed.
        if (db) {
            if (STATUS opened = OpenDatabase(dstPath, db))
                return opened;
        }
        return static_cast<STATUS>(NOERROR);
    });
    return call.Result(status);
}

DOMINO_API STATUS NSFDbReplicaInfoGet(DBHANDLE db, DBREPLICAINFO *info) {
    Call call("NSFDbReplicaInfoGet");
    DatabaseAccess access = AccessDatabase(call, db);
    if (access.status)
        return access.status;
    if (info == nullptr)
        return call.Result(ERR_SI_ARGUMENT);
    return call.Result(Guarded([&] {
        *info = DBREPLICAINFO{};
        // Only the replica id is filled in; the structure was cleared just before, so its other
        // fields read as zero.
        info->ID = access.connection->ReplicaId();
        return static_cast<STATUS>(NOERROR);
    }));
}

DOMINO_API STATUS NSFDbReplicaInfoSet(DBHANDLE db, DBREPLICAINFO *info) {
    Call call("NSFDbReplicaInfoSet");
    DatabaseAccess access = AccessDatabase(call, db);
    if (access.status)
        return access.status;
    if (info == nullptr)
        return call.Result(ERR_SI_ARGUMENT);
    return call.Result(Guarded([&] {
        // The id is stored as two DWORDs, Innards[0] first, 8 bytes in all. The other fields of
        // the caller's structure are ignored.
        std::string bytes;
        PutDword(bytes, info->ID.Innards[0]);
        PutDword(bytes, info->ID.Innards[1]);
        WriteTransaction transaction(*access.connection);
        access.connection->SetInfo("replica", bytes);
        transaction.Commit();
        return static_cast<STATUS>(NOERROR);
    }));
}

DOMINO_API STATUS NSFDbInfoGet(DBHANDLE db, char *info) {
    Call call("NSFDbInfoGet");
    // Empties the buffer before any check, so a call that fails on the handle or by injection
    // leaves no stale text in it.
    CopyOut({}, info, NSF_INFO_SIZE);
    DatabaseAccess access = AccessDatabase(call, db);
    if (access.status)
        return access.status;
    if (info == nullptr)
        return call.Result(ERR_SI_ARGUMENT);
    return call.Result(Guarded([&] {
        CopyOut(ReadInfo(*access.connection), info, NSF_INFO_SIZE);
        return static_cast<STATUS>(NOERROR);
    }));
}

DOMINO_API STATUS NSFDbInfoSet(DBHANDLE db, const char *info) {
    Call call("NSFDbInfoSet");
    DatabaseAccess access = AccessDatabase(call, db);
    if (access.status)
        return access.status;
    if (info == nullptr)
        return call.Result(ERR_SI_ARGUMENT);
    return call.Result(Guarded([&] {
        WriteInfo(*access.connection, CText(info, NSF_INFO_SIZE - 1));
        return static_cast<STATUS>(NOERROR);
    }));
}

DOMINO_API void NSFDbInfoParse(const char *info, WORD field, char *out, WORD len) {
    Call call("NSFDbInfoParse");
    // The function returns no status, so a refused call, a null buffer and a missing field all
    // show as an empty result.
    CopyOut({}, out, len);
    if (call.Enter() != NOERROR || info == nullptr)
        return;
    CopyOut(InfoField(CText(info, NSF_INFO_SIZE - 1), field), out, len);
}

DOMINO_API void NSFDbInfoModify(char *info, WORD field, const char *value) {
    Call call("NSFDbInfoModify");
    // Unlike NSFDbInfoParse, a refused call leaves the buffer as it was, since it is input as well
    // as output.
    if (call.Enter() != NOERROR || info == nullptr)
        return;
    // The result is built in a separate string because the fields are views into the caller's
    // buffer, which is overwritten only afterwards. That buffer must hold NSF_INFO_SIZE bytes,
    // whatever the length of its present text.
    std::string modified = ModifyInfo(CText(info, NSF_INFO_SIZE - 1), field, CText(value, NSF_INFO_SIZE));
    CopyOut(modified, info, NSF_INFO_SIZE);
}

DOMINO_API STATUS NSFDbGetMajMinVersion(DBHANDLE db, BUILDVERSION *version) {
    Call call("NSFDbGetMajMinVersion");
    DatabaseAccess access = AccessDatabase(call, db);
    if (access.status)
        return access.status;
    if (version == nullptr)
        return call.Result(ERR_SI_ARGUMENT);
    BuildVersion build;
    // A version set through Controls wins over the ini entry, and without either the defaults of
    // BuildVersion stand, 8.5.3. An ini text that does not parse also leaves the defaults.
    if (auto explicitVersion = Controls::Instance().ExplicitBuildVersion()) {
        build = *explicitVersion;
    } else if (auto ini = IniValue("StandIn_BuildVersion")) {
        if (auto parsed = ParseBuildVersion(*ini))
            build = *parsed;
    }
    *version = BUILDVERSION{};
    version->MajorVersion = build.major;
    version->MinorVersion = build.minor;
    version->MaintenanceVersion = build.maintenance;
    return NOERROR;
}

// Makes an id without storing anything in the database; the handle is only checked. The sequence
// starts at 0 and the sequence time is now.
DOMINO_API STATUS NSFDbGenerateOID(DBHANDLE db, ORIGINATORID *oid) {
    Call call("NSFDbGenerateOID");
    DatabaseAccess access = AccessDatabase(call, db);
    if (access.status)
        return access.status;
    if (oid == nullptr)
        return call.Result(ERR_SI_ARGUMENT);
    UNID unid = NewUnid();
    *oid = ORIGINATORID{};
    oid->File = unid.File;
    oid->Note = unid.Note;
    oid->Sequence = 0;
    oid->SequenceTime = Now();
    return NOERROR;
}

// Replaces the design of a database from the template whose template name equals the database's
// design class. It looks through the files of the server's data directory, takes the first match,
// deletes the old design notes and copies the template's. Folders are left alone on both sides.
DOMINO_API STATUS DesignRefresh(const char *server, DBHANDLE db, DWORD, void *, void *) {
    Call call("DesignRefresh");
    std::string_view serverText = CText(server, 255);
    DatabaseAccess access = AccessDatabase(call, db, serverText);
    if (access.status)
        return access.status;
    std::string directory;
    if (STATUS status = ServerDataDirectory(serverText, directory))
        return call.Result(status);
    return call.Result(Guarded([&]() -> STATUS {
        Connection &target = *access.connection;
        std::string designClass = InfoField(ReadInfo(target), INFOPARSE_DESIGN_CLASS);
        if (designClass.empty())
            return ERR_SI_NO_TEMPLATE;
        std::vector<std::string> templates, databases;
        if (DIR *dir = ::opendir(directory.c_str())) {
            while (dirent *entry = ::readdir(dir)) {
                std::string name = entry->d_name;
                // The length test keeps out a file named just ".ntf"; case is ignored, so
                // "Tasks.NTF" counts. A directory that cannot be opened leaves both lists empty
                // and ends in ERR_SI_NO_TEMPLATE.
                if (name.size() > 4 && AsciiEqualNoCase(name.substr(name.size() - 4), ".ntf"))
                    templates.push_back(name);
                if (name.size() > 4 && AsciiEqualNoCase(name.substr(name.size() - 4), ".nsf"))
                    databases.push_back(name);
            }
            ::closedir(dir);
        }
        // readdir promises no order, so sorting makes the choice repeatable when several files
        // match. Each list is sorted by itself and the .ntf files go first: "b.ntf" is tried
        // before "a.nsf".
        std::sort(templates.begin(), templates.end());
        std::sort(databases.begin(), databases.end());
        templates.insert(templates.end(), databases.begin(), databases.end());
        char self[PATH_MAX];
        // Both sides are resolved with realpath, so the target is recognised through symbolic
        // links too. Without the skip below, a database whose template name equals its own design
        // class could be chosen as its own source.
        std::string selfPath = realpath(target.Path().c_str(), self) ? self : target.Path();
        std::shared_ptr<Connection> source;
        for (const std::string &name : templates) {
            std::string path = directory + "/" + name;
            char resolved[PATH_MAX];
            if (realpath(path.c_str(), resolved) && selfPath == resolved)
                continue;
            try {
                auto candidate = ConnectionPool::Instance().Acquire(path);
                if (AsciiEqualNoCase(InfoField(ReadInfo(*candidate), INFOPARSE_CLASS), designClass)) {
                    source = candidate;
                    break;
                }
            } catch (const DbError &) {
                continue; // not a database of ours: not a template either
            }
        }
        if (!source)
            return ERR_SI_NO_TEMPLATE;
        // Deleting and copying share one transaction, so other connections do not see the database
        // stripped of its design in between.
        WriteTransaction transaction(target);
        for (NOTEID id : target.NoteIds(kRefreshClasses, false))
            if (target.DesignKind(id) != "folder")
                target.DeleteNote(id);
        for (NOTEID id : source->NoteIds(kRefreshClasses, false)) {
            if (source->DesignKind(id) == "folder")
                continue;
            if (auto note = source->LoadNote(id))
                CopyNoteInto(target, *note);
        }
        for (NOTEID id : source->ProfileNoteIdsWithoutUser()) {
            auto note = source->LoadNote(id);
            // A profile the target already has is kept, so a refresh adds missing ones but does
            // not overwrite settings stored there.
            if (!note || !note->profile || target.ProfileNoteId(note->profile->name, ""))
                continue;
            CopyNoteInto(target, *note);
        }
        transaction.Commit();
        return NOERROR;
    }));
}
