// Tests of the hook library through its exports: start-up and its gates, the note-update road for the outcomes of a
// message (filed, deleted, delivered, left), the user's own lists, per-user counters (also from eight threads at
// once), failures of filing, an exception inside the road, the statistic events and termination.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "domino/api.h"
#include "domino/standin.h"

#include "common/Logger.h"
#include "common/NsfNote.h"
#include "common/ProfileNoteLock.h"
#include "common/SharedConfiguration.h"

#include "RouterTestData.h"
#include "router/HookContext.h"
#include "router/HookLibrary.h"
#include "router/RavelinStatistic.h"
#include "router/ScanResult.h"
#include "router/ServerStatistics.h"
#include "router/UserCache.h"
#include "router/UserProfile.h"
#include "tests/support/FaultTable.h"

namespace {

using namespace router_test;

// Status the road answers when it has filed or deleted the message itself and the server must not
// store the original. The tests compare it exactly, so it has to stay equal to what the hook
// library returns.
constexpr STATUS kRefused = 549;

// Adds the marks of a scanned message to its own copy of the list, so callers can pass
// temporaries. Without the marks the gate lets a note pass untouched, as the "not scanned" row
// shows, and the road is never tested.
std::vector<TypedItem> Scanned(std::vector<TypedItem> items) {
    items.push_back(TextItem("RavelinScanned", "Yes"));
    items.push_back(TextItem("RavelinProcessed", "Yes"));
    return items;
}

// Starts the hook before each test and ends it afterwards. The hook keeps its log, statistics and
// user cache in globals shared by the tests of a process, and the cache even outlives RavelinTerm,
// so tests work with mail files of their own names.
class HookTest : public ::testing::Test {
protected:
    void SetUp() override { Start({TextItem("SpamHandling", "M")}); }
    // Also runs after tests that called RavelinTerm themselves, which works because a repeated
    // call answers NOERROR and finds nothing to do. Injections and the fixed clock belong to the
    // process and would otherwise reach into the next test.
    void TearDown() override {
        RavelinTerm(&vector_);
        NSTANDIN_ClearInjections();
        NSTANDIN_SetClock(0, 0);
    }
    // Writes the configuration and runs the start-up as the router task; LogLevel "3" unless items say otherwise.
    void Start(std::vector<TypedItem> items, const std::wstring &program = L"nrouter.exe") {
        // The default goes to the front, so a level from the caller comes after it: {LogLevel "4"}
        // becomes {"3", "4"}. DebugLevelStartUpDescribesTheUserCache depends on the later item
        // winning.
        items.insert(items.begin(), TextItem("LogLevel", "3"));
        WriteConfiguration(items);
        vector_ = DBHOOKVEC{};
        vector_.Size = sizeof(DBHOOKVEC);
        // A failed ASSERT leaves only Start, not the test that called it; the test then goes on
        // with whatever vector_ holds.
        ASSERT_EQ(StartHook(&vector_, program), NOERROR);
    }
    // A mail file with a user profile document for it.
    MailFile User(const std::string &name, std::vector<TypedItem> profileItems) {
        // The replica id ties the two together: the road finds a user's profile document by the
        // replica id of the mail file a note arrives in. CreateMailFile alone therefore gives a
        // user unknown to the hook.
        MailFile mail = CreateMailFile(name);
        profileItems.push_back(TextItem("REPLICAID", mail.replicaId));
        AddUserProfile(profileItems);
        return mail;
    }
    // Hands a new note to the hook as the router does and stores it when the hook lets it through.
    STATUS Deliver(const MailFile &mail, const std::vector<TypedItem> &items) {
        // Note, flags and status are local to the call, so several threads can deliver at the same
        // time, as the eight-thread test does. The note id passed below is 0, the value of a new
        // note; tests of other ids call RavelinNoteUpdate directly.
        IncomingNote incoming(mail, items);
        WORD flags = 0;
        const STATUS status =
            vector_.NoteUpdate(&vector_, "Mail1/Acme", nullptr, incoming.Database(), 0, incoming.Note(), &flags);
        // The store depends on the hook's answer: after NOERROR the original is stored, after
        // kRefused only a copy the hook filed itself can be in the mail file.
        incoming.FinishStore(status);
        return status;
    }
    DBHOOKVEC vector_{};
};

// The first half looks at what the start in SetUp left behind; the second starts the hook again
// under another program name and expects no entries, no log and no statistics.
TEST_F(HookTest, StartUpHooksOnlyTheRouterProgram) {
    EXPECT_EQ(vector_.Term, &RavelinTerm);
    EXPECT_EQ(vector_.NoteUpdate, &RavelinNoteUpdate);
    EXPECT_EQ(vector_.NoteOpen, nullptr);
    EXPECT_EQ(vector_.DbAction, nullptr);
    EXPECT_EQ(HookUserCache.RefreshInterval(), 900);
    ASSERT_NE(HookStatistic, nullptr);
    const std::string log = ReadHookLogs();
    EXPECT_NE(log.find("NSF-hooking nrouter.exe"), std::string::npos);
    EXPECT_NE(log.find("Configuration: "), std::string::npos);

    // The whole name has to match, in any letter case. A missing extension, a trailing space, a
    // prefix or a path in front is enough to leave the process unhooked.
    const struct {
        std::wstring name;
        bool hooked;
    } rows[] = {{L"nrouter.exe", true}, {L"NROUTER.EXE", true},      {L"NRouter.Exe", true},
                {L"nrouter", false},    {L"nrouter.exe ", false},    {L"xnrouter.exe", false},
                {L"nsmtp.exe", false},  {L"/opt/nrouter.exe", false}};
    for (const auto &row : rows)
        EXPECT_EQ(IsHookedProcess(row.name), row.hooked);

    // Ends the hook of SetUp and drops its logs first; otherwise the empty log and the null
    // HookStatistic expected below would say nothing about the second start-up.
    RavelinTerm(&vector_);
    RemoveHookLogs();
    int marker = 0;
    DBHOOKVEC other{};
    other.Size = sizeof(DBHOOKVEC);
    // A real address, so the test can tell that start-up clears the entry points but leaves Size
    // and HostData as the host set them.
    other.HostData = &marker;
    other.Term = &RavelinTerm; // left over from an earlier call: start-up clears it
    ASSERT_EQ(StartHook(&other, L"nsmtp.exe"), NOERROR);
    EXPECT_EQ(other.Term, nullptr);
    EXPECT_EQ(other.NoteUpdate, nullptr);
    EXPECT_EQ(other.Size, sizeof(DBHOOKVEC));
    EXPECT_EQ(other.HostData, &marker);
    EXPECT_EQ(ReadHookLogs(), "") << "no log in another task";
    EXPECT_EQ(HookStatistic, nullptr);
}

TEST_F(HookTest, StartUpDoesNotHookWithoutConfigurationDatabase) {
    // SetUp has already started the hook with a configuration, so that one has to end before the
    // database is moved away.
    RavelinTerm(&vector_);
    const std::string path = DataDirectory() + "/RURizi.zor";
    std::filesystem::rename(path, path + ".away");
    DBHOOKVEC vector{};
    const STATUS status = StartHook(&vector, L"nrouter.exe");
    // Put back before the checks and before anything else needs the data directory, so later tests
    // find the database whatever this one reports.
    std::filesystem::rename(path + ".away", path);
    EXPECT_EQ(status, NOERROR);
    EXPECT_EQ(vector.NoteUpdate, nullptr);
    EXPECT_EQ(vector.Term, nullptr);
    // The entry called anyway does nothing.
    MailFile mail = CreateMailFile("noconfig");
    // Scanned spam in a new note is what the gate would let into the road, so the untouched items
    // come from the hook not being started. The export is called by name because the vector holds
    // no entry for it.
    IncomingNote incoming(mail, Scanned({TextItem("RavelinSPAM", "Yes")}));
    WORD flags = 0;
    EXPECT_EQ(RavelinNoteUpdate(&vector, "", nullptr, incoming.Database(), 0, incoming.Note(), &flags), NOERROR);
    EXPECT_TRUE(NsfNote(incoming.Note()).HasItem("RavelinSPAM"));
}

TEST_F(HookTest, StartUpDoesNotHookWhenTheLogCannotOpen) {
    // The log of SetUp is open at this point; it has to be closed so that the next start-up opens
    // one of its own.
    RavelinTerm(&vector_);
    // A folder in the place of the log file makes its opening fail.
    NSTANDIN_SetClock(1, 1800000000); // 2027-01-15 08:00:00, local time is UTC here
    // The log's name contains its start time to the second, so the name can only be blocked in
    // advance while the clock stands still. TearDown releases the clock.
    const std::string blocker = DataDirectory() + "/Ravelin/Ravelin-rvrouter-20270115080000.log";
    std::filesystem::create_directories(blocker);
    DBHOOKVEC vector{};
    const STATUS status = StartHook(&vector, L"nrouter.exe");
    std::filesystem::remove(blocker);
    EXPECT_EQ(status, NOERROR);
    EXPECT_EQ(vector.NoteUpdate, nullptr);
    EXPECT_EQ(vector.Term, nullptr);
    EXPECT_EQ(HookStatistic, nullptr);
}

TEST_F(HookTest, DebugLevelStartUpDescribesTheUserCache) {
    // Restarts with fresh logs, so the line searched for can only come from the start at level
    // "4".
    RavelinTerm(&vector_);
    RemoveHookLogs();
    Start({TextItem("LogLevel", "4")});
    EXPECT_NE(ReadHookLogs().find("User cache: Cache refresh-interval(900), Cache maximum size(134217727)"),
              std::string::npos);
}

TEST_F(HookTest, RoadDecidesByVerdictProfileAndConfiguration) {
    // SpamHandling "D" deletes only on the spam verdict with the user's own filter on. The rows
    // black_domain, global_filter and virus_only also run under "D", yet their messages are filed.
    // A whitelisted sender overrides the spam verdict (white_sender) but not an infection
    // (white_but_infected).
    enum Outcome { Delivered, Filed, Deleted };
    const struct {
        const char *name;
        const char *spamHandling;
        std::vector<TypedItem> profile;
        std::vector<TypedItem> message;
        Outcome outcome;
    } rows[] = {
        {.name = "spam_move",
         .spamHandling = "M",
         .profile = {TextItem("FilterSetting", "1")},
         .message = {TextItem("RavelinSPAM", "Yes")},
         .outcome = Filed},
        {.name = "spam_delete",
         .spamHandling = "D",
         .profile = {TextItem("FilterSetting", "1")},
         .message = {TextItem("RavelinSPAM", "Yes")},
         .outcome = Deleted},
        {.name = "clean",
         .spamHandling = "D",
         .profile = {TextItem("FilterSetting", "1")},
         .message = {NumberItem("RavelinSPAMProbabilty", 3)},
         .outcome = Delivered},
        {.name = "filter_off",
         .spamHandling = "D",
         .profile = {TextItem("FilterSetting", "0")},
         .message = {TextItem("RavelinSPAM", "Yes")},
         .outcome = Delivered},
        // Only the user's virus scan acts here, so the spam verdict may not delete the message.
        {.name = "virus_only",
         .spamHandling = "D",
         .profile = {TextItem("FilterSetting", "0"), TextItem("VirusScan", "1")},
         .message = {TextItem("RavelinSPAM", "Yes"), TextItem("RavelinFileInfection", "Yes")},
         .outcome = Filed},
        {.name = "white_sender",
         .spamHandling = "D",
         .profile = {TextItem("FilterSetting", "1"), ListItem("whitelist_email", {"Friend@Partner.test"})},
         .message = {TextItem("RavelinSPAM", "Yes"), TextItem("RavelinFrom", "friend@partner.TEST")},
         .outcome = Delivered},
        {.name = "black_domain",
         .spamHandling = "D",
         .profile = {TextItem("FilterSetting", "1"), TextItem("blacklist_domain", "evil.test")},
         .message = {TextItem("RavelinFrom", "someone@EVIL.test")},
         .outcome = Filed},
        {.name = "white_but_infected",
         .spamHandling = "M",
         .profile = {TextItem("FilterSetting", "1"), TextItem("VirusScan", "1"),
                     TextItem("whitelist_domain", "partner.test")},
         .message = {TextItem("RavelinFileInfection", "Yes"), TextItem("RavelinFrom", "friend@partner.test")},
         .outcome = Filed},
        {.name = "global_filter",
         .spamHandling = "D",
         .profile = {TextItem("FilterSetting", "1")},
         .message = {TextItem("RavelinCaughtInSenderfilter", "Yes")},
         .outcome = Filed},
    };
    // Each row ends and restarts the hook to bring its own SpamHandling into effect, and names its
    // own mail file, so neither a cached profile nor a stored message of an earlier row can
    // influence it.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        RavelinTerm(&vector_);
        Start({TextItem("SpamHandling", row.spamHandling)});
        const MailFile mail = User(row.name, row.profile);
        const STATUS status = Deliver(mail, Scanned(row.message));
        const MailContent content = ReadMailFile(mail);
        // The status alone cannot tell filed from deleted, since both answer kRefused; the content
        // of the mail file decides. Filed must leave exactly one document: two would mean the
        // original was stored beside the copy, none that the message was lost.
        switch (row.outcome) {
        case Delivered:
            EXPECT_EQ(status, NOERROR);
            ASSERT_EQ(content.documents.size(), 1u);
            EXPECT_TRUE(content.documents[0].folders.empty());
            break;
        case Filed:
            EXPECT_EQ(status, kRefused);
            ASSERT_EQ(content.documents.size(), 1u) << "the copy alone";
            ASSERT_EQ(content.folders.count("Ravelin"), 1u);
            // Compares the complete list of folders, so a copy placed in a second folder as well
            // would fail too.
            EXPECT_EQ(content.documents[0].folders, std::vector<unsigned>{content.folders.at("Ravelin")});
            break;
        case Deleted:
            EXPECT_EQ(status, kRefused);
            EXPECT_TRUE(content.documents.empty());
            break;
        }
        // Holds for delivered originals and filed copies alike: the verdict items are taken off,
        // while RavelinProcessed and the message's own items stay. After a deletion there is
        // nothing to go through.
        for (const StoredNote &note : content.documents) {
            EXPECT_FALSE(CarriesVerdictItems(note));
            EXPECT_EQ(note.items.count("RavelinProcessed"), 1u);
            EXPECT_EQ(note.items.count("Subject"), 1u);
        }
    }
    // Read once after all rows, because the logs of the earlier starts are still there. The lines
    // come from white_sender, spam_delete and black_domain and are compared word for word. The
    // first quotes the address as the message spells it, not as the list does; the second says 0
    // points because that message has no probability item.
    const std::string log = ReadHookLogs();
    EXPECT_NE(log.find("Message not touched. Email or domain(\"friend@partner.TEST\") whitelisted by user."),
              std::string::npos);
    EXPECT_NE(log.find("Message deleted because the the message is considered SPAM, and the probability 0 points."),
              std::string::npos);
    EXPECT_NE(log.find("Message moved to Ravelin-folder because the the email or domain(\"someone@EVIL.test\") is on "
                       "the users blacklist."),
              std::string::npos);
}

