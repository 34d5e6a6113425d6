/* DeliveryJournal.h - the router's record of the mail.box notes whose delivery has begun and not yet ended.
 *
 * Begin appends the note's id as one line before the first copy of the note is stored; Finish forgets it once the
 * note has left mail.box or is marked DEAD. A router that starts after a crash reads what the earlier run recorded:
 * for those notes a copy may already sit in a mail file, so their delivery looks for it before it stores one. Only
 * one router writes the file. A record that cannot be written whole is taken back and reported, and the caller
 * stores nothing of that note until it can be written. Compact keeps the file as small as the notes under way. */
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <sys/types.h>

#include "domino/types.h"

namespace host {

class DeliveryJournal {
public:
    explicit DeliveryJournal(std::string path) : path_(std::move(path)) {}
    ~DeliveryJournal();
    DeliveryJournal(const DeliveryJournal &) = delete;
    DeliveryJournal &operator=(const DeliveryJournal &) = delete;

    // Reads the earlier run's records and opens the file for appending; false and the reason when it cannot.
    bool Open(std::string &error);
    // True for a note that an earlier run began, or that this run began and has not finished.
    bool Begun(NOTEID id) const;
    // Records the beginning of a note's delivery; false and the reason when the record could not be written.
    bool Begin(NOTEID id, std::string &error);
    void Finish(NOTEID id);
    // Forgets the earlier run's notes that are no longer in mail.box, and rewrites the file when it has grown
    // beyond what the notes under way need. Failures keep the file as it is.
    void Compact(const std::set<NOTEID> &inMailBox);

private:
    bool Rewrite();

    const std::string path_;
    int fd_ = -1;
    off_t size_ = 0;
    std::set<NOTEID> earlier_; // begun by an earlier run
    std::set<NOTEID> begun_;   // begun by this run, not finished
    mutable std::mutex mutex_;
};

} // namespace host
