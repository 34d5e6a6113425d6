// The items of the documents that several programs share in the configuration database: what the user import, an
// administrator and the hook's counters put on a user's profile document and note, the hook's profile reader and the
// user synchronisation find; what the event and installed-update writers store, the diagnostics tool's readers list.
// Each row runs the real writers and readers twice, once with the row's item and once with it deleted after its
// writer ran, so a reader that looks at another item than its writer's fails. The literal texts are pinned here once.
#include "common/ConfigurationDocumentItems.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domino/api.h"

#include "common/ConfigurationDatabase.h"
#include "common/CreateEvent.h"
#include "common/InstalledUpdateNote.h"
#include "common/JobTable.h"
#include "common/NsfDbConnection.h"
#include "common/NsfNote.h"
#include "common/ProfileNoteHandle.h"
#include "common/SenderColor.h"
#include "common/TextEncoding.h"

#include "import/NabImport.h"
#include "import/UserProfileSynchronisation.h"

#include "router/UserCounters.h"
#include "router/UserProfile.h"
#include "tests/support/BenchDirectory.h"
#include "tests/support/ProfileNotes.h"
#include "tests/support/TypedItems.h"
#include "tools/rvhealth/GetRvlEvents.h"
#include "tools/rvhealth/InstalledUpdates.h"

namespace {

constexpr std::int32_t kImportBatch = 50;
constexpr wchar_t kServer[] = L"Mail1/Acme";
constexpr DWORD kReplicaHigh = 0x00C0FFEE;
constexpr DWORD kReplica = 0x00000100;
constexpr char kEmptyMailFile[] = "empty.nsf";
constexpr std::int32_t kNoRefresh = 0;
constexpr NUMBER kInfected = 7;

// Deletes an item of a stored note and stores the note again.
void DeleteStoredItem(NOTEID id, const char *name) {
    NsfDbConnection database(kConfigurationDatabase);
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpen(database.GetHandle(), id, 0, &note) != NOERROR)
        throw std::runtime_error("NSFNoteOpen failed");
    const STATUS deleted = NSFItemDelete(note, name, static_cast<WORD>(std::char_traits<char>::length(name)));
    const STATUS updated = NSFNoteUpdate(note, 0);
    NSFNoteClose(note);
    if (deleted != NOERROR || updated != NOERROR)
        throw std::runtime_error(std::string("could not delete ") + name);
}

NUMBER NumberOn(const profile_test::StoredNote &note, const char *name) {
    const auto found = note.items.find(name);
    return found == note.items.end() || found->second.first != TYPE_NUMBER
               ? -1
               : test_support::NumberOf(found->second.second);
}

// The only document of a form; fails the test when there is not exactly one.
NOTEID OnlyDocument(const char *form) {
    const std::vector<NOTEID> ids = profile_test::DocumentsOfForm(kConfigurationDatabase, form);
    if (ids.size() != 1)
        throw std::runtime_error(std::string("not one document of form ") + form);
    return ids.front();
}

class ConfigurationDocumentItems : public profile_test::ProfileDatabaseTest {
protected:
    void Fresh() {
        ProfileDatabaseTest::SetUp();
        std::filesystem::remove_all(domino_test::DataDirectory() + "/mail");
        std::filesystem::create_directories(domino_test::DataDirectory() + "/mail");
        domino_test::CreateDatabase(kEmptyMailFile);
    }
};

// What the readers made of one user's profile after the whole road.
struct UserSeen {
    profile_test::StoredNote document;
    profile_test::StoredNote profileNote;
    std::optional<UserProfile> profile; // empty: the hook's reader found no profile document
    std::int32_t synchronised = 0;

    // The document's text of the item, found by the hook's reader under the field and copied onto the profile note.
    bool Identity(const char *item, std::wstring UserProfile::*field) const {
        const std::string stored = document.TextOf(item);
        return document.Has(item) && !stored.empty() && profile && (*profile).*field == NarrowToWide(stored) &&
               profileNote.TextOf(item) == stored;
    }
    // A switch set to "1" on the document, taken by the hook's reader and copied onto the profile note.
    bool Switch(const char *item, bool UserProfile::*field) const {
        return profile && (*profile).*field && profileNote.TextOf(item) == "1";
    }
};

// Where the row's writer puts the item.
enum class On { Document, ProfileNote };

