// ProfileNoteLock - the lock that every writer of a per-user "rvProfile" profile note holds from opening the note
// to storing it, across processes (the hook in the router task and the user synchronisation of the scheduler).
//
// It is an exclusive advisory lock on the file "rvprofile.lock" in the product folder, waited for without a limit and
// released when the object ends. When the lock file cannot be made or locked, Held() is false, Failure() says why and
// the caller goes on without it; nothing is thrown. A writer reports the missing lock through ProfileNoteLockReport,
// which gives the failure once rather than for every note; Check is the diagnostics' look at the lock file, which
// makes neither the file nor its folder: a lock file made by another user would lock the server's writers out.
#pragma once

#include <string>

class ProfileNoteLock {
public:
    // Locks <data directory>/Ravelin/rvprofile.lock, creating the folder and the file when missing.
    ProfileNoteLock();
    ProfileNoteLock(const ProfileNoteLock &) = delete;
    ProfileNoteLock &operator=(const ProfileNoteLock &) = delete;
    ~ProfileNoteLock();

    bool Held() const { return file_ >= 0; }
    // Why the lock is not held, naming the lock file and the system's reason; empty when it is held.
    const std::wstring &Failure() const { return failure_; }

    // The path of the lock file under the data directory.
    static std::wstring Path(const std::wstring &dataDirectory);
    enum class CheckResult { Lockable, NotMadeYet, Failed };
    // Whether a writer could take the lock now, without waiting for it and without making or changing anything:
    // Lockable also while another writer holds it; NotMadeYet when the file (or its folder) does not exist, which
    // the first writer makes; Failed with a text that names the file, the step that failed (opening the existing
    // file for writing, or locking it without waiting) and the system's reason.
    static CheckResult Check(std::wstring &failure);

private:
    int file_ = -1;
    std::wstring failure_;
};

// Reports a writer's missing lock once per outage: the first lock that is not held gives its failure, the following
// ones nothing, until a lock is held again. Callers serialise their use of one report.
class ProfileNoteLockReport {
public:
    // The failure to log for this lock, or empty when there is nothing new to log.
    std::wstring Take(const ProfileNoteLock &lock);

private:
    bool reported_ = false;
};
