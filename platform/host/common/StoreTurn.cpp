/* StoreTurn.cpp - the store gate that takes a note's turn at a mail file; see StoreTurn.h. */
#include "StoreTurn.h"

#include <utility>

namespace host {

StoreTurn::StoreTurn(MailFileTurns &turns, std::string file, NOTEID id, SetGate setGate)
    : turns_(turns), file_(std::move(file)), id_(id), setGate_(std::move(setGate)) {}

StoreTurn::~StoreTurn() {
    setGate_(NULLHANDLE, nullptr, nullptr);
    if (!turn_)
        turns_.Leave(file_, id_);
}

void StoreTurn::Guard(DBHANDLE db) {
    if (setGate_(db, &StoreTurn::Take, this) != NOERROR)
        Take(this); // the gate could not be set: the whole copy takes the turn, as a store would
}

// The router's copy and one a hook files are two stores of one note: the second finds the turn taken.
void StoreTurn::Take(void *context) {
    auto *self = static_cast<StoreTurn *>(context);
    if (!self->turn_)
        self->turn_.emplace(self->turns_, self->file_, self->id_);
}

} // namespace host
