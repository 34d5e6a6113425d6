/* nrouter.cpp - the router of the server stand-in (nrouter.exe): delivers mail.box notes into mail files.
 *
 * Every StandIn_RouterPollMs it lists the mail.box documents not marked DEAD and hands each to one of
 * StandIn_RouterThreads workers, in ascending id order. A worker stores one copy per distinct mail file of the
 * recipients through NSFNoteUpdate, so the note-update hooks decide on each store; a hook's refusal counts as done.
 * Workers deliver into different mail files at once, but into one mail file in turn: a copy is stored only after
 * every earlier note for that file has stored its own, so each mail file gets its messages in the order they
 * arrived. A fully done note leaves mail.box; otherwise it is marked DEAD with its failure reasons and never
 * retried, so no recipient gets a message twice. Each outcome is one console line. */
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "domino/addin.h"
#include "domino/api.h"
#include "domino/standin.h"

#include "../common/Directory.h"
#include "../common/TaskProgram.h"

namespace {

using host::Ini;
using host::Log;
using host::StatusText;

std::string Hex(NOTEID id) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", id);
    return text;
}

// Statuses of the stand-in's own storage; any other refusal of a store comes from a hook.
bool StorageFailure(STATUS status) {
    const STATUS code = ERR(status);
    return code >= ERR_SI_NOT_INITIALISED && code <= ERR_SI_DISK_IO;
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

// The order in which notes store into each mail file: the order in which they were listed in mail.box, which is
// the order the workers take them in. A note waits only for notes taken before it, so the earliest note in progress
// never waits and every wait ends.
class MailFileTurns {
public:
    // Queues the note at the mail files of its recipients, behind every note entered there before.
    void Enter(NOTEID id, const std::set<std::string> &files) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string &file : files)
            waiting_[file].push_back(id);
        entered_[id] = files;
    }
    // The note is done with every file it was entered at: delivered, failed, or left for another try.
    void LeaveAll(NOTEID id) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entered_.find(id);
        if (it == entered_.end())
            return;
        for (const std::string &file : it->second)
            Remove(file, id);
        entered_.erase(it);
        turn_.notify_all();
    }

    // A note's turn at one mail file: from the moment every earlier note entered there has left it to the end of
    // the note's own store. A file the note was not entered at (its recipients were looked up differently since)
    // is its turn at once.
    class Turn {
    public:
        Turn(MailFileTurns &turns, const std::string &file, NOTEID id) : turns_(turns), file_(file), id_(id) {
            std::unique_lock<std::mutex> lock(turns_.mutex_);
            turns_.turn_.wait(lock, [&] {
                auto it = turns_.waiting_.find(file_);
                return it == turns_.waiting_.end() || it->second.front() == id_ ||
                       std::find(it->second.begin(), it->second.end(), id_) == it->second.end();
            });
        }
        ~Turn() {
            std::lock_guard<std::mutex> lock(turns_.mutex_);
            turns_.Remove(file_, id_);
            if (auto it = turns_.entered_.find(id_); it != turns_.entered_.end())
                it->second.erase(file_);
            turns_.turn_.notify_all();
        }
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;

    private:
        MailFileTurns &turns_;
        const std::string file_;
        const NOTEID id_;
    };

private:
    void Remove(const std::string &file, NOTEID id) {
        auto it = waiting_.find(file);
        if (it == waiting_.end())
            return;
        it->second.erase(std::remove(it->second.begin(), it->second.end(), id), it->second.end());
        if (it->second.empty())
            waiting_.erase(it);
    }

    std::mutex mutex_;
    std::condition_variable turn_;
    std::map<std::string, std::deque<NOTEID>> waiting_; // per mail file, the notes entered there, earliest first
    std::map<NOTEID, std::set<std::string>> entered_;   // per note, the files it has not left yet
};

// The mail file of one recipient; empty, with the reason, when there is none.
std::string MailFileOf(const char *address, std::string &reason) {
    host::Person person;
    bool found = false;
    if (const STATUS lookup = host::Directory::Find(address, person, found); lookup != NOERROR)
        reason = "directory look-up failed: " + StatusText(lookup);
    else if (!found)
        reason = "unknown user";
    else if (person.mailFile.empty())
        reason = "no mail file";
    else
        return host::Directory::MailFilePath(person);
    return {};
}