TEST_F(ConfigurationDocumentItems, EachUserProfileItemIsWrittenAndReadUnderOneName) {
    const auto listed = [](const wchar_t *sender, std::int32_t color) {
        return
            [sender, color](const UserSeen &seen) { return seen.profile && seen.profile->GetColor(sender) == color; };
    };
    const auto counted = [](const char *item, NUMBER count) {
        return [item, count](const UserSeen &seen) { return NumberOn(seen.document, item) == count; };
    };
    struct Row {
        const char *literal; // the stored text, spelt once here
        const char *name;
        On on;
        // What the readers make of the item; empty: no program reads it back (it is for administrators' views).
        std::function<bool(const UserSeen &)> seen;
    } rows[] = {
        {"Form", kFormItem, On::Document, [](const UserSeen &seen) { return seen.profile && seen.synchronised == 1; }},
        {"REPLICAID", UserProfileItem::ReplicaId, On::Document,
         [](const UserSeen &seen) { return seen.Identity(UserProfileItem::ReplicaId, &UserProfile::replicaIdText); }},
        {"NAME", UserProfileItem::Name, On::Document,
         [](const UserSeen &seen) { return seen.Identity(UserProfileItem::Name, &UserProfile::name); }},
        {"FULLNAME", UserProfileItem::FullName, On::Document,
         [](const UserSeen &seen) { return seen.Identity(UserProfileItem::FullName, &UserProfile::fullName); }},
        {"Server", UserProfileItem::Server, On::Document,
         [](const UserSeen &seen) { return seen.Identity(UserProfileItem::Server, &UserProfile::server); }},
        {"Type", UserProfileItem::Type, On::Document, nullptr},
        {"FilePath", UserProfileItem::FilePath, On::Document, nullptr},
        {"Subject", UserProfileItem::Subject, On::Document, nullptr},
        {"FilterSetting", UserProfileItem::FilterSetting, On::Document,
         [](const UserSeen &seen) { return seen.Switch(UserProfileItem::FilterSetting, &UserProfile::filterSetting); }},
        {"VirusScan", UserProfileItem::VirusScan, On::Document,
         [](const UserSeen &seen) { return seen.Switch(UserProfileItem::VirusScan, &UserProfile::virusScan); }},
        {"blacklist_email", UserProfileItem::BlacklistEmail, On::Document, listed(L"ann@spam.test", kSenderBlack)},
        {"blacklist_domain", UserProfileItem::BlacklistDomain, On::Document, listed(L"spam.test", kSenderBlack)},
        {"whitelist_domain", UserProfileItem::WhitelistDomain, On::Document, listed(L"friends.test", kSenderWhite)},
        {"whitelist_email", UserProfileItem::WhitelistEmail, On::Document, listed(L"bob@friends.test", kSenderWhite)},
        {"stat_incoming", UserProfileItem::Incoming, On::ProfileNote, counted(UserProfileItem::Incoming, 1)},
        {"stat_spam", UserProfileItem::Spam, On::ProfileNote, counted(UserProfileItem::Spam, 1)},
        {"stat_language", UserProfileItem::Language, On::ProfileNote, counted(UserProfileItem::Language, 1)},
        {"stat_infected", UserProfileItem::Infected, On::ProfileNote, counted(UserProfileItem::Infected, kInfected)},
    };
    const std::vector<test_support::TypedItem> administrators = {
        test_support::TextItem(UserProfileItem::VirusScan, "1"),
        test_support::ListItem(UserProfileItem::BlacklistEmail, {"Ann@Spam.test"}),
        test_support::ListItem(UserProfileItem::BlacklistDomain, {"spam.test"}),
        test_support::ListItem(UserProfileItem::WhitelistDomain, {"friends.test"}),
        test_support::ListItem(UserProfileItem::WhitelistEmail, {"bob@friends.test"}),
    };
    // The whole road of one user, with the item deleted (when given) right after the writer that puts it on.
    const auto road = [&](const Row *without) {
        Fresh();
        benchdirectory::AddUsers(domino_test::DataDirectory(), kEmptyMailFile, 1, kReplicaHigh, kReplica);
        profile_test::StoreProfile(kConfigurationDatabase, "rvdefaultprofile", nullptr,
                                   {test_support::TextItem(UserProfileItem::FilterSetting, "1")});
        NAB::NabImport import(kImportBatch, kServer, false, false);
        import.Run();
        while (!import.IsDone())
            EXPECT_TRUE(import.Run());
        const NOTEID document = OnlyDocument(UserProfileItem::Form);
        const std::string replicaId = profile_test::ReadDocument(kConfigurationDatabase, document).TextOf("REPLICAID");
        {
            NsfDbConnection database(kConfigurationDatabase);
            NOTEHANDLE note = NULLHANDLE;
            if (NSFNoteOpen(database.GetHandle(), document, 0, &note) != NOERROR)
                throw std::runtime_error("NSFNoteOpen failed");
            for (const test_support::TypedItem &item : administrators)
                EXPECT_EQ(test_support::SetItem(note, item), NOERROR);
            EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
            NSFNoteClose(note);
        }
        if (without && without->on == On::Document)
            DeleteStoredItem(document, without->name);
        {
            // The hook's counting on the user's profile note, as it does for a message; no program counts infections.
            NsfDbConnection database(kConfigurationDatabase);
            ProfileNoteHandle profileNote(database, UserProfileItem::Form, &replicaId);
            NsfNote items(profileNote.GetHandle());
            EXPECT_TRUE(IncrementIncomingCounter(items));
            EXPECT_TRUE(IncrementSpamCounter(items));
            EXPECT_TRUE(IncrementLanguageCounter(items));
            items.SetNumberItem(UserProfileItem::Infected, kInfected);
            if (without && without->on == On::ProfileNote)
                items.DeleteItem(without->name);
            profileNote.Update();
            profileNote.Close();
        }
        UserSeen seen;
        UserProfile profile(kNoRefresh);
        profile.SetReplicaId(replicaId);
        try {
            profile.Load();
            seen.profile.emplace(profile);
        } catch (const UserProfile::UserProfileError &) {
            // seen.profile stays empty: the reader found no document
        }
        UserProfileSynchronisation synchronisation;
        synchronisation.Run();
        seen.synchronised = synchronisation.GetProfilesSynchronized();
        seen.document = profile_test::ReadDocument(kConfigurationDatabase, document);
        seen.profileNote = profile_test::ReadProfile(kConfigurationDatabase, UserProfileItem::Form, &replicaId);
        return seen;
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.literal);
        EXPECT_STREQ(row.name, row.literal);
        const UserSeen seen = road(nullptr);
        EXPECT_TRUE((row.on == On::Document ? seen.document : seen.profileNote).Has(row.literal));
        if (row.seen) {
            EXPECT_TRUE(row.seen(seen));
            EXPECT_FALSE(row.seen(road(&row)));
        }
    }
    EXPECT_STREQ(UserProfileItem::Form, "rvProfile");
}

