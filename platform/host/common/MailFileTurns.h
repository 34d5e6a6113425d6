/* MailFileTurns.h - the order in which the router's workers store notes into each mail file.
 *
 * A note is entered at the mail files of its recipients before a worker can take it, in the order the workers take
 * notes (the order mail.box lists them). Its Turn at one file begins once every note entered there before it has
 * left the file, and ends with the Turn object; a file the note was not entered at is its turn at once. A note waits
 * only for notes entered before it, so the earliest note in progress never waits and every wait ends, provided each
 * note leaves its files (Leave, LeaveAll) once it is done with them. Only a Turn's constructor blocks; nothing fails.
 */
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "domino/types.h"

namespace host {

class MailFileTurns {
public:
    // Queues the note at the mail files of its recipients, behind every note entered there before.
    void Enter(NOTEID id, const std::set<std::string> &files);
    // The note is done with every file it was entered at: delivered, failed, or left for another try.
    void LeaveAll(NOTEID id);
    // The note is done with one file: the notes behind it there need not wait for it any longer.
    void Leave(const std::string &file, NOTEID id);

    // A note's turn at one mail file, from the moment every earlier note entered there has left it to the end of the
    // object, which leaves the file.
    class Turn {
    public:
        Turn(MailFileTurns &turns, std::string file, NOTEID id);
        ~Turn();
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;

    private:
        MailFileTurns &turns_;
        const std::string file_;
        const NOTEID id_;
    };

private:
    void Remove(const std::string &file, NOTEID id); // the caller holds mutex_

    std::mutex mutex_;
    std::condition_variable turn_;
    std::map<std::string, std::deque<NOTEID>> waiting_; // per mail file, the notes entered there, earliest first
    std::map<NOTEID, std::set<std::string>> entered_;   // per note, the files it has not left yet
};

} // namespace host
