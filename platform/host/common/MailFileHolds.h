/* MailFileHolds.h - the mail files the router holds back because a store into them would wait, and the notes that
 * owe each of them a copy.
 *
 * A store that would wait (the file locked past a short wait, or its write-ahead log full while a reader holds it)
 * begins the file's hold. While it lasts, one note at a time tries the file, the hold's probe: the earliest note that
 * owes the file a copy, once the hold's back-off has passed (Due names it); the back-off doubles with each refusal up
 * to its longest. Every other note that reaches the file owes it its copy and is put off until woken. A probe that
 * stores ends the hold, and the notes that owe the file are woken; a note then stores only when no earlier note still
 * owes the file (note ids grow with arrival), so each file keeps the order of arrival. Times are given by the caller;
 * every call may come from any thread; nothing blocks or fails. */
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "domino/types.h"

namespace host {

class MailFileHolds {
public:
    using Clock = std::chrono::steady_clock;

    // How a hold ended: what had held the file and how long it lasted.
    struct Ended {
        std::string cause;
        Clock::duration lasted;
    };

    MailFileHolds(Clock::duration firstBackOff, Clock::duration longestBackOff);

    // Whether the note may try the file now: the file is not held, or the note is (or becomes) its probe. False:
    // the note owes the file its copy and waits to be woken.
    bool MayTry(const std::string &file, NOTEID id, Clock::time_point now);
    // The same at the moment of the store, when every note before it in the file's turn is done there: also false
    // while an earlier note still owes the file its copy.
    bool MayStore(const std::string &file, NOTEID id, Clock::time_point now);
    // A store of the note into the file would have waited for cause: the file is held, or held again after its
    // probe. True when this begins the hold.
    bool Hold(const std::string &file, NOTEID id, const std::string &cause, Clock::time_point now);
    // The note stored into the file: it owes it nothing, and a hold of the file ends (answered).
    std::optional<Ended> Stored(const std::string &file, NOTEID id, Clock::time_point now);
    // The note owes the file nothing, without having stored there (its copy was there already, a hook took it, it
    // failed for good): a hold stays, and a probe of it may be tried at once.
    void Settled(const std::string &file, NOTEID id);
    // The note is done with every file: it left mail.box, or was marked DEAD, or is gone.
    void Forget(NOTEID id);
    // Forgets the notes that mail.box no longer lists (taken out by another program): no later note waits for them.
    void KeepListed(const std::set<NOTEID> &inMailBox);
    // The notes to wake now, each once: each held file's probe once its back-off has passed (again after a probe
    // that never came back for a longest back-off), and the notes owing a file that is no longer held.
    std::vector<NOTEID> Due(Clock::time_point now);

private:
    struct File {
        std::set<NOTEID> owing; // earliest first
        std::set<NOTEID> toWake;
        bool held = false;
        std::string cause;
        Clock::time_point since;
        Clock::time_point nextProbe;
        Clock::duration backOff{};
        NOTEID probe = 0; // 0: none out
        Clock::time_point probeSince;
    };

    // Each with mutex_ held.
    void Owe(const std::string &file, File &entry, NOTEID id);
    void ForgetLocked(NOTEID id);
    void Unowe(const std::string &file, File &entry, NOTEID id);
    void DropIfIdle(std::map<std::string, File>::iterator it);
    // MayTry of a held file.
    bool TryHeld(const std::string &file, File &entry, NOTEID id, Clock::time_point now);

    const Clock::duration firstBackOff_;
    const Clock::duration longestBackOff_;
    std::mutex mutex_; // guards files_ and owes_
    std::map<std::string, File> files_;
    std::map<NOTEID, std::set<std::string>> owes_; // per note, the files it owes a copy
};

} // namespace host
