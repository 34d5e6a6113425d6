// ProfileNoteLock - the lock that every writer of a per-user "rvProfile" profile note holds from opening the note
// to storing it, across processes (the hook in the router task and the user synchronisation of the scheduler).
//
// It is an exclusive advisory lock on the file "rvprofile.lock" in the product folder, waited for without a limit and
// released when the object ends. When the lock file cannot be made or locked, Held() is false and the caller goes on
// without it; nothing is thrown.
#pragma once

class ProfileNoteLock {
public:
    // Locks <data directory>/Ravelin/rvprofile.lock, creating the folder and the file when missing.
    ProfileNoteLock();
    ProfileNoteLock(const ProfileNoteLock &) = delete;
    ProfileNoteLock &operator=(const ProfileNoteLock &) = delete;
    ~ProfileNoteLock();

    bool Held() const { return file_ >= 0; }

private:
    int file_ = -1;
};
