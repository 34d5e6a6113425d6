// UserProfileSynchronisation - the user-synchronisation job: each user profile document's settings go onto the
// user's profile note and the profile note's counters back onto the document.
//
// Run searches every "rvProfile" document of RURizi.zor; for each one with a REPLICAID it opens the per-user profile
// note "rvProfile" of that key, copies the four counters onto the document and six settings onto the profile note,
// and stores both. The profile note is held under ProfileNoteLock from its opening to its store, as the mail-file
// hook holds it while it counts, so neither writer loses the other's changes. A document that fails (an item of it or
// of its profile note that the API could not read included) is recorded as one message and the search goes on; a
// profile-note lock that cannot be taken is one message of the run, and the documents are synchronised without it. A
// configuration database that cannot be used or searched is thrown as
// UserProfileSynchronisation::UserProfileSynchronisationError, and the results of the previous run stay. Callers run
// it only on the main server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domino/types.h"

#include "common/ErrorBase.h"
#include "common/ProfileNoteLock.h"

class NsfNote;

class UserProfileSynchronisation {
public:
    RV_ERROR_CLASS(UserProfileSynchronisationError);

    UserProfileSynchronisation() = default;

    // One run over every user profile document; replaces the results when the search completes.
    void Run();
    // "USERPROFILE-SYNCHRONISATION", the two counts and the messages (or "NO MESSAGES"), lines at the indent.
    std::wstring GetReport(std::int32_t indent) const;

    // Search callback: counts the document and synchronises it; records its failure; always answers 0.
    static STATUS OnMatch(void *parameter, SEARCH_MATCH *match, ITEM_TABLE *summary);
    // Synchronises one user profile document with its user's profile note. A profile-note lock that cannot be taken
    // adds its failure to the messages, once for the report's outage.
    static void SyncProfile(NOTEID noteId, ProfileNoteLockReport &lockReport, std::vector<std::wstring> &messages);
    // The counters from the profile note onto the document, then the settings from the document onto the note.
    static void SyncNotes(NsfNote &profileNote, NsfNote &document);
    static void CopyStatistics(NsfNote &source, NsfNote &target);
    static void CopySettings(NsfNote &source, NsfNote &target);

    const std::vector<std::wstring> &GetMessages() const { return messages_; }
    std::int32_t GetProfilesFound() const { return profilesFound_; }
    std::int32_t GetProfilesSynchronized() const { return profilesSynchronized_; }

private:
    std::vector<std::wstring> messages_;
    ProfileNoteLockReport lockReport_;
    std::int32_t profilesFound_ = 0;
    std::int32_t profilesSynchronized_ = 0;
};
