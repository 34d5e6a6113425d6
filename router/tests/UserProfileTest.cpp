// Tests of the user profile (switches, texts, lists, failures, refresh), the user cache and the per-user counters.
#include "router/UserProfile.h"

#include <gtest/gtest.h>

#include "domino/api.h"
#include "domino/standin.h"

#include "common/CurrentTime.h"
#include "common/NsfNote.h"

#include "RouterTestData.h"
#include "router/UserCache.h"
#include "router/UserCounters.h"

namespace {

using namespace router_test;

// Most tests store a profile document in RURizi.zor under a replica id of their own, give that id
// to a UserProfile or a UserCache, and compare what is loaded, often after changing the document.
// The documents are never deleted, so the fresh id is what keeps the tests apart. Injected
// failures and the clock belong to the whole process; TearDown resets both, even when an assertion
// has ended a test early, so that the next one does not inherit them.
class UserProfileTest : public ::testing::Test {
protected:
    void TearDown() override {
        NSTANDIN_ClearInjections();
        NSTANDIN_SetClock(0, 0);
    }
    // A replica id text that no other test uses.
    static std::string NewReplicaId() {
        // The first id is "0000ABCD00000001": two groups of eight digits, which with the
        // terminating zero fill the 17 characters. The letters matter to the cache test, which
        // changes the case of one of them.
        static unsigned counter = 0;
        char text[17];
        std::snprintf(text, sizeof text, "0000ABCD%08X", ++counter);
        return text;
    }
};

TEST_F(UserProfileTest, SwitchesAreOnOnlyForTheTextOne) {
    const struct {
        // The comparison is exact: neither surrounding blanks nor a leading zero is forgiven, and
        // any other text means off.
        std::string value;
        bool on;
    } rows[] = {{"1", true}, {"0", false}, {"yes", false}, {" 1", false}, {"1 ", false}, {"01", false}};
    for (const auto &row : rows) {
        // A new id per row, or the look-up could find the document of an earlier row.
        const std::string replicaId = NewReplicaId();
        AddUserProfile(
            {TextItem("REPLICAID", replicaId), TextItem("FilterSetting", row.value), TextItem("VirusScan", row.value)});
        UserProfile profile(900);
        profile.SetReplicaId(replicaId);
        profile.Load();
        EXPECT_EQ(profile.filterSetting, row.on) << row.value;
        EXPECT_EQ(profile.virusScan, row.on) << row.value;
        // The document has a FilterSetting item, and its presence is enough even where the value
        // means off.
        EXPECT_FALSE(profile.createdOnOpen);
    }
}

TEST_F(UserProfileTest, TextsListsAndTraceOfALoadedProfile) {
    const std::string replicaId = NewReplicaId();
    AddUserProfile({TextItem("REPLICAID", replicaId), TextItem("NAME", "Ann's mail"), TextItem("FULLNAME", ""),
                    TextItem("FilterSetting", "1"), ListItem("blacklist_email", {"Spammer@Evil.test", ""}),
                    ListItem("blacklist_domain", {"evil.test", "both.test"}), TextItem("whitelist_domain", "both.test"),
                    ListItem("whitelist_email", {"friend@evil.test", "friend@evil.test"})});
    UserProfile profile(900);
    profile.SetReplicaId(replicaId);
    profile.Load();
    EXPECT_EQ(profile.name, L"Ann's mail");
    // Reads the same as server, for which the document has no item at all.
    EXPECT_EQ(profile.fullName, L"Not set") << "an empty item counts as absent";
    EXPECT_EQ(profile.server, L"Not set");
    EXPECT_FALSE(profile.createdOnOpen);
    // Entries and looked-up texts are compared without regard to case; white lists win over black ones.
    const struct {
        std::wstring key;
        // The colours are 0 for black, 1 for white and 2 for neither. "both.test" is on both
        // domain lists and comes out white. The empty key is black because blacklist_email holds
        // an empty entry. " evil.test" matches nothing, since blanks are not trimmed.
        std::int32_t color;
    } rows[] = {{L"spammer@evil.test", 0}, {L"SPAMMER@EVIL.TEST", 0}, {L"evil.test", 0},
                {L"both.test", 1},         {L"friend@evil.test", 1},  {L"", 0},
                {L" evil.test", 2},        {L"other.test", 2}};
    for (const auto &row : rows)
        EXPECT_EQ(profile.GetColor(row.key), row.color) << row.key;
    // Seven entries share one table: "both.test" and the friend's address each occur twice, and
    // the empty entry counts, which leaves five.
    EXPECT_EQ(profile.senderLists.size(), 5u);
    EXPECT_EQ(profile.ToString(0), L"\nUserprofile:\nName(Ann's mail)\nFull name(Not set)\nReplicaId(" +
                                       std::wstring(replicaId.begin(), replicaId.end()) +
                                       L")\nServer(Not set)\nSPAMfilter(Yes)\nVirus-scan(No)\nProfile created on "
                                       L"open(No)");
    // A directory's name with a line break and a forged stamp stays on its line of the debug log.
    profile.fullName = L"Eve\r\n01-01-2020 00:00:00\t(1:1)\tforged\x1b[31m";
    const std::wstring text = profile.ToString(0);
    // The carriage return, line feed and escape character are written out as \x0D, \x0A and \x1B,
    // while the tabs stay as they are. The line break at the end of the expected text shows that
    // the name still ends where its line ends.
    EXPECT_NE(text.find(L"\nFull name(Eve\\x0D\\x0A01-01-2020 00:00:00\t(1:1)\tforged\\x1B[31m)\n"), std::wstring::npos)
        << text;
}

TEST_F(UserProfileTest, ACopyCarriesTheLoadedValuesButNeitherReplicaIdNorDocument) {
    const std::string replicaId = NewReplicaId();
    AddUserProfile({TextItem("REPLICAID", replicaId), TextItem("NAME", "Ann's mail"), TextItem("FULLNAME", "Ann Lee"),
                    TextItem("Server", "Mail1/Acme"), TextItem("FilterSetting", "1"), TextItem("VirusScan", "1"),
                    ListItem("blacklist_email", {"spammer@evil.test"})});
    UserProfile loaded(900);
    loaded.SetReplicaId(replicaId);
    loaded.Load();
    // Set by hand to a value that no real load would give, so the check below proves that it was
    // copied.
    loaded.lastLoad = 1234;
    // The different interval, 60, shows that the assignment replaces it with 900.
    UserProfile assigned(60);
    assigned.SetReplicaId(replicaId);
    assigned.OpenProfileDocument(replicaId); // an open document, which the assignment closes
    assigned = loaded;
    const UserProfile copied(loaded);
    // One loop holds the copy constructor and the assignment to the same rules, so a field added
    // to one and forgotten in the other shows up here.
    for (const UserProfile *copy : std::initializer_list<const UserProfile *>{&copied, &assigned}) {
        EXPECT_TRUE(copy->replicaId.empty());
        // An open document has one owner. Were the pointer copied, two profiles would refer to the
        // same one.
        EXPECT_EQ(copy->note, nullptr);
        EXPECT_EQ(copy->ToString(0), loaded.ToString(0));
        EXPECT_EQ(copy->refreshInterval, 900);
        EXPECT_EQ(copy->lastLoad, 1234);
        EXPECT_EQ(copy->senderLists, loaded.senderLists);
    }
}

TEST_F(UserProfileTest, KeepsTheReplicaIdItWasGiven) {
    const std::string replicaId = NewReplicaId();
    AddUserProfile({TextItem("REPLICAID", replicaId), TextItem("FilterSetting", "1")});
    UserProfile profile(900);
    std::string lookedUp = replicaId;
    profile.SetReplicaId(lookedUp);
    // The new text belongs to no document, so a profile that kept a reference to the caller's
    // string would fail to load here.
    lookedUp = NewReplicaId(); // the caller's text serves the next look-up
    profile.Load();
    EXPECT_TRUE(profile.filterSetting);
}

TEST_F(UserProfileTest, EachLoadStartsFromTheDocumentAlone) {
    const std::string replicaId = NewReplicaId();
    const NOTEID id = AddUserProfile({TextItem("REPLICAID", replicaId), TextItem("FilterSetting", "1"),
                                      TextItem("VirusScan", "1"), ListItem("blacklist_email", {"a@b.test"})});
    UserProfile profile(900);
    profile.SetReplicaId(replicaId);
    profile.Load();
    // These two make sure there is something to lose; without them the checks after the change
    // could pass on a profile that never loaded its values.
    ASSERT_TRUE(profile.virusScan);
    ASSERT_EQ(profile.GetColor(L"a@b.test"), 0);
    // Switching virus scanning off and un-blocking a sender take effect at the next load.
    ChangeNote(id, {ListItem("whitelist_email", {"c@d.test"})}, {"VirusScan", "blacklist_email"});
    profile.Load();
    EXPECT_FALSE(profile.virusScan);
    EXPECT_TRUE(profile.filterSetting);
    EXPECT_EQ(profile.GetColor(L"a@b.test"), 2);
    EXPECT_EQ(profile.GetColor(L"c@d.test"), 1);
    // With the FilterSetting item gone, the load still succeeds but reports the profile as created
    // on open.
    ChangeNote(id, {}, {"FilterSetting"});
    profile.Load();
    EXPECT_TRUE(profile.createdOnOpen);
}

TEST_F(UserProfileTest, FailedLoadsAreWrappedAndKeepTheLastGoodValues) {
    const std::string replicaId = NewReplicaId();
    const NOTEID id = AddUserProfile(
        {TextItem("REPLICAID", replicaId), TextItem("FilterSetting", "1"), ListItem("blacklist_email", {"a@b.test"})});
    UserProfile profile(900);
    // Gives the error text, or "(loaded)" on success, so that good and failed loads can be
    // compared in the same way.
    auto message = [&profile]() -> std::wstring {
        try {
            profile.Load();
        } catch (UserProfile::UserProfileError error) {
            return error.Message();
        }
        return L"(loaded)";
    };
    // Must come before SetReplicaId, as it checks a load without any id.
    EXPECT_EQ(message(), L"Could not load userprofile: ReplicaId must be set.");
    profile.SetReplicaId(replicaId);
    ASSERT_EQ(message(), L"(loaded)");

    ChangeNote(id, {NumberItem("FilterSetting", 1)});
    EXPECT_EQ(message(), L"Could not load userprofile: Invalid item-type \"FilterSetting\" : Item is not type Text.");
    // FilterSetting is valid again and now says off, but the list read after it is broken. That
    // the switch stays on below shows that values are taken over only once the whole document has
    // been read.
    ChangeNote(id, {TextItem("FilterSetting", "0"), NumberItem("blacklist_domain", 3)});
    EXPECT_EQ(message(), L"Could not load userprofile: Item \"blacklist_domain\" is not type TextList (or Text)");
    // Nothing of a failed load is taken over.
    EXPECT_TRUE(profile.filterSetting);
    EXPECT_EQ(profile.GetColor(L"a@b.test"), 0);

    // The id of no document. The error names it, so the message leads back to the mail file
    // concerned.
    const std::string unknown = NewReplicaId();
    profile.SetReplicaId(unknown);
    EXPECT_EQ(message(), L"Could not load userprofile: No user found for replicaId " +
                             std::wstring(unknown.begin(), unknown.end()));
    NSTANDIN_Inject("NSFDbOpen", "RURizi.zor", 0x0103, 0, 0);
    // Only the beginning is compared; the text after it is left open.
    EXPECT_EQ(message().rfind(L"Could not load userprofile: Could not find user. Could not open database: ", 0), 0u);
    // The first failure has to be withdrawn, because opening comes before searching and the search
    // would otherwise never be reached.
    NSTANDIN_ClearInjections();
    NSTANDIN_Inject("NSFSearch", "RURizi.zor", 0x0103, 0, 0);
    EXPECT_EQ(message().rfind(L"Could not load userprofile: Could not find user: Could not complete search: Search "
                              L"failed",
                              0),
              0u);
}

TEST_F(UserProfileTest, CacheKeepsOneProfilePerKeyAndReloadsItWhenStale) {
    const long long start = 1800000000;
    // With the clock set by hand, the age of a cached profile is exact and the test does not have
    // to wait.
    NSTANDIN_SetClock(1, start);
    const std::string replicaId = NewReplicaId();
    const NOTEID id = AddUserProfile({TextItem("REPLICAID", replicaId), TextItem("FilterSetting", "1")});
    UserCache cache(3600);
    EXPECT_EQ(cache.Describe(), L"Cache refresh-interval(3600), Cache maximum size(134217727), Current cache size(0)");
    cache.SetRefreshInterval(60);
    UserProfile *first = cache.Lookup(replicaId);
    ASSERT_TRUE(first->filterSetting);
    ChangeNote(id, {TextItem("FilterSetting", "0")});
    // The age is 59 seconds, one short of the interval, so the changed document must not be
    // noticed yet.
    NSTANDIN_SetClock(1, start + 59);
    EXPECT_EQ(cache.Lookup(replicaId), first);
    EXPECT_TRUE(first->filterSetting) << "not reloaded within the interval";
    // At 60 seconds the profile counts as stale, so the limit itself already causes a reload. The
    // pointer stays the same, which lets a caller go on using the one it got earlier.
    NSTANDIN_SetClock(1, start + 60);
    EXPECT_EQ(cache.Lookup(replicaId), first);
    EXPECT_FALSE(first->filterSetting) << "reloaded in place once the interval passed";
    EXPECT_EQ(cache.Size(), 1u);

    std::string lower = replicaId;
    // Position 4 is the "A" of "ABCD".
    lower[4] = 'a'; // keys differ by case: a key of its own, with no document
    EXPECT_THROW(cache.Lookup(lower), UserProfile::UserProfileError);
    EXPECT_EQ(cache.Size(), 1u) << "a profile whose first load failed is not kept";

    ChangeNote(id, {NumberItem("NAME", 5)});
    // The last good load was at start + 60, so the profile is 140 seconds old and has to be read
    // again. The number under NAME makes that reload fail.
    NSTANDIN_SetClock(1, start + 200);
    EXPECT_THROW(cache.Lookup(replicaId), UserProfile::UserProfileError);
    EXPECT_EQ(cache.Size(), 1u) << "a cached profile whose reload failed stays";
    EXPECT_EQ(cache.Describe(), L"Cache refresh-interval(60), Cache maximum size(134217727), Current cache size(1)");
    // Ends the life of the cached profiles, so first must not be used after this.
    cache.Clear();
    EXPECT_EQ(cache.Size(), 0u);
}

TEST_F(UserProfileTest, CountersAddOneAndSkipItemsThatHoldNoNumber) {
    MailFile scratch = CreateMailFile("counters");
    // An incoming note stands in for the profile note, since the counter functions only need a
    // note to work on. The items cover a whole number, a fraction, an empty text and a text that
    // is no number; stat_new is missing altogether.
    IncomingNote holder(scratch, {NumberItem("stat_incoming", 41), NumberItem("stat_spam", 2.5),
                                  TextItem("stat_language", ""), TextItem("stat_infected", "text")});
    NsfNote note(holder.Note());
    EXPECT_TRUE(IncrementIncomingCounter(note));
    EXPECT_TRUE(IncrementSpamCounter(note));
    EXPECT_TRUE(IncrementLanguageCounter(note));
    // A text that is not empty is refused and left as it is, so a foreign value is not
    // overwritten.
    EXPECT_FALSE(IncrementUserCounter(note, "stat_infected"));
    // A missing counter starts at 0, so two calls create it with 1 and raise it to 2.
    EXPECT_TRUE(IncrementUserCounter(note, "stat_new"));
    EXPECT_TRUE(IncrementUserCounter(note, "stat_new"));
    EXPECT_EQ(note.GetNumberItem("stat_incoming"), 42);
    EXPECT_EQ(note.GetNumberItem("stat_spam"), 3.5);
    EXPECT_EQ(note.GetNumberItem("stat_language"), 1) << "an empty item counts from 0";
    EXPECT_EQ(note.GetTextItem("stat_infected"), L"text");
    EXPECT_EQ(note.GetNumberItem("stat_new"), 2);
    // Makes the write fail after the old value has been read. The function must report this by
    // returning false, without throwing, and the stored 42 must remain.
    NSTANDIN_Inject("NSFItemSetNumber", nullptr, 0x0103, 0, 1);
    EXPECT_FALSE(IncrementIncomingCounter(note));
    EXPECT_EQ(note.GetNumberItem("stat_incoming"), 42);
}

} // namespace
