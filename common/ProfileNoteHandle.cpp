// ProfileNoteHandle - open, save and close one profile note.
#include "common/ProfileNoteHandle.h"

#include "domino/api.h"

#include "common/DominoApiTools.h"
#include "common/NsfDbConnection.h"

namespace {

// A name longer than the API's 16-bit count cannot be passed whole; such a call is refused before the API.
bool FitsWord(const std::string &text) {
    // The lengths go to the API as WORD: 65535 still fits, while 65536 would be cast to 0.
    return text.size() <= 0xFFFF;
}

} // namespace

ProfileNoteHandle::ProfileNoteHandle(NsfDbConnection &database, const std::string &profileName,
                                     const std::string *userName)
    : profileName_(profileName) {
    if (userName != nullptr)
        userName_ = *userName;
    const DBHANDLE databaseHandle = database.GetHandle();
    // Both names are checked here and do not change afterwards, so Update() can cast their sizes
    // without checking again.
    if (!FitsWord(profileName_) || (userName_ && !FitsWord(*userName_))) {
        lastStatus_ = ERR_SI_TOO_LONG;
    } else {
        NOTEHANDLE handle = NULLHANDLE;
        // A null user name with length 0 asks for the profile without user. TRUE requests a copy
        // of the note that may be modified, rather than the shared cached one.
        lastStatus_ = NSFProfileOpen(databaseHandle, profileName_.c_str(), static_cast<WORD>(profileName_.size()),
                                     userName_ ? userName_->c_str() : nullptr,
                                     userName_ ? static_cast<WORD>(userName_->size()) : 0, TRUE, &handle);
        handle_ = handle;
    }
    if (lastStatus_ != NOERROR) {
        throw ProfileNoteHandleError(L"Could not open profile: " + DominoApiTools::GetStatusText(lastStatus_));
    }
    // Set last: the destructor does not run for a constructor that throws, so only a note that was
    // really opened gets closed.
    open_ = true;
}

ProfileNoteHandle::~ProfileNoteHandle() noexcept {
    if (open_)
        NSFNoteClose(handle_); // Close() is the reporting path
}

void ProfileNoteHandle::Update() {
    // Must come before Close(), which leaves handle_ at its old value.
    lastStatus_ = NSFProfileUpdate(handle_, profileName_.c_str(), static_cast<WORD>(profileName_.size()),
                                   userName_ ? userName_->c_str() : nullptr,
                                   userName_ ? static_cast<WORD>(userName_->size()) : 0);
    if (lastStatus_ != NOERROR) {
        throw ProfileNoteHandleError(L"Could not update profile note" + DominoApiTools::GetStatusText(lastStatus_));
    }
}

void ProfileNoteHandle::Close() {
    if (!open_)
        return;
    // When closing fails, open_ stays true, so a further Close() or the destructor tries again.
    lastStatus_ = NSFNoteClose(handle_);
    if (lastStatus_ != NOERROR) {
        throw ProfileNoteHandleError(L"Could not close profile: " + DominoApiTools::GetStatusText(lastStatus_));
    }
    open_ = false;
}
