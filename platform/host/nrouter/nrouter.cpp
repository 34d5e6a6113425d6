/* nrouter.cpp - the router of the server stand-in (nrouter.exe): delivers mail.box notes into mail files.
 *
 * Every StandIn_RouterPollMs it lists the mail.box documents, looks up the mail files of the notes it does not know
 * yet, lowest id first and a bounded batch at a time, and queues them for StandIn_RouterThreads workers (WorkQueue).
 * A worker stores one copy per distinct mail file of the recipients through NSFNoteUpdate, so the note-update hooks
 * decide on each store; a hook's refusal counts as done. Workers deliver into different mail files at once, but into
 * one mail file in turn: a note is taken only once every earlier note for its mail files has been, and a copy (the
 * router's, or one a hook files) is stored only after every note taken before it for that file has stored its own,
 * was taken by a hook or was put off, so each mail file gets its messages in the order they arrived. The hooks
 * themselves run beside the other workers'. The queue serves the mail files in turn and gives one of them at most half
 * the workers while others have mail, so a backlog for one file (a hold released, a restart) drains beside the newer
 * mail for the others. A fully done note leaves mail.box: a remover thread takes those gathered meanwhile out in one
 * commit. Each outcome is one console line.
 *
 * Every recipient gets the message exactly once, whatever ends the router: each copy carries the identity of its
 * mail.box note (its universal id, and the item $DeliveryOrigin that copies made by a hook keep), and the journal
 * names the notes whose delivery had begun. A note begun by an earlier run is delivered only where no copy of it is
 * found. A failure that may pass (a full or failing disk) keeps the note for another try after a delay that grows with
 * each try; a failure that stays (no such user or mail file, a damaged one) marks it DEAD with its reasons once every
 * other recipient is done. Only one router works on a data directory at a time.
 *
 * A store into a mail file that would wait (the file locked past a short wait, or its write-ahead log full while a
 * reader holds it) is put off, not waited for: the file is held (MailFileHolds), its notes stay in mail.box and wait,
 * the workers go on with notes for other mail files, and one note at a time tries the held file again after a
 * back-off. Once a try stores, the waiting notes go on in their order. The hold's start and end are a console line
 * each.
 *
 * A message is counted once by the hooks however often its store is put off: a note whose hooks ran at a mail file
 * and which must store there again keeps that file to one worker until it has (WorkQueue::Hooked), and the later
 * notes of the file wait behind it, so the only other messages counted there meanwhile are those that were under way
 * beside it, at most two per other worker; the hook's memory of the last messages it counted on a profile note
 * (48) outlasts that for the most workers there may be.
 *
 * Its numeric settings are read whole (a refused value gives the default and a line on the standard error). A router
 * that cannot take its lock, open its journal or open mail.box tells the server that waits for it why and ends with 1;
 * otherwise it says it is ready.
 *
 * This file holds the program's start, its settings, the routing of one note and its console lines; the mail files'
 * turns (MailFileTurns, StoreTurn), the queue of notes (WorkQueue) and the remover (MailboxRemover) are units of
 * their own beside the other shared pieces of the server stand-in. */
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "domino/addin.h"
#include "domino/api.h"
#include "domino/standin.h"

#include "../common/DeliveryJournal.h"
#include "../common/Directory.h"
#include "../common/MailFileHolds.h"
#include "../common/MailFileTurns.h"
#include "../common/MailboxRemover.h"
#include "../common/StoreTurn.h"
#include "../common/TaskProgram.h"
#include "../common/WorkQueue.h"

namespace {

using host::Ini;
using host::Log;
using host::MailFileHolds;
using host::MailFileTurns;
using host::StatusText;
using host::StoreTurn;
using Clock = std::chrono::steady_clock;

constexpr char kOriginItem[] = "$DeliveryOrigin";
constexpr int kLongestRetryFactor = 64; // the delay doubles with each try up to this many first delays
// A held mail file is tried again after the first retry delay, then after twice as long each time, up to this many
// first delays: a hold that ends is seen soon, and a try costs one note's store.
constexpr int kLongestHoldFactor = 8;
// How long a store waits for a mail file that another writer keeps locked before the file is held; a writer holds a
// file for well under a millisecond, a checkpoint for a few.
constexpr DWORD kShortStoreWaitMs = 500;
constexpr auto kReportInterval = std::chrono::minutes(1);
constexpr auto kLockWait = std::chrono::milliseconds(100);
// Delivered notes that one commit takes out of mail.box at most, so that the SMTP task's stores wait only briefly.
constexpr std::size_t kMostRemovedAtOnce = 256;
// New notes whose mail files are looked up before they are queued, and how long a poll looks up before it lists
// mail.box and the holds again: a reload with a long mail.box hands out its first notes at once.
constexpr std::size_t kLookUpBatch = 256;
constexpr auto kLookUpTime = std::chrono::milliseconds(250);
// The most workers; with this many, the messages counted at a mail file between two tries of one note's store (two
// per other worker, see above) stay within what the hook remembers.
constexpr long long kMostWorkers = 16;

std::string Hex(NOTEID id) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", id);
    return text;
}

