/* StoreTurn.cpp - the store gate that takes a note's turn at a mail file and asks for its admission; see
 * StoreTurn.h. */
#include "StoreTurn.h"

#include <utility>

namespace host {

StoreTurn::StoreTurn(MailFileTurns &turns, std::string file, NOTEID id, Admit admit, SetGate setGate)
    : turns_(turns), file_(std::move(file)), id_(id), admit_(std::move(admit)), setGate_(std::move(setGate)) {}

StoreTurn::~StoreTurn() {
    setGate_(NULLHANDLE, nullptr, nullptr);
    if (!turn_)
        turns_.Leave(file_, id_);
}

bool StoreTurn::Guard(DBHANDLE db) {
    if (setGate_(db, &StoreTurn::Take, this) != NOERROR)
        return Take(this) == NOERROR; // the gate could not be set: the whole copy takes the turn, as a store would
    return true;
}

// The router's copy and one a hook files are two stores of one note: the second finds the turn taken and the note
// admitted, or refused.
STATUS StoreTurn::Take(void *context) {
    auto *self = static_cast<StoreTurn *>(context);
    if (!self->turn_)
        self->turn_.emplace(self->turns_, self->file_, self->id_);
    if (!self->admitted_ && !self->refused_) {
        self->admitted_ = !self->admit_ || self->admit_();
        self->refused_ = !self->admitted_;
    }
    return self->refused_ ? kRefused : NOERROR;
}

} // namespace host
