// UserProfile - the settings and sender lists of one mail-file user, read from the user profile document and
// refreshed when stale.
//
// Load finds the "rvProfile" document of RURizi.zor by the replica id of the user's mail file, reads the two switches,
// the four identity texts and the four sender lists into fresh values, and takes them over only when the whole load
// succeeded, so a switch or list entry removed from the document stops acting at the next load. List entries and
// looked-up senders are compared without regard to ASCII case. The document is closed at the end of every load.
// Every failure of a load is thrown as UserProfile::UserProfileError "Could not load userprofile: " + the cause; an
// item the API could not read is one ("Could not read item: " + NsfNote::ReadFailure), never taken for an absent item.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "domino/types.h"

#include "common/ErrorBase.h"

class NsfNote;

// What a copy of a profile carries: the settings, identity texts and lists a load takes over, the refresh interval
// and the time of the last good load. Listed once, so that a field added here is copied and loaded everywhere.
struct UserProfileValues {
    explicit UserProfileValues(std::int32_t interval) : refreshInterval(interval) {}

    bool virusScan = false;
    bool filterSetting = false;
    bool createdOnOpen = false;
    std::wstring replicaIdText;
    std::wstring name;
    std::wstring fullName;
    std::wstring server;
    std::int32_t refreshInterval;
    std::int64_t lastLoad = 0;
    std::map<std::wstring, std::int32_t> senderLists;
};

class UserProfile : public UserProfileValues {
public:
    RV_ERROR_CLASS(UserProfileError);

    explicit UserProfile(std::int32_t refreshInterval);
    // A copy carries the settings and lists; it has no replica id to load with and no open document.
    UserProfile(const UserProfile &other);
    UserProfile &operator=(const UserProfile &other);
    ~UserProfile();

    // The text is copied: the profile loads with it at each refresh, long after the caller's text has changed.
    void SetReplicaId(const std::string &text) { replicaId = text; }
    // Loads when refreshInterval seconds have passed since the start of the last good load; the first call loads.
    void RefreshIfStale();
    void Load();
    // Opens the user's profile document into note; the database is closed again before it returns.
    void OpenProfileDocument(const std::string &lookupReplicaId);
    // Adds or recolours each entry, lower-cased.
    void AddToList(const std::vector<std::wstring> &entries, std::int32_t color);
    // 0 Black or 1 White for a listed text (compared without regard to ASCII case), 2 None otherwise.
    std::int32_t GetColor(const std::wstring &key) const;
    std::wstring ToString(std::int32_t indent) const;

    std::string replicaId; // empty until set
    std::unique_ptr<NsfNote> note;

private:
    void CloseDocument() noexcept;

    NOTEHANDLE noteHandle_ = NULLHANDLE;
};