// A fixed, one-way transform of a mail.box note's universal id into the universal id of its copies. Not the id itself:
// a message copied out of a mail file into mail.box keeps its id and must still reach that mail file.
std::uint64_t Mix(std::uint64_t value) {
    value += 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

void CopyUnid(const ORIGINATORID &origin, ORIGINATORID &copy) {
    const std::uint64_t file = Mix((std::uint64_t(origin.File.Innards[1]) << 32) | origin.File.Innards[0]);
    const std::uint64_t note = Mix(file ^ ((std::uint64_t(origin.Note.Innards[1]) << 32) | origin.Note.Innards[0]));
    copy.File.Innards[0] = static_cast<DWORD>(file);
    copy.File.Innards[1] = static_cast<DWORD>(file >> 32);
    copy.Note.Innards[0] = static_cast<DWORD>(note);
    copy.Note.Innards[1] = static_cast<DWORD>(note >> 32);
}

// The universal id of a note as 32 hexadecimal digits.
std::string UnidText(const ORIGINATORID &oid) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X", static_cast<unsigned>(oid.File.Innards[1]),
                  static_cast<unsigned>(oid.File.Innards[0]), static_cast<unsigned>(oid.Note.Innards[1]),
                  static_cast<unsigned>(oid.Note.Innards[0]));
    return text;
}

bool StorageStatus(STATUS status) {
    const STATUS code = ERR(status);
    return (code >= ERR_SI_NOT_INITIALISED && code <= ERR_SI_READ_ONLY) || code == ERR_SI_LOG_HELD;
}

// Failures of a store that would have waited for the mail file: it is held, not waited for.
bool WouldWait(STATUS status) {
    return ERR(status) == ERR_SI_DB_BUSY || ERR(status) == ERR_SI_LOG_HELD;
}

// Failures after which the same store may succeed later: space and the disk come back, a lock is released, memory
// is freed. Anything else about a mail file stays until an administrator acts.
bool Passing(STATUS status) {
    switch (ERR(status)) {
    case ERR_SI_DISK_FULL:
    case ERR_SI_DISK_IO:
    case ERR_SI_DB_IO:
    case ERR_SI_DB_BUSY:
    case ERR_SI_NO_MEMORY:
        return true;
    default:
        return false;
    }
}

struct CopyContext {
    NOTEHANDLE target;
    STATUS status = NOERROR;
};

STATUS CopyItem(WORD flags, const char *name, WORD nameLen, WORD type, const void *value, DWORD valueLen, void *ctx) {
    auto *copy = static_cast<CopyContext *>(ctx);
    copy->status = NSFItemAppend(copy->target, flags, name, nameLen, type, value, valueLen);
    return copy->status;
}

STATUS CollectIds(void *param, SEARCH_MATCH *match, ITEM_TABLE *) {
    static_cast<std::vector<NOTEID> *>(param)->push_back(match->ID.NoteID);
    return NOERROR;
}

// The mail file of one recipient; empty, with the reason, when there is none. lookup is the status of the directory
// look-up.
std::string MailFileOf(const char *address, std::string &reason, STATUS &lookup) {
    host::Person person;
    bool found = false;
    if (lookup = host::Directory::Find(address, person, found); lookup != NOERROR)
        reason = "directory look-up failed: " + StatusText(lookup);
    else if (!found)
        reason = "unknown user";
    else if (person.mailFile.empty())
        reason = "no mail file";
    else
        return host::Directory::MailFilePath(person);
    return {};
}

// Address → mail file (empty: there is none), as one poll's look-ups found them: a flood to a few users is looked up
// in the directory once per address and poll, and a changed Person is seen by the next poll.
using KnownAddresses = std::map<std::string, std::string>;