// The mail files the recipients of a mail.box note go to, found as Route finds them; none when the note cannot be
// read now.
std::set<std::string> MailFilesOf(DBHANDLE mailbox, NOTEID id) {
    std::set<std::string> files;
    NOTEHANDLE message = NULLHANDLE;
    if (NSFNoteOpen(mailbox, id, 0, &message) != NOERROR)
        return files;
    const WORD count = NSFItemGetTextListEntries(message, "Recipients");
    for (WORD i = 0; i < count; ++i) {
        char address[1024] = {0};
        NSFItemGetTextListEntry(message, "Recipients", i, address, sizeof address);
        std::string reason;
        if (std::string mailFile = MailFileOf(address, reason); !mailFile.empty())
            files.insert(std::move(mailFile));
    }
    NSFNoteClose(message);
    return files;
}

// The databases a worker keeps open between notes; a handle whose use failed is closed and opened afresh.
class Databases {
public:
    Databases() = default;
    Databases(const Databases &) = delete;
    Databases &operator=(const Databases &) = delete;
    ~Databases() {
        for (auto &[path, db] : open_)
            NSFDbClose(db);
    }
    STATUS Open(const std::string &path, DBHANDLE &db) {
        auto it = open_.find(path);
        if (it != open_.end()) {
            db = it->second;
            return NOERROR;
        }
        const STATUS status = NSFDbOpen(path.c_str(), &db);
        if (status == NOERROR && open_.size() < kMaxOpen)
            open_.emplace(path, db);
        else if (status == NOERROR)
            transient_.push_back(db);
        return status;
    }
    void Failed(const std::string &path) {
        auto it = open_.find(path);
        if (it != open_.end()) {
            NSFDbClose(it->second);
            open_.erase(it);
        }
    }
    // Handles beyond the kept number are closed after each note.
    void EndOfNote() {
        for (DBHANDLE db : transient_)
            NSFDbClose(db);
        transient_.clear();
    }

private:
    static constexpr size_t kMaxOpen = 32;
    std::map<std::string, DBHANDLE> open_;
    std::vector<DBHANDLE> transient_;
};

// One delivery of the message into one mail file; the status of the store (a hook's status included).
STATUS DeliverCopy(Databases &databases, NOTEHANDLE message, const std::string &mailFile) {
    DBHANDLE db = NULLHANDLE;
    STATUS status = databases.Open(mailFile, db);
    if (status != NOERROR)
        return status;
    NOTEHANDLE copy = NULLHANDLE;
    status = NSFNoteCreate(db, &copy);
    if (status == NOERROR) {
        CopyContext context{copy};
        status = NSFItemScan(message, CopyItem, &context);
        if (status == NOERROR) {
            TIMEDATE now;
            OSCurrentTIMEDATE(&now);
            status = NSFItemSetTime(copy, "DeliveredDate", &now);
        }
        if (status == NOERROR)
            status = NSFNoteUpdate(copy, 0);
        NSFNoteClose(copy);
    }
    if (status == ERR_SI_DB_IO || status == ERR_SI_INVALID_HANDLE)
        databases.Failed(mailFile);
    return status;
}

// Routes one note; answers true when it should be tried again at a later poll (it could not be read now).
bool Route(Databases &databases, MailFileTurns &turns, NOTEID id) {
    DBHANDLE mailbox = NULLHANDLE;
    if (const STATUS status = databases.Open("mail.box", mailbox); status != NOERROR) {
        Log("Router: cannot open mail.box: " + StatusText(status));
        return true;
    }
    NOTEHANDLE message = NULLHANDLE;
    if (const STATUS status = NSFNoteOpen(mailbox, id, 0, &message); status != NOERROR) {
        if (status == ERR_SI_NOTE_NOT_FOUND)
            return false;
        databases.Failed("mail.box");
        Log("Router: note " + Hex(id) + " cannot be opened: " + StatusText(status));
        return true;
    }
    char state[32] = {0};
    NSFItemGetText(message, "RoutingState", state, sizeof state);
    if (std::string(state) == "DEAD") {
        NSFNoteClose(message);
        return false;
    }
    std::vector<std::string> failures;
    std::map<std::string, STATUS> delivered; // mail file → status of its one copy
    const WORD count = NSFItemGetTextListEntries(message, "Recipients");
    for (WORD i = 0; i < count; ++i) {
        char address[1024] = {0};
        NSFItemGetTextListEntry(message, "Recipients", i, address, sizeof address);
        std::string reason;
        const std::string mailFile = MailFileOf(address, reason);
        std::string outcome;
        if (reason.empty()) {
            auto it = delivered.find(mailFile);
            if (it == delivered.end()) {
                const MailFileTurns::Turn turn(turns, mailFile, id);
                it = delivered.emplace(mailFile, DeliverCopy(databases, message, mailFile)).first;
            }
            const STATUS status = it->second;
            if (status == NOERROR)
                outcome = "delivered";
            else if (!StorageFailure(status))
                outcome = "refused by hook: " + StatusText(status);
            else
                reason = status == ERR_SI_FILE_NOT_FOUND ? "mail file missing" : StatusText(status);
        }
        if (!reason.empty()) {
            outcome = "failed: " + reason;
            failures.push_back(std::string(address) + ": " + reason);
        }
        Log("Router: note " + Hex(id) + " to " + address + " (" + (mailFile.empty() ? "-" : mailFile) +
            "): " + outcome);
    }
    STATUS status;
    if (failures.empty()) {
        NSFNoteClose(message);
        status = NSFNoteDelete(mailbox, id, 0);
    } else {
        status = NSFItemSetText(message, "RoutingState", "DEAD", 4);
        NSFItemDelete(message, "FailureReason", 13);
        for (const std::string &failure : failures)
            if (status == NOERROR)
                status = NSFItemAppendTextList(message, "FailureReason", failure.c_str(),
                                               static_cast<WORD>(std::min<size_t>(failure.size(), 1024)), TRUE);
        if (status == NOERROR)
            status = NSFNoteUpdate(message, 0);
        NSFNoteClose(message);
    }
    if (status != NOERROR) {
        databases.Failed("mail.box");
        Log("Router: note " + Hex(id) + " could not be finished in mail.box: " + StatusText(status));
    }
    return false; // never again in this run: a second pass could deliver a copy twice
}

