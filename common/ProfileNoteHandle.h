// ProfileNoteHandle - owns one open profile note (a named note of a database, optionally per user).
//
// Opens the profile note through an open NsfDbConnection (the API creates it in memory when it does not exist yet).
// The handle keeps its own copies of the profile and user names, because Update() passes them to the API again.
// Update() and Close() throw ProfileNoteHandleError with the status text when the API refuses; the destructor closes
// a note that is still open, silently and without saving.
#pragma once

#include <optional>
#include <string>

#include "domino/types.h"

#include "common/ErrorBase.h"

class NsfDbConnection;

class ProfileNoteHandle {
public:
    RV_ERROR_CLASS(ProfileNoteHandleError);

    // userName may be null for a profile without user.
    ProfileNoteHandle(NsfDbConnection &database, const std::string &profileName, const std::string *userName);
    ProfileNoteHandle(const ProfileNoteHandle &) = delete;
    ProfileNoteHandle &operator=(const ProfileNoteHandle &) = delete;
    ~ProfileNoteHandle() noexcept;

    NOTEHANDLE GetHandle() const { return handle_; }
    void Update();
    // Closes the profile note; a second call does nothing.
    void Close();

private:
    NOTEHANDLE handle_ = NULLHANDLE;
    STATUS lastStatus_ = NOERROR;
    std::string profileName_;
    std::optional<std::string> userName_;
    bool open_ = false;
};