// The mail files the recipients of a mail.box note go to, found as Route finds them; none when the note cannot be
// read now.
std::set<std::string> MailFilesOf(DBHANDLE mailbox, NOTEID id, KnownAddresses &known) {
    std::set<std::string> files;
    NOTEHANDLE message = NULLHANDLE;
    if (NSFNoteOpen(mailbox, id, 0, &message) != NOERROR)
        return files;
    const WORD count = NSFItemGetTextListEntries(message, "Recipients");
    for (WORD i = 0; i < count; ++i) {
        char address[1024] = {0};
        NSFItemGetTextListEntry(message, "Recipients", i, address, sizeof address);
        std::string mailFile;
        if (auto it = known.find(address); it != known.end()) {
            mailFile = it->second;
        } else {
            std::string reason;
            STATUS lookup = NOERROR;
            mailFile = MailFileOf(address, reason, lookup);
            if (lookup == NOERROR) // a failed look-up is tried again with the next note
                known.emplace(address, mailFile);
        }
        if (!mailFile.empty())
            files.insert(std::move(mailFile));
    }
    NSFNoteClose(message);
    return files;
}

// mail.box as a worker keeps it open between notes; a handle whose use failed is closed and opened afresh.
class Mailbox {
public:
    Mailbox() = default;
    Mailbox(const Mailbox &) = delete;
    Mailbox &operator=(const Mailbox &) = delete;
    ~Mailbox() {
        if (db_ != NULLHANDLE)
            NSFDbClose(db_);
    }
    STATUS Open(DBHANDLE &db) {
        if (db_ == NULLHANDLE) {
            if (const STATUS status = NSFDbOpen("mail.box", &db_); status != NOERROR) {
                db_ = NULLHANDLE;
                return status;
            }
        }
        db = db_;
        return NOERROR;
    }
    void Failed(STATUS status) {
        if (!StorageStatus(status) || db_ == NULLHANDLE)
            return;
        NSFDbClose(db_);
        db_ = NULLHANDLE;
    }

private:
    DBHANDLE db_ = NULLHANDLE;
};

// The message of one mail.box note as its copies need it.
struct Message {
    NOTEID id;
    NOTEHANDLE note;
    ORIGINATORID oid;
    std::string origin; // the universal id as text, in $DeliveryOrigin of every copy
};

// Answers whether the mail file already holds a copy of the message, the router's own or one a hook filed.
STATUS HoldsCopy(DBHANDLE db, const Message &message, bool &found) {
    found = false;
    const std::string formula = std::string("SELECT ") + kOriginItem + "=\"" + message.origin + "\"";
    FORMULAHANDLE compiled = NULLHANDLE;
    STATUS error = NOERROR;
    WORD length = 0, line = 0, column = 0, offset = 0, size = 0;
    STATUS status = NSFFormulaCompile(nullptr, 0, formula.c_str(), static_cast<WORD>(formula.size()), &compiled,
                                      &length, &error, &line, &column, &offset, &size);
    if (status != NOERROR)
        return status;
    std::vector<NOTEID> ids;
    status = NSFSearch(db, compiled, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CollectIds, &ids, nullptr);
    OSMemFree(compiled);
    found = !ids.empty();
    return status;
}

// A hook that takes a copy with the refusal status has filed it (a copy of it sits in the mail file) or deleted it.
// A copy for a held mail file waits, as does one whose store came before an earlier note's for the file.
enum class Outcome { Delivered, AlreadyThere, FiledByHook, DeletedByHook, TakenByHook, Failed, Waits };

struct CopyResult {
    Outcome outcome;
    STATUS status = NOERROR;
    bool hooked = false; // the note-update hooks ran on the copy
};

// Whether the mail file is still owed the copy after this try: it waits, or failed for a time.
bool Owed(const CopyResult &result) {
    return result.outcome == Outcome::Waits ||
           (result.outcome == Outcome::Failed && (WouldWait(result.status) || Passing(result.status)));
}

// Closes a database handle at scope end, and ends the thread's short waits on it.
struct OpenDatabase {
    DBHANDLE db = NULLHANDLE;
    OpenDatabase() = default;
    OpenDatabase(const OpenDatabase &) = delete;
    OpenDatabase &operator=(const OpenDatabase &) = delete;
    ~OpenDatabase() {
        if (db != NULLHANDLE) {
            NSTANDIN_SetShortWait(NULLHANDLE, 0);
            NSFDbClose(db);
        }
    }
};