// The first message makes the folder, the second has to find it again. The folder count of 1 and
// the two different log lines together show that both ways were taken.
TEST_F(HookTest, SecondFilingUsesTheExistingFolder) {
    const MailFile mail = User("twice", {TextItem("FilterSetting", "1")});
    EXPECT_EQ(Deliver(mail, Scanned({TextItem("RavelinSPAM", "Yes")})), kRefused);
    EXPECT_EQ(Deliver(mail, Scanned({TextItem("RavelinSPAM", "Yes")})), kRefused);
    const MailContent content = ReadMailFile(mail);
    ASSERT_EQ(content.documents.size(), 2u);
    EXPECT_EQ(content.folders.size(), 1u);
    for (const StoredNote &note : content.documents)
        EXPECT_EQ(note.folders, std::vector<unsigned>{content.folders.at("Ravelin")});
    const std::string log = ReadHookLogs();
    EXPECT_NE(log.find("Ravelin folder created."), std::string::npos);
    EXPECT_NE(log.find("Ravelin folder exists."), std::string::npos);
}

TEST_F(HookTest, GateLetsOtherNotesPassUntouched) {
    const MailFile mail = User("gate", {TextItem("FilterSetting", "1")});
    // The first three rows stop at the gate with the verdict items still on the note. The "already
    // sorted" row gets further: its items are removed, which also shows that note id 0x80000000
    // counts as a new note just as 0 does.
    const struct {
        const char *name;
        NOTEID noteId;
        WORD flags;
        std::vector<TypedItem> items;
        bool itemsRemoved;
    } rows[] = {
        {.name = "existing note",
         .noteId = 1234,
         .flags = 0,
         .items = Scanned({TextItem("RavelinSPAM", "Yes")}),
         .itemsRemoved = false},
        {.name = "deleted flag",
         .noteId = 0,
         .flags = 0x8000,
         .items = Scanned({TextItem("RavelinSPAM", "Yes")}),
         .itemsRemoved = false},
        {.name = "not scanned",
         .noteId = 0,
         .flags = 0,
         .items = {TextItem("RavelinSPAM", "Yes")},
         .itemsRemoved = false},
        {.name = "already sorted",
         .noteId = 0x80000000u,
         .flags = 0,
         .items = Scanned({TextItem("RavelinSPAM", "Yes"), TextItem("RavelinSorted", "Yes")}),
         .itemsRemoved = true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        IncomingNote incoming(mail, row.items);
        WORD flags = row.flags;
        // Called directly because Deliver always passes note id 0 and no flags. Nothing is stored;
        // the checks look at the note in memory.
        EXPECT_EQ(RavelinNoteUpdate(&vector_, "", nullptr, incoming.Database(), row.noteId, incoming.Note(), &flags),
                  NOERROR);
        NsfNote note(incoming.Note());
        EXPECT_EQ(note.HasItem("RavelinSPAM"), !row.itemsRemoved);
        // Cleaning must spare RavelinProcessed. Where nothing is removed the check passes by
        // itself, since the "not scanned" note never had that item.
        EXPECT_TRUE(note.HasItem("RavelinProcessed") || !row.itemsRemoved);
    }
    EXPECT_TRUE(ReadUserCounters(mail.replicaId).empty()) << "no lookup, nothing counted";
}

TEST_F(HookTest, MessageForUnknownUserIsLeftButCounted) {
    const MailFile mail = CreateMailFile("nobody");
    {
        // Gives the mail file a title. The info buffer carries more than the title, so it is read,
        // changed in one field and written back whole. The title comes back below as the Subject
        // of the profile note that holds the counters.
        DBHANDLE database = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen(mail.path.c_str(), &database), NOERROR);
        char info[NSF_INFO_SIZE] = {};
        NSFDbInfoGet(database, info);
        NSFDbInfoModify(info, INFOPARSE_TITLE, "Nobody's mail");
        NSFDbInfoSet(database, info);
        NSFDbClose(database);
    }
    // With no profile there is no filter setting to act on, so even spam is delivered. Counting
    // does not need a profile and goes on under the replica id.
    EXPECT_EQ(Deliver(mail, Scanned({TextItem("RavelinSPAM", "Yes")})), NOERROR);
    const MailContent content = ReadMailFile(mail);
    ASSERT_EQ(content.documents.size(), 1u);
    EXPECT_EQ(content.documents[0].items.count("RavelinSPAM"), 1u) << "without a profile the items stay";
    const auto counters = ReadUserCounters(mail.replicaId);
    EXPECT_EQ(counters.at("stat_incoming"), 1);
    EXPECT_EQ(counters.at("stat_spam"), 1);
    EXPECT_EQ(ReadUserProfileNoteText(mail.replicaId, "Subject"), "Nobody's mail");
    const std::string log = ReadHookLogs();
    EXPECT_NE(log.find("Could not find user with replicaId: " + mail.replicaId), std::string::npos);
}