STATUS CollectIds(void *param, SEARCH_MATCH *match, ITEM_TABLE *) {
    static_cast<std::vector<NOTEID> *>(param)->push_back(match->ID.NoteID);
    return NOERROR;
}

class WorkQueue {
public:
    // Whether the note is queued, in progress, or done and not to be retried.
    bool Known(NOTEID id) {
        std::lock_guard<std::mutex> lock(mutex_);
        return known_.count(id) != 0;
    }
    // Adds the ids not queued or in progress.
    void Offer(const std::vector<NOTEID> &ids) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (NOTEID id : ids)
            if (known_.insert(id).second)
                queue_.push_back(id);
        ready_.notify_all();
    }
    bool Take(NOTEID &id) {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty())
            return false;
        id = queue_.front();
        queue_.pop_front();
        return true;
    }
    // A note that is not to be retried stays known, so later polls do not offer it again.
    void Done(NOTEID id, bool retry) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (retry)
            known_.erase(id);
    }
    void Stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear(); // what is not begun stays in mail.box for the next start
        ready_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<NOTEID> queue_;
    std::set<NOTEID> known_;
    bool stopping_ = false;
};

} // namespace

int main(int argc, char **argv) {
    if (!host::StartTask("nrouter", argc, argv))
        return 1;
    const int pollMs = std::max(10, std::atoi(Ini("StandIn_RouterPollMs", "500").c_str()));
    const int threads = std::min(16, std::max(1, std::atoi(Ini("StandIn_RouterThreads", "2").c_str())));
    Log("Router: started with " + std::to_string(threads) + " workers");

    WorkQueue queue;
    MailFileTurns turns;
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([&queue, &turns] {
            Databases databases;
            NOTEID id = 0;
            while (queue.Take(id)) {
                const bool retry = Route(databases, turns, id);
                turns.LeaveAll(id);
                queue.Done(id, retry);
                databases.EndOfNote();
            }
        });

    while (!AddInShouldTerminate()) {
        DBHANDLE mailbox = NULLHANDLE;
        STATUS status = NSFDbOpen("mail.box", &mailbox);
        std::vector<NOTEID> ids;
        if (status == NOERROR) {
            status =
                NSFSearch(mailbox, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CollectIds, &ids, nullptr);
            // Each new note takes its turns at its mail files before a worker can take it, in the order the
            // workers take them: a note never waits at a mail file for one taken after it.
            std::vector<NOTEID> fresh;
            for (NOTEID id : ids) {
                if (queue.Known(id))
                    continue;
                turns.Enter(id, MailFilesOf(mailbox, id));
                fresh.push_back(id);
            }
            ids = std::move(fresh);
            NSFDbClose(mailbox);
        }
        if (status != NOERROR)
            Log("Router: cannot search mail.box: " + StatusText(status));
        queue.Offer(ids);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(pollMs);
        while (!AddInShouldTerminate() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    queue.Stop();
    for (std::thread &worker : workers)
        worker.join();
    Log("Router: stopped");
    NotesTerm();
    return 0;
}