// Delivers the message into one mail file. With `lookFirst` (an earlier attempt may have stored it) it stores
// nothing when a copy is there already. A per-mail-file worker may call this on its own.
//
// The mail file is open for this copy only and closed before the file's turn passes on, so the pool hands its
// connection to the next worker that opens the file; kept by each worker, every store by one worker would leave the
// other's page cache stale.
CopyResult DeliverCopy(const Message &message, const std::string &mailFile, bool lookFirst, StoreTurn &turn) {
    OpenDatabase open;
    STATUS status = NSFDbOpen(mailFile.c_str(), &open.db);
    if (status != NOERROR)
        return {Outcome::Failed, status};
    const DBHANDLE db = open.db;
    // The stores into the file, the router's and a hook's, put off what they would wait for.
    NSTANDIN_SetShortWait(db, kShortStoreWaitMs);
    if (!turn.Guard(db))
        return {Outcome::Waits};
    if (lookFirst) {
        bool found = false;
        status = HoldsCopy(db, message, found);
        if (status != NOERROR)
            return {Outcome::Failed, status};
        if (found)
            return {Outcome::AlreadyThere};
    }
    NOTEHANDLE copy = NULLHANDLE;
    bool hooked = false;
    status = NSFNoteCreate(db, &copy);
    if (status == NOERROR) {
        // Every copy of one mail.box note has the same universal id: a mail file takes no second copy of it.
        ORIGINATORID oid{};
        NSFNoteGetInfo(copy, _NOTE_OID, &oid);
        CopyUnid(message.oid, oid);
        NSFNoteSetInfo(copy, _NOTE_OID, &oid);
        CopyContext context{copy};
        status = NSFItemScan(message.note, CopyItem, &context);
        if (status == NOERROR) {
            TIMEDATE now;
            OSCurrentTIMEDATE(&now);
            status = NSFItemSetTime(copy, "DeliveredDate", &now);
        }
        if (status == NOERROR)
            status = NSFItemSetText(copy, kOriginItem, message.origin.data(), static_cast<WORD>(message.origin.size()));
        if (status == NOERROR) {
            hooked = true;
            status = NSFNoteUpdate(copy, 0);
        }
        NSFNoteClose(copy);
    }
    if (status == NOERROR)
        return {Outcome::Delivered};
    if (turn.Refused())
        return {Outcome::Waits, NOERROR, hooked};
    if (status == ERR_SI_UNID_EXISTS)
        return {Outcome::AlreadyThere};
    if (StorageStatus(status))
        return {Outcome::Failed, status, hooked};
    // A filed copy keeps the message's origin, and only this worker delivers the message.
    bool filed = false;
    if (status == ERR_UPDATE_REFUSED && HoldsCopy(db, message, filed) == NOERROR)
        return {filed ? Outcome::FiledByHook : Outcome::DeletedByHook, status};
    return {Outcome::TakenByHook, status};
}

// What the router keeps about a note between its tries in this run.
struct Progress {
    int tries = 0;              // tries that ended in a passing failure
    std::string lastReason;     // of the last such failure
    std::set<std::string> done; // mail files that have their copy, or whose hook took it
};

// Said with a delivery that had to wait, so the log keeps why even when the failures could not be logged.
std::string AfterDeferrals(const Progress &progress) {
    if (progress.tries == 0)
        return "";
    return " after " + std::to_string(progress.tries) + " deferred tries (last: " + progress.lastReason + ")";
}

struct RouteResult {
    bool finished = true; // false: try again after `retryAfter`, or once woken when it waits
    std::chrono::milliseconds retryAfter{0};
    bool waits = false;   // a held mail file is still owed its copy
    bool leaving = false; // every copy is stored: the note is to leave mail.box, which ends it
    // The mail files still owed a copy, where the later notes wait for this one; none when the try reached no mail
    // file, and the note owes what it owed before.
    std::optional<host::WorkQueue::Files> owes;
};

class Router {
public:
    Router(host::DeliveryJournal &journal, MailFileTurns &turns, MailFileHolds &holds, host::WorkQueue &queue,
           std::chrono::milliseconds firstRetry)
        : journal_(journal), turns_(turns), holds_(holds), queue_(queue), firstRetry_(firstRetry) {}

    RouteResult Route(Mailbox &kept, NOTEID id);
    // The note has left mail.box, or is gone from it.
    void Finished(NOTEID id);
    // The note could not leave mail.box: said, and tried again later.
    RouteResult Unfinished(NOTEID id, STATUS status);

private:
    RouteResult Retry(Progress &progress, const std::string &reason);
    // Tells the holds how the note's copy for the file ended, with the console line of a hold that begins or ends.
    void Settle(const std::string &mailFile, NOTEID id, const CopyResult &result);
    RouteResult Unfinished(NOTEID id, Progress &progress, STATUS status);
    std::string RetryText(const Progress &progress) const;