// Moves on by one character after each hit, so overlapping hits count: "aa" is found twice in
// "aaa". An empty part would give the length of the text plus one.
size_t Occurrences(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Holds a note update still in the middle of the road, starts the termination beside it and checks
// that RavelinTerm does not return until the update is through.
TEST_F(HookTest, TerminationWaitsForTheNoteUpdateInFlight) {
    const MailFile mail = User("inflight", {TextItem("FilterSetting", "1")});
    // Logs of earlier tests in this process may already contain the line, so only an increase
    // shows that this update has entered the road.
    const size_t before = Occurrences(ReadHookLogs(), "Incoming mail.");
    std::atomic<bool> termReturned{false};
    std::unique_lock<std::mutex> held(UserLookupMutex); // the update stops at the user look-up
    std::thread update([&] { Deliver(mail, Scanned({TextItem("RavelinSPAM", "Yes")})); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The termination may start only once the update is inside; started earlier, it could finish
    // first and leave nothing to wait for. The deadline keeps an update that never logs from
    // hanging the test here.
    while (Occurrences(ReadHookLogs(), "Incoming mail.") == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::thread term([&] {
        RavelinTerm(&vector_);
        termReturned = true;
    });
    // Time for a termination that does not wait to free the log and the statistics under the update.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Checked while the mutex is still held, so the update cannot have finished. On a slow machine
    // the pause may be too short to expose a termination that does not wait, but it cannot fail
    // one that does.
    EXPECT_FALSE(termReturned) << "termination returned while a note update was still running";
    // Has to come before the joins: the update waits for this mutex and the termination for the
    // update, so joining first would block forever.
    held.unlock();
    update.join();
    term.join();
    EXPECT_EQ(HookStatistic, nullptr);
}

// Recognition goes by the note's universal id, not by its content: the other messages go to the
// same user and each count, while the repeated one does not.
TEST_F(HookTest, AMessageHandedOverAgainIsCountedOnce) {
    const MailFile mail = User("again", {TextItem("FilterSetting", "0")});
    ORIGINATORID oid{};
    {
        // The router ends after the hook counted and before the store.
        IncomingNote first(mail, Scanned({TextItem("RavelinSPAM", "Yes")}));
        // Keeps the identity of the first note beyond its lifetime. The block ends without
        // FinishStore, so that note was counted but never stored.
        NSFNoteGetInfo(first.Note(), _NOTE_OID, &oid);
        WORD flags = 0;
        EXPECT_EQ(vector_.NoteUpdate(&vector_, "Mail1/Acme", nullptr, first.Database(), 0, first.Note(), &flags),
                  NOERROR);
    }
    // Other messages are counted meanwhile, more than a router has under way.
    constexpr int kOthers = 40;
    for (int i = 0; i < kOthers; ++i)
        Deliver(mail, Scanned({}));
    // The next router hands over the same message, with the same universal id.
    IncomingNote again(mail, Scanned({TextItem("RavelinSPAM", "Yes")}));
    // Has to happen before the hook sees the note; with an id of its own it would count as a new
    // message.
    NSFNoteSetInfo(again.Note(), _NOTE_OID, &oid);
    WORD flags = 0;
    const STATUS status =
        vector_.NoteUpdate(&vector_, "Mail1/Acme", nullptr, again.Database(), 0, again.Note(), &flags);
    again.FinishStore(status);
    EXPECT_EQ(status, NOERROR);
    const auto counters = ReadUserCounters(mail.replicaId);
    // 40 others and the first hand-over make 41. Counting the second hand-over as well would give
    // 42 here and 2 for spam. The mail file also holds 41 documents, but there the second
    // hand-over is the stored one.
    EXPECT_EQ(counters.at("stat_incoming"), kOthers + 1);
    EXPECT_EQ(counters.at("stat_spam"), 1);
    EXPECT_EQ(ReadMailFile(mail).documents.size(), static_cast<size_t>(kOthers + 1));
}

// A lock file that cannot be made (a folder holds its name) is logged once per outage, with its path and reason; the
// messages are still counted and delivered.
TEST_F(HookTest, AMissingProfileNoteLockIsLoggedOnceAndCountingGoesOn) {
    const MailFile mail = User("unlocked", {TextItem("FilterSetting", "0")});
    const std::string lockPath = DataDirectory() + "/Ravelin/rvprofile.lock";
    // Opening a folder as a file for writing fails with EISDIR, so the expected line contains the
    // system's text for that error.
    const std::string line = "Could not create the profile-note lock file " + lockPath + ": " + std::strerror(EISDIR) +
                             "; counting goes on without it.";
    auto lines = [&line] {
        const std::string logs = ReadHookLogs();
        std::size_t count = 0;
        for (std::size_t at = logs.find(line); at != std::string::npos; at = logs.find(line, at + 1))
            ++count;
        return count;
    };
    const std::size_t before = lines(); // the logs of an earlier run of this test in the same process
    // A lock file left by an earlier delivery would be in the way of the folder. Here and below,
    // remove takes either the file or the empty folder, and does nothing if neither exists.
    std::filesystem::remove(lockPath);
    std::filesystem::create_directories(lockPath);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Deliver(mail, Scanned({})), NOERROR);
    EXPECT_EQ(lines() - before, 1u);
    std::filesystem::remove(lockPath); // the lock works again: nothing is logged
    // This success is what ends the outage. Without it the last delivery would belong to the same
    // outage and stay silent.
    EXPECT_EQ(Deliver(mail, Scanned({})), NOERROR);
    EXPECT_EQ(lines() - before, 1u);
    std::filesystem::remove(lockPath); // the file the lock made; a new outage is logged again
    std::filesystem::create_directories(lockPath);
    EXPECT_EQ(Deliver(mail, Scanned({})), NOERROR);
    std::filesystem::remove(lockPath);
    EXPECT_EQ(lines() - before, 2u);
    // Three messages in the first outage, one with the lock working and one in the second outage:
    // 5, so none was lost for want of the lock.
    EXPECT_EQ(ReadUserCounters(mail.replicaId).at("stat_incoming"), 5);
    EXPECT_EQ(ReadMailFile(mail).documents.size(), 5u);
}

TEST_F(HookTest, PerUserCountersCountEveryMessageFromEightThreads) {
    const MailFile mail = User("busy", {TextItem("FilterSetting", "0")});
    const MailFile spamUser = User("busyspam", {TextItem("FilterSetting", "1")});
    // First a single message of each kind.
    Deliver(mail, Scanned({TextItem("RavelinSPAM", "Yes"), TextItem("RavelinMove", "Yes")}));
    // Together with its neighbours this gives 3 incoming, 1 spam and 1 language. A counter that
    // was never raised is missing rather than 0, hence count() for stat_infected.
    Deliver(mail, Scanned({TextItem("RavelinMove", "Yes")}));
    Deliver(mail, Scanned({}));
    auto counters = ReadUserCounters(mail.replicaId);
    EXPECT_EQ(counters.at("stat_incoming"), 3);
    EXPECT_EQ(counters.at("stat_spam"), 1) << "spam and language: spam only";
    EXPECT_EQ(counters.at("stat_language"), 1);
    EXPECT_EQ(counters.count("stat_infected"), 0u);

    constexpr int kThreads = 8;
    constexpr int kPerThread = 6;
    std::vector<std::thread> threads;
    // One slot per thread, written by that thread alone and added up after the joins, so no lock
    // is needed.
    std::vector<int> refused(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const bool spam = i % 2 == 0;
                const std::vector<TypedItem> items =
                    Scanned(spam ? std::vector<TypedItem>{TextItem("RavelinSPAM", "Yes")} : std::vector<TypedItem>{});
                if (Deliver(t % 2 == 0 ? mail : spamUser, items) == kRefused)
                    ++refused[t];
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    counters = ReadUserCounters(mail.replicaId);
    // Four of the eight threads serve each mail file: 4 * 6 = 24 messages, half of them spam (i =
    // 0, 2, 4), so 12. With the three single messages this user reaches 27 incoming and 13 spam.
    // An update lost between threads would show as a smaller number.
    EXPECT_EQ(counters.at("stat_incoming"), 3 + kThreads / 2 * kPerThread);
    EXPECT_EQ(counters.at("stat_spam"), 1 + kThreads / 2 * kPerThread / 2);
    const auto spamCounters = ReadUserCounters(spamUser.replicaId);
    EXPECT_EQ(spamCounters.at("stat_incoming"), kThreads / 2 * kPerThread);
    EXPECT_EQ(spamCounters.at("stat_spam"), kThreads / 2 * kPerThread / 2);
    int totalRefused = 0;
    for (int count : refused)
        totalRefused += count;
    // Only spamUser has the filter on, so its 12 spam messages are the only ones refused; the same
    // kind of message for the other user is delivered.
    EXPECT_EQ(totalRefused, kThreads / 2 * kPerThread / 2);
    const MailContent content = ReadMailFile(spamUser);
    // 12 clean originals and 12 filed copies: refused messages are still present, once each. The
    // sum of folders below shows that exactly the 12 copies were filed.
    ASSERT_EQ(content.documents.size(), static_cast<std::size_t>(kThreads / 2 * kPerThread));
    std::size_t filed = 0;
    for (const StoredNote &note : content.documents)
        filed += note.folders.size();
    EXPECT_EQ(filed, static_cast<std::size_t>(kThreads / 2 * kPerThread / 2));
}

// Makes one step of the filing fail per row. Whichever it is, the hook has to fall back to NOERROR
// so that the server stores the original, and a copy already made must not remain beside it, as
// could happen when FolderDocAdd fails.
TEST_F(HookTest, FailedFilingDeliversTheMessageOnce) {
    const struct {
        test_support::Fault fault;
        bool byMailFile; // the fault's filter is the user's mail file
        std::string line;
    } rows[] = {
        {{"NSFNoteCopy"}, false, "Could not sort mail. Could not make copy of note: "},
        {{"NSFDbGenerateOID"}, true, "Could not sort mail. Could not make copy of note: "},
        {{"IDCreateTable"}, false, "Could not sort mail. Could not create IDTable: "},
        {{"IDInsert"}, false, "Could not sort mail. Could not insert into ID-table: "},
        {{"FolderCreate"}, true, "Could not sort mail. Could not create folder: "},
        {{"FolderDocAdd"}, true, "Could not sort mail. Could not add note to folder: "},
    };
    int index = 0;
    test_support::RunFaultTable(
        rows,
        [&](const auto &row, const test_support::FaultSwitch &fault) {
            // A new name for each call gives an empty mail file and an uncached user, and lets a
            // fault limited to that name hit this row's file only.
            const std::string name = "failing" + std::to_string(index++);
            const MailFile mail = User(name, {TextItem("FilterSetting", "1")});
            // Armed after the mail file and profile are set up and cleared before the mail file is
            // read, so that only the delivery meets the fault.
            fault.Arm(row.byMailFile ? name.c_str() : nullptr);
            EXPECT_EQ(Deliver(mail, Scanned({TextItem("RavelinSPAM", "Yes")})), NOERROR);
            fault.Clear();
            const MailContent content = ReadMailFile(mail);
            ASSERT_EQ(content.documents.size(), 1u) << "the message is there once";
            EXPECT_TRUE(content.documents[0].folders.empty());
            EXPECT_FALSE(CarriesVerdictItems(content.documents[0]));
            EXPECT_NE(ReadHookLogs().find(row.line), std::string::npos);
        },
        0x0103);
}

TEST_F(HookTest, FolderThatCannotBeFoundDeliversTheMessageOnce) {
    const MailFile mail = User("lostfolder", {TextItem("FilterSetting", "1")});
    {
        // Makes the folder in advance, so that filing meets an existing one and the injected
        // failure hits the search for it.
        DBHANDLE database = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen(mail.path.c_str(), &database), NOERROR);
        NOTEID folder = 0;
        ASSERT_EQ(FolderCreate(database, NULLHANDLE, 0, NULLHANDLE, "Ravelin", 0xFFFF, 0, 0, &folder), NOERROR);
        NSFDbClose(database);
    }
    NSTANDIN_Inject("NIFFindDesignNoteExt", "lostfolder", ERR_SI_NOTE_NOT_FOUND, 0, 1);
    EXPECT_EQ(Deliver(mail, Scanned({TextItem("RavelinSPAM", "Yes")})), NOERROR);
    const MailContent content = ReadMailFile(mail);
    ASSERT_EQ(content.documents.size(), 1u);
    EXPECT_TRUE(content.documents[0].folders.empty());
    EXPECT_NE(ReadHookLogs().find("Could not sort mail. Could not find folder: "), std::string::npos);
}

// A list in RavelinFrom makes reading it as text throw inside the road. The export has to catch
// that, log it and answer NOERROR, because an exception must not escape into the router that
// called it.
TEST_F(HookTest, ExceptionInsideTheRoadIsLoggedAndTheMessageDelivered) {
    const MailFile mail = User("broken", {TextItem("FilterSetting", "1")});
    EXPECT_EQ(Deliver(mail, Scanned({TextItem("RavelinSPAM", "Yes"), ListItem("RavelinFrom", {"a@b", "c@d"})})),
              NOERROR);
    EXPECT_EQ(ReadMailFile(mail).documents.size(), 1u);
    EXPECT_NE(ReadHookLogs().find("RavelinNoteUpdate: Invalid item-type \"RavelinFrom\" : Item is not type Text."),
              std::string::npos);
}

TEST_F(HookTest, StatisticEventsFollowTheUserSwitchesAndStopAtAFailure) {
    const std::filesystem::path data = DataDirectory();
    // AddGlobalStatistics is called directly with a context built from local objects. The recorder
    // only collects the event kinds, so their order can be checked without touching the server's
    // statistics.
    Logger logger(data.wstring(), L"stattest-", L".log", L"test", L"%H", 2, false);
    SharedConfiguration configuration;
    UserCache cache(60);
    std::mutex mutex;
    std::vector<std::int32_t> kinds;
    ProfileNoteLockReport lockReport;
    HookContext context{configuration, logger,     cache,
                        mutex,         lockReport, [&kinds](std::int32_t kind) { kinds.push_back(kind); }};
    MailFile scratch = CreateMailFile("events");
    IncomingNote incoming(scratch, {});
    NsfNote note(incoming.Note());
    ScanResult result(note);
    // The note carries no items; the verdicts are set by hand to get a combination of all of them
    // at once.
    result.scanned = result.spam = result.caughtInSenderFilter = result.languageMove = true;
    UserProfile profile(60);
    profile.filterSetting = true;
    AddGlobalStatistics(result, profile, context);
    EXPECT_EQ(kinds, (std::vector<std::int32_t>{1, 0, 5, 8, 7}));
    kinds.clear();
    // The same three verdicts now give other kinds: 5, 8 and 7 disappear with the user's filter
    // off. The infection set below adds an event of its own, which makes six in total.
    profile.filterSetting = false;
    result.infected = true;
    AddGlobalStatistics(result, profile, context);
    EXPECT_EQ(kinds, (std::vector<std::int32_t>{1, 0, 2, 9, 4, 3}));
    kinds.clear();
    // An unscanned message yields the first event alone, although its verdict flags are still set.
    result.scanned = false;
    AddGlobalStatistics(result, profile, context);
    EXPECT_EQ(kinds, std::vector<std::int32_t>{1});

    kinds.clear();
    result.scanned = true;
    // The recorder notes the kind before it throws, so the failing event 0 is still in the list.
    // The exception must not come out of AddGlobalStatistics, and the four events that would
    // follow (2, 9, 4, 3) are dropped.
    context.recordStatistic = [&kinds](std::int32_t kind) {
        kinds.push_back(kind);
        if (kind == 0)
            throw RavelinStatistic::RavelinStatisticError(L"Statistics are not enabled.");
    };
    AddGlobalStatistics(result, profile, context);
    EXPECT_EQ(kinds, (std::vector<std::int32_t>{1, 0}));
}

TEST_F(HookTest, TerminationClosesTheLogAndDropsTheStatistics) {
    const MailFile mail = User("term", {TextItem("FilterSetting", "1")});
    Deliver(mail, Scanned({}));
    // Taken after a delivery, so at least one user is cached and the comparison below cannot pass
    // on an empty cache.
    const std::uint32_t cached = HookUserCache.Size();
    ASSERT_GT(cached, 0u);
    EXPECT_EQ(RavelinTerm(&vector_), NOERROR);
    EXPECT_EQ(HookStatistic, nullptr);
    // The logger object and the cached users remain after termination; only the statistics pointer
    // becomes null. HookLogger being set therefore does not mean that the hook is running.
    EXPECT_NE(HookLogger, nullptr);
    EXPECT_EQ(HookUserCache.Size(), cached);
    EXPECT_EQ(RavelinTerm(&vector_), NOERROR) << "a second call finds nothing to do";
}

} // namespace