TEST_F(ConfigurationDocumentItems, EachEventItemIsWrittenAndListedUnderOneName) {
    const std::wstring text = L"Import finished";
    struct Row {
        const char *literal;
        const char *name;
        std::function<bool(const std::vector<EventRecord> &)> seen;
    } rows[] = {
        {"Form", kFormItem, [](const std::vector<EventRecord> &events) { return events.size() == 1; }},
        {"category_text", EventItem::CategoryText,
         [](const std::vector<EventRecord> &events) {
             return events.size() == 1 && events[0].category_text == JobName(kJobNabImport);
         }},
        {"event", EventItem::Event,
         [&text](const std::vector<EventRecord> &events) { return events.size() == 1 && events[0].event == text; }},
        {"reported", EventItem::Reported,
         [](const std::vector<EventRecord> &events) { return events.size() == 1 && !events[0].reported.empty(); }},
        {"Subject", EventItem::Subject, nullptr},
        {"Server", EventItem::Server, nullptr},
        {"category", EventItem::Category, nullptr},
    };
    // The event written, the row's item deleted from it when given, then the listing.
    const auto listed = [this, &text](const Row *without) {
        Fresh();
        CreateEvent::Write(kServer, kJobNabImport, text);
        const NOTEID id = OnlyDocument(EventItem::Form);
        if (without)
            DeleteStoredItem(id, without->name);
        std::vector<EventRecord> events;
        GetRvlEvents::Search(events);
        return events;
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.literal);
        EXPECT_STREQ(row.name, row.literal);
        const std::vector<EventRecord> events = listed(nullptr);
        EXPECT_TRUE(profile_test::ReadDocument(kConfigurationDatabase, OnlyDocument(EventItem::Form)).Has(row.literal));
        if (row.seen) {
            EXPECT_TRUE(row.seen(events));
            EXPECT_FALSE(row.seen(listed(&row)));
        }
    }
    EXPECT_STREQ(EventItem::Form, "rvEvent");
}

TEST_F(ConfigurationDocumentItems, EachInstalledUpdateItemIsWrittenAndListedUnderOneName) {
    using Items = std::vector<InstalledUpdates::UpdateItem>;
    struct Row {
        const char *literal;
        const char *name;
        std::function<bool(const Items &)> seen;
    } rows[] = {
        {"Form", kFormItem, [](const Items &items) { return items.size() == 1; }},
        {"update_version", InstalledUpdateItem::Version,
         [](const Items &items) { return items.size() == 1 && items[0].update_version == L"2.4"; }},
        {"install_item", InstalledUpdateItem::Item,
         [](const Items &items) { return items.size() == 1 && items[0].install_item == L"engine"; }},
        {"installed_on_server", InstalledUpdateItem::Server,
         [](const Items &items) { return items.size() == 1 && items[0].installed_on_server == kServer; }},
        {"installed_date", InstalledUpdateItem::Date,
         [](const Items &items) { return items.size() == 1 && !items[0].installed_date.empty(); }},
        {"Subject", InstalledUpdateItem::Subject, nullptr},
    };
    // The note written, the row's item deleted from it when given, then the listing.
    const auto listed = [this](const Row *without) {
        Fresh();
        InstalledUpdateNote(L"engine", L"2.4", kServer).Write();
        const NOTEID id = OnlyDocument(InstalledUpdateItem::Form);
        if (without)
            DeleteStoredItem(id, without->name);
        InstalledUpdates updates;
        updates.Load();
        return updates.Items();
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.literal);
        EXPECT_STREQ(row.name, row.literal);
        const Items items = listed(nullptr);
        EXPECT_TRUE(profile_test::ReadDocument(kConfigurationDatabase, OnlyDocument(InstalledUpdateItem::Form))
                        .Has(row.literal));
        if (row.seen) {
            EXPECT_TRUE(row.seen(items));
            EXPECT_FALSE(row.seen(listed(&row)));
        }
    }
    EXPECT_STREQ(InstalledUpdateItem::Form, "rvinstallationupdatenote");
}

} // namespace