    host::DeliveryJournal &journal_;
    MailFileTurns &turns_;
    MailFileHolds &holds_;
    host::WorkQueue &queue_;
    const std::chrono::milliseconds firstRetry_;
    std::mutex mutex_; // guards progress_; each note is routed by one worker at a time
    std::map<NOTEID, Progress> progress_;
};

std::chrono::milliseconds Delay(std::chrono::milliseconds first, int tries) {
    const int doublings = std::min(std::max(tries - 1, 0), 30);
    const long long factor = std::min<long long>(1LL << doublings, kLongestRetryFactor);
    return first * factor;
}

std::string Router::RetryText(const Progress &progress) const {
    const auto delay = Delay(firstRetry_, progress.tries + 1);
    char text[64];
    std::snprintf(text, sizeof text, "; next try in %.1f s", static_cast<double>(delay.count()) / 1000.0);
    return text;
}

RouteResult Router::Retry(Progress &progress, const std::string &reason) {
    ++progress.tries;
    progress.lastReason = reason;
    return {.finished = false, .retryAfter = Delay(firstRetry_, progress.tries), .owes = std::nullopt};
}

RouteResult Router::Unfinished(NOTEID id, STATUS status) {
    Progress *progress;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        progress = &progress_[id];
    }
    return Unfinished(id, *progress, status);
}

RouteResult Router::Unfinished(NOTEID id, Progress &progress, STATUS status) {
    // Every copy is stored; the next try finds them and only finishes the note.
    Log("Router: note " + Hex(id) + " could not be finished in mail.box: " + StatusText(status) + RetryText(progress));
    RouteResult result = Retry(progress, "it could not be finished in mail.box: " + StatusText(status));
    result.owes.emplace();
    return result;
}

void Router::Finished(NOTEID id) {
    journal_.Finish(id);
    holds_.Forget(id);
    std::lock_guard<std::mutex> lock(mutex_);
    progress_.erase(id);
}

// Tells the queue how a try of the note ended.
void EndTry(host::WorkQueue &queue, NOTEID id, const RouteResult &result) {
    if (result.finished)
        queue.Finished(id);
    else if (result.waits && result.owes)
        queue.Park(id, *result.owes);
    else if (result.waits)
        queue.Park(id);
    else if (result.owes)
        queue.Later(id, Clock::now() + result.retryAfter, *result.owes);
    else
        queue.Later(id, Clock::now() + result.retryAfter);
}

std::string Seconds(Clock::duration duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s",
                  static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) /
                      1000.0);
    return text;
}

void Router::Settle(const std::string &mailFile, NOTEID id, const CopyResult &result) {
    switch (result.outcome) {
    case Outcome::Delivered:
    case Outcome::FiledByHook:
        if (const auto ended = holds_.Stored(mailFile, id, Clock::now()))
            Log("Router: mail file " + mailFile + " is free again after " + Seconds(ended->lasted) + "; " +
                std::to_string(queue_.Waiting(mailFile)) + " notes held for it go on");
        return;
    case Outcome::Failed:
        if (WouldWait(result.status)) {
            if (holds_.Hold(mailFile, id, StatusText(result.status), Clock::now()))
                Log("Router: mail file " + mailFile + " is held: " + StatusText(result.status) +
                    "; its notes wait in mail.box while the router goes on with other mail files");
            return;
        }
        if (Passing(result.status))
            return; // tried again with the note, still owing the file what it owed
        holds_.Settled(mailFile, id);
        return;
    case Outcome::Waits:
        return;
    case Outcome::AlreadyThere:
    case Outcome::DeletedByHook:
    case Outcome::TakenByHook:
        holds_.Settled(mailFile, id);
        return;
    }
}

// Takes delivered notes out of mail.box in one commit; the remover's handle is opened afresh after a storage failure.
STATUS RemoveFromMailbox(Mailbox &mailbox, const std::vector<NOTEID> &batch) {
    std::vector<STATUS> statuses(batch.size(), NOERROR);
    DBHANDLE db = NULLHANDLE;
    STATUS status = mailbox.Open(db);
    if (status == NOERROR)
        status = NSTANDIN_DeleteNotes(db, batch.data(), static_cast<DWORD>(batch.size()), statuses.data());
    mailbox.Failed(status);
    return status;
}

