/* StoreTurn.h - a note's turn at one mail file, taken at the note's first store into the file.
 *
 * The note-update hooks that run before a store (a user's statistics, the spam scan's verdict) work beside the other
 * workers; only the stores, the router's own copy and one a hook files, wait for every earlier note of the file.
 * Guard sets the calling thread's store gate on the mail file, so that its first store there waits for the turn;
 * when the gate cannot be set, Guard takes the turn at once, as a store would. Once the turn is taken, the admission
 * (when given) decides whether the note may store there now; a note refused stores nothing there in this try (the
 * store answers kRefused) and Refused says so. The turn is held until the object ends, which clears the thread's
 * gate and lets the file go, also when the note stored nothing there (a hook took it). Guard and the stores it gates
 * may wait; nothing else fails. */
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "domino/standin.h"
#include "domino/types.h"

#include "MailFileTurns.h"

namespace host {

class StoreTurn {
public:
    // Sets the calling thread's store gate on a database, or clears it (null database and gate); the stand-in's
    // NSTANDIN_SetStoreGate.
    using SetGate = std::function<STATUS(DBHANDLE db, NSTANDIN_STOREGATE gate, void *context)>;
    // Asked once the turn is taken: whether the note may store into the file now.
    using Admit = std::function<bool()>;
    // What a store that the admission refused answers.
    static constexpr STATUS kRefused = ERR_SI_DB_BUSY;

    StoreTurn(MailFileTurns &turns, std::string file, NOTEID id, Admit admit = {},
              SetGate setGate = NSTANDIN_SetStoreGate);
    ~StoreTurn();
    StoreTurn(const StoreTurn &) = delete;
    StoreTurn &operator=(const StoreTurn &) = delete;

    // Every store of this thread into the database file of db waits for the turn first. False when the gate could
    // not be set and the note may not store now.
    bool Guard(DBHANDLE db);
    // Whether the admission refused the note's store.
    bool Refused() const { return refused_; }

private:
    static STATUS Take(void *context);

    MailFileTurns &turns_;
    const std::string file_;
    const NOTEID id_;
    const Admit admit_;
    const SetGate setGate_;
    std::optional<MailFileTurns::Turn> turn_;
    bool admitted_ = false;
    bool refused_ = false;
};

} // namespace host