RouteResult Router::Route(Mailbox &kept, NOTEID id) {
    Progress *progress;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        progress = &progress_[id]; // map nodes stay put; only this worker touches this note now
    }
    DBHANDLE mailbox = NULLHANDLE;
    if (const STATUS status = kept.Open(mailbox); status != NOERROR) {
        Log("Router: cannot open mail.box: " + StatusText(status) + RetryText(*progress));
        return Retry(*progress, "cannot open mail.box: " + StatusText(status));
    }
    Message message{id, NULLHANDLE, {}, {}};
    if (const STATUS status = NSFNoteOpen(mailbox, id, 0, &message.note); status != NOERROR) {
        if (status == ERR_SI_NOTE_NOT_FOUND) {
            Finished(id);
            return {};
        }
        kept.Failed(status);
        Log("Router: note " + Hex(id) + " cannot be opened: " + StatusText(status) + RetryText(*progress));
        return Retry(*progress, "the note cannot be opened: " + StatusText(status));
    }
    char state[32] = {0};
    NSFItemGetText(message.note, "RoutingState", state, sizeof state);
    if (std::string(state) == "DEAD") {
        NSFNoteClose(message.note);
        Finished(id);
        return {};
    }
    NSFNoteGetInfo(message.note, _NOTE_OID, &message.oid);
    message.origin = UnidText(message.oid);
    // Copies of a note that an earlier try began may be stored already; they are looked for first.
    const bool lookFirst = journal_.Begun(id);
    if (std::string error; !journal_.Begin(id, error)) {
        NSFNoteClose(message.note);
        Log("Router: note " + Hex(id) + " deferred: its delivery cannot be recorded: " + error + RetryText(*progress));
        return Retry(*progress, "its delivery cannot be recorded: " + error);
    }

    std::vector<std::string> failures;
    bool waits = false;                      // a held mail file is owed its copy
    std::string passing;                     // the reason of a failure that may pass
    std::map<std::string, CopyResult> tried; // mail file → the result of its one copy in this try
    const WORD count = NSFItemGetTextListEntries(message.note, "Recipients");
    for (WORD i = 0; i < count; ++i) {
        char address[1024] = {0};
        NSFItemGetTextListEntry(message.note, "Recipients", i, address, sizeof address);
        std::string reason;
        STATUS lookup = NOERROR;
        const std::string mailFile = MailFileOf(address, reason, lookup);
        bool passingReason = lookup != NOERROR && Passing(lookup);
        if (reason.empty() && progress->done.count(mailFile) != 0 && tried.count(mailFile) == 0)
            continue; // delivered by an earlier try of this run, which said so
        std::string outcome;
        if (reason.empty()) {
            auto it = tried.find(mailFile);
            if (it == tried.end()) {
                CopyResult result{Outcome::Waits};
                if (holds_.MayTry(mailFile, id, Clock::now())) {
                    StoreTurn turn(turns_, mailFile, id,
                                   [this, &mailFile, id] { return holds_.MayStore(mailFile, id, Clock::now()); });
                    result = DeliverCopy(message, mailFile, lookFirst, turn);
                    // Within the turn, so that the next note's admission at the file knows of a hold this began, and
                    // the queue gives out no other note of the file before this one is back for its store.
                    Settle(mailFile, id, result);
                    if (result.hooked && Owed(result))
                        queue_.Hooked(id, mailFile);
                }
                if (result.outcome == Outcome::Failed && WouldWait(result.status))
                    result = {Outcome::Waits};
                it = tried.emplace(mailFile, result).first;
            }
            const CopyResult &result = it->second;
            if (result.outcome == Outcome::Waits) {
                waits = true; // said once for the file when its hold begins and ends, not for each note
                continue;
            }
            switch (result.outcome) {
            case Outcome::Delivered:
                outcome = "delivered" + AfterDeferrals(*progress);
                break;
            case Outcome::AlreadyThere:
                outcome = "delivered already" + AfterDeferrals(*progress);
                break;
            case Outcome::FiledByHook:
                outcome = "filed by hook" + AfterDeferrals(*progress);
                break;
            case Outcome::DeletedByHook:
                outcome = "deleted by hook" + AfterDeferrals(*progress);
                break;
            case Outcome::TakenByHook:
                outcome = "refused by hook: " + StatusText(result.status) + AfterDeferrals(*progress);
                break;
            case Outcome::Failed:
                reason = result.status == ERR_SI_FILE_NOT_FOUND ? "mail file missing" : StatusText(result.status);
                passingReason = Passing(result.status);
                break;
            case Outcome::Waits:
                break;
            }
            if (result.outcome != Outcome::Failed)
                progress->done.insert(mailFile);
        }
        if (!reason.empty() && passingReason) {
            passing = reason;
            outcome = "deferred: " + reason + RetryText(*progress);
        } else if (!reason.empty()) {
            outcome = "failed: " + reason;
            failures.push_back(std::string(address) + ": " + reason);
        }
        Log("Router: note " + Hex(id) + " to " + address + " (" + (mailFile.empty() ? "-" : mailFile) +
            "): " + outcome);
    }
    host::WorkQueue::Files owes;
    for (const auto &[mailFile, result] : tried)
        if (Owed(result))
            owes.insert(mailFile);
    if (!passing.empty()) {
        NSFNoteClose(message.note);
        RouteResult result = Retry(*progress, passing);
        result.owes = std::move(owes);
        return result;
    }
    if (waits) {
        NSFNoteClose(message.note);
        return {.finished = false, .waits = true, .owes = std::move(owes)};
    }

    if (failures.empty()) {
        NSFNoteClose(message.note);
        return {.leaving = true, .owes = std::nullopt};
    }
    STATUS status = NSFItemSetText(message.note, "RoutingState", "DEAD", 4);
    NSFItemDelete(message.note, "FailureReason", 13);
    for (const std::string &failure : failures)
        if (status == NOERROR)
            status = NSFItemAppendTextList(message.note, "FailureReason", failure.c_str(),
                                           static_cast<WORD>(std::min<size_t>(failure.size(), 1024)), TRUE);
    if (status == NOERROR)
        status = NSFNoteUpdate(message.note, 0);
    NSFNoteClose(message.note);
    if (status == ERR_SI_NOTE_NOT_FOUND) {
        Finished(id);
        return {};
    }
    if (status != NOERROR) {
        kept.Failed(status);
        return Unfinished(id, *progress, status);
    }
    Finished(id);
    return {};
}

// A failure that repeats on every poll is reported once, then at most once a minute, and its end once.
class ThrottledReport {
public:
    void Failed(const std::string &text) {
        const auto now = Clock::now();
        if (text != last_ || now - reported_ >= kReportInterval) {
            Log(text);
            last_ = text;
            reported_ = now;
        }
    }
    void Succeeded(const std::string &text) {
        if (!last_.empty())
            Log(text);
        last_.clear();
    }

private:
    std::string last_;
    Clock::time_point reported_{};
};

// Holds the data directory's router lock: a router that starts while another still ends waits for it.
// The lock file's descriptor, locked; -1 and the reason when it cannot be locked or a stop came first.
int TakeRouterLock(const std::string &path, std::string &reason) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) {
        reason = "cannot open its lock file " + path + ": " + std::strerror(errno);
        return -1;
    }
    bool told = false;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK || AddInShouldTerminate()) {
            reason = AddInShouldTerminate() ? "stopped before it could start"
                                            : "cannot lock its lock file " + path + ": " + std::strerror(errno);
            ::close(fd);
            return -1;
        }
        if (!told)
            Log("Router: waiting for the router that still works on this data directory");
        told = true;
        std::this_thread::sleep_for(kLockWait);
    }
    return fd;
}

} // namespace

int main(int argc, char **argv) {
    constexpr long long kShortestWaitMs = 10;
    constexpr long long kLongestWaitMs = 3600000; // the bounds of the poll interval and the first retry delay
    host::StartReport start("nrouter");
    if (!host::StartTask(argc, argv, start))
        return host::kStartFailed;
    const auto pollMs = static_cast<int>(host::IniNumber(
        {.name = "StandIn_RouterPollMs", .lowest = kShortestWaitMs, .highest = kLongestWaitMs, .fallback = 500}));
    const auto threads = static_cast<int>(
        host::IniNumber({.name = "StandIn_RouterThreads", .lowest = 1, .highest = kMostWorkers, .fallback = 2}));
    const auto firstRetryMs = static_cast<int>(host::IniNumber(
        {.name = "StandIn_RouterRetryMs", .lowest = kShortestWaitMs, .highest = kLongestWaitMs, .fallback = 1000}));
    char dataDir[MAXPATH] = {0};
    OSGetDataDirectory(dataDir);
    const std::string standin = std::string(dataDir) + "/.standin";

    std::string reason;
    const int lock = TakeRouterLock(standin + "/router.lock", reason);
    if (lock < 0) {
        const bool stopped = AddInShouldTerminate();
        start.Failed(reason);
        NotesTerm();
        return stopped ? 0 : host::kStartFailed;
    }
    host::DeliveryJournal journal(standin + "/router.journal");
    if (std::string error; !journal.Open(error)) {
        NotesTerm();
        return start.Failed("cannot open its journal " + standin + "/router.journal: " + error);
    }
    // A mail.box that cannot be opened now would leave every message the listener takes undelivered.
    DBHANDLE mailbox = NULLHANDLE;
    if (const STATUS status = NSFDbOpen("mail.box", &mailbox); status != NOERROR) {
        const std::string cause = StatusText(status);
        NotesTerm();
        return start.Failed("cannot open mail.box: " + cause);
    }
    NSFDbClose(mailbox);
    Log("Router: started with " + std::to_string(threads) + " workers");
    start.Ready();

    MailFileTurns turns;
    // A note takes its turns at its mail files the moment a worker takes it: a note never waits at a mail file for
    // one taken after it, nor for one no worker has.
    host::WorkQueue queue(std::max(threads / 2, 1),
                          [&turns](NOTEID id, const host::WorkQueue::Files &files) { turns.Enter(id, files); });
    const std::chrono::milliseconds firstRetry(firstRetryMs);
    MailFileHolds holds(firstRetry, firstRetry * kLongestHoldFactor);
    Router router(journal, turns, holds, queue, firstRetry);
    host::MailboxRemover remover(kMostRemovedAtOnce);
    std::thread removing([&remover, &router, &queue] {
        Mailbox mailbox;
        remover.Run([&mailbox](const std::vector<NOTEID> &batch) { return RemoveFromMailbox(mailbox, batch); },
                    [&router, &queue](NOTEID id, STATUS status) {
                        if (status == NOERROR) { // removed, or gone already
                            router.Finished(id);
                            queue.Finished(id);
                        } else {
                            EndTry(queue, id, router.Unfinished(id, status));
                        }
                    });
    });
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([&queue, &turns, &router, &remover] {
            Mailbox mailbox;
            NOTEID id = 0;
            while (queue.Take(id)) {
                const RouteResult result = router.Route(mailbox, id);
                turns.LeaveAll(id);
                if (result.leaving) {
                    queue.Leaving(id);
                    remover.Remove(id);
                } else {
                    EndTry(queue, id, result);
                }
            }
        });

    ThrottledReport searchReport;
    while (!AddInShouldTerminate()) {
        DBHANDLE mailbox = NULLHANDLE;
        STATUS status = NSFDbOpen("mail.box", &mailbox);
        std::vector<NOTEID> ids;
        bool unknownLeft = false; // notes not looked up yet: the next poll comes at once
        if (status == NOERROR) {
            status =
                NSFSearch(mailbox, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CollectIds, &ids, nullptr);
            if (status == NOERROR) {
                queue.Wake(holds.Due(Clock::now()));
                // Lowest id first, each batch queued once looked up: no note is taken before an earlier one of its
                // mail file is known.
                const std::vector<NOTEID> fresh = queue.Fresh(ids, Clock::now());
                const auto until = Clock::now() + kLookUpTime;
                KnownAddresses known;
                std::size_t next = 0;
                while (next < fresh.size() && Clock::now() < until && !AddInShouldTerminate()) {
                    std::vector<host::WorkQueue::Offered> batch;
                    for (; next < fresh.size() && batch.size() < kLookUpBatch; ++next)
                        batch.push_back({fresh[next], MailFilesOf(mailbox, fresh[next], known)});
                    queue.Offer(batch);
                }
                unknownLeft = next < fresh.size();
            }
            NSFDbClose(mailbox);
        }
        if (status != NOERROR) {
            searchReport.Failed("Router: cannot search mail.box: " + StatusText(status));
        } else {
            searchReport.Succeeded("Router: mail.box can be searched again");
            const std::set<NOTEID> listed(ids.begin(), ids.end());
            journal.Compact(listed);
            holds.KeepListed(listed);
        }
        if (unknownLeft)
            continue;
        const auto end = Clock::now() + std::chrono::milliseconds(pollMs);
        while (!AddInShouldTerminate() && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    queue.Stop();
    for (std::thread &worker : workers)
        worker.join();
    remover.Stop();
    removing.join();
    Log("Router: stopped");
    ::close(lock);
    NotesTerm();
    return 0;
}
