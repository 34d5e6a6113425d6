// Every API call of one import pass and of one synchronisation failed in turn, once and from there on: each failure
// ends in a message of the pass (or the synchronisation's typed error), no document or profile note is claimed done
// that was not stored, every handle is closed again, and a run without a fault afterwards leaves exactly one complete
// document per mail file and every profile note in step with its document: every item of them as a run without any
// fault leaves it.
#include "tests/support/FaultSweep.h"

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "import/NabImport.h"
#include "import/UserProfileSynchronisation.h"
#include "import/tests/ImportFixture.h"

namespace import_test {
namespace {

using test_support::FaultSpan;
using test_support::FaultSweepSteps;
using test_support::RunFaultSweep;
using test_support::StoredValues;
using test_support::SweepAt;
using test_support::SweepRun;

// A call of a sweep whose failure was found mishandled and mended: the call, what went wrong, and whether it was
// found failing once or with every call after it.
struct FoundFault {
    test_support::CallAt call;
    const char *fault;
    FaultSpan span = FaultSpan::Once;
};

void SweepEach(const FaultSweepSteps &steps, const std::vector<FoundFault> &rows) {
    for (const FoundFault &row : rows) {
        SCOPED_TRACE(row.fault);
        SweepAt(steps, row.call, {.span = row.span});
    }
}

// An item's value as the stored values show it: a text as it is, a number as a number, anything else in hexadecimal.
std::string Shown(const std::pair<WORD, std::string> &item) {
    if (item.first == TYPE_TEXT)
        return item.second;
    if (item.first == TYPE_NUMBER && item.second.size() >= sizeof(NUMBER)) {
        NUMBER number = 0;
        std::memcpy(&number, item.second.data(), sizeof number);
        return std::to_string(number);
    }
    std::string hex = "type " + std::to_string(item.first) + ":";
    for (const unsigned char byte : item.second) {
        static const char kDigits[] = "0123456789ABCDEF";
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

// Every item of every user profile document, by its REPLICAID, and (for the keys given) of the profile notes.
StoredValues StoredProfiles(const std::vector<std::string> &profileNotes = {}) {
    StoredValues values;
    std::map<std::string, int> documents;
    for (NOTEID id : UserProfileDocuments()) {
        const StoredNote note = ReadDocument(id);
        const std::string key =
            "document " + note.TextOf("REPLICAID") + "#" + std::to_string(++documents[note.TextOf("REPLICAID")]) + " ";
        for (const auto &[name, item] : note.items)
            values[key + name] = Shown(item);
    }
    for (const std::string &user : profileNotes)
        for (const auto &[name, item] : ReadProfileNote(user).items)
            values["note " + user + " " + name] = Shown(item);
    return values;
}

// The mail file's title is parsed out of its information buffer by a call that answers nothing: an empty title is
// all a failure shows, and the next import writes the title again.
const std::string kAnswersNoStatus = "NSFDbInfoParse";

struct User {
    const char *replicaId;
    const char *fullName;
    const char *mailFile;      // without ".nsf"
    const char *title;         // of the mail file: the document's NAME
    const char *filterSetting; // after the import: kept on an existing document, the default's on a new one
};

const User kAnn = {"000000010000002A", "Ann Lee", "mail/alee", "Ann's mail", "0"};
const User kBob = {"000000010000002B", "Bob Stone", "mail/bstone", "Bob's mail", "1"};

// The items the import writes, as the document of a user must hold them.
std::map<std::string, std::string> ImportedItems(const User &user) {
    return {{"FULLNAME", user.fullName},
            {"Form", "rvProfile"},
            {"Type", "Person"},
            {"REPLICAID", user.replicaId},
            {"NAME", user.title},
            {"Server", "Mail1/Acme"},
            {"FilePath", std::string(user.mailFile) + ".nsf"},
            {"Subject", user.title},
            {"FilterSetting", user.filterSetting}};
}

bool Holds(const StoredNote &note, const std::map<std::string, std::string> &items) {
    for (const auto &[name, value] : items)
        if (note.TextOf(name) != value)
            return false;
    return true;
}

// The user profile documents by REPLICAID, each id with how many documents carry it.
std::map<std::string, std::vector<StoredNote>> DocumentsByUser() {
    std::map<std::string, std::vector<StoredNote>> documents;
    for (NOTEID id : UserProfileDocuments()) {
        StoredNote note = ReadDocument(id);
        documents[note.TextOf("REPLICAID")].push_back(note);
    }
    return documents;
}

// How many users have their one document complete.
int CompleteDocuments() {
    const auto documents = DocumentsByUser();
    int complete = 0;
    for (const User *user : {&kAnn, &kBob}) {
        auto found = documents.find(user->replicaId);
        if (found != documents.end() && found->second.size() == 1 && Holds(found->second[0], ImportedItems(*user)))
            ++complete;
    }
    return complete;
}

void ExpectImported() {
    const auto documents = DocumentsByUser();
    EXPECT_EQ(documents.size(), 2u);
    for (const User *user : {&kAnn, &kBob}) {
        SCOPED_TRACE(user->fullName);
        auto found = documents.find(user->replicaId);
        ASSERT_NE(found, documents.end());
        ASSERT_EQ(found->second.size(), 1u) << "one document per mail file";
        for (const auto &[name, value] : ImportedItems(*user))
            EXPECT_EQ(found->second[0].TextOf(name), value) << name;
    }
}

// Ann's Person has a document from an earlier import (its NAME out of date, her own filter setting), Bob's none.
class ImportFaultSweep : public ImportTest {
protected:
    void SetUp() override {
        ImportTest::SetUp();
        for (const User *user : {&kAnn, &kBob}) {
            AddPerson("names.nsf", {user->fullName}, user->mailFile);
            CreateMailFileQuickly(std::string(user->mailFile) + ".nsf", user->title, user->replicaId);
        }
    }
    // The configuration database as the sweep starts each faulted run from.
    static void FreshConfiguration() {
        domino_test::RemoveDatabase(kConfiguration);
        domino_test::CreateDatabase(kConfiguration);
        profile_test::StoreProfile(kConfiguration, "rvdefaultprofile", nullptr, {TextItem("FilterSetting", "1")});
        StoreUserProfileDocument({TextItem("Form", "rvProfile"), TextItem("REPLICAID", kAnn.replicaId),
                                  TextItem("NAME", "outdated"), TextItem("FilterSetting", kAnn.filterSetting)});
    }
};

// One import pass from FreshConfiguration: it reports its failures and throws none, counts no document it did not
// store whole, and a failure it does not report costs nothing; after the run without a fault, each user has one
// complete document.
FaultSweepSteps ImportSweep(Cycle &cycle, const std::function<void()> &freshConfiguration) {
    FaultSweepSteps steps;
    steps.setUp = freshConfiguration;
    steps.operation = [&cycle] {
        cycle = Cycle{}; // a pass that throws leaves nothing counted
        NAB::NabImport job(50, L"Mail1/Acme", false, false);
        cycle = RunCycle(job);
    };
    steps.checkOutcome = [&cycle](const SweepRun &run) {
        EXPECT_FALSE(run.error) << "the import reports its failures, it throws none";
        EXPECT_TRUE(cycle.everyRunAnsweredItsMessages);
        if (run.failedCall == kAnswersNoStatus)
            return;
        // Each document counted as created or updated is stored whole.
        EXPECT_LE(cycle.created + cycle.updated, CompleteDocuments());
        if (!run.Faulted()) {
            EXPECT_EQ(cycle.failures, std::vector<std::wstring>{});
            EXPECT_EQ(cycle.failed, 0);
        } else if (cycle.failures.empty()) {
            // A failure the pass did not report must have cost nothing.
            EXPECT_EQ(CompleteDocuments(), 2) << "a failed call went unreported and left a document incomplete";
        }
    };
    steps.checkAfter = [](const SweepRun &) { ExpectImported(); };
    steps.stored = [] { return StoredProfiles(); };
    return steps;
}

TEST_F(ImportFaultSweep, EveryCallOfAnImportPassFailedInTurn) {
    Cycle cycle;
    EXPECT_GT(RunFaultSweep(ImportSweep(cycle, FreshConfiguration)).calls, 0u);
}

TEST_F(ImportFaultSweep, EveryCallOfAnImportPassFromTheNthOnFailed) {
    Cycle cycle;
    EXPECT_GT(RunFaultSweep(ImportSweep(cycle, FreshConfiguration), {.span = FaultSpan::FromThereOn}).calls, 0u);
}

// The calls whose failure the sweep found mishandled: each read the API failed was taken for an absent or empty item.
TEST_F(ImportFaultSweep, TheFailuresFoundStayMended) {
    const std::vector<FoundFault> rows = {
        {{"NSFItemInfo", 1}, "the default FilterSetting taken as absent: new documents kept an empty one for good"},
        {{"NSFItemInfo", 2}, "its length not read: NsfNoteItemNotPresent left the import"},
        {{"NSFItemGetText", 1}, "the default FilterSetting read as empty"},
        {{"OSLockObject", 1}, "the list of address books unreadable: a pass over no entry reported clean"},
        {{"NSFItemInfo", 13}, "an item of the first Person taken as absent and imported so"},
        {{"NSFItemGetText", 3}, "an item of the first Person read as empty"},
        {{"NSFItemGetTextListEntry", 1}, "a FullName entry read as empty"},
        {{"NAMEGetAddressBooks", 1},
         "names.nsf, the last resort, could not be split: its error left the pass, and the add-in task could not name "
         "it",
         FaultSpan::FromThereOn},
    };
    Cycle cycle;
    SweepEach(ImportSweep(cycle, FreshConfiguration), rows);
}

// Ann's document and profile note both exist, with counters on the note; Bob's document has no profile note yet.
class SynchronisationFaultSweep : public ImportTest {
protected:
    static void FreshConfiguration() {
        domino_test::RemoveDatabase(kConfiguration);
        domino_test::CreateDatabase(kConfiguration);
        for (const User *user : {&kAnn, &kBob})
            StoreUserProfileDocument({TextItem("Form", "rvProfile"), TextItem("REPLICAID", user->replicaId),
                                      TextItem("NAME", user->title), TextItem("FULLNAME", user->fullName),
                                      TextItem("Server", "Mail1/Acme"), TextItem("FilterSetting", user->filterSetting),
                                      TextItem("VirusScan", "1")});
        StoreProfileNote(kAnn.replicaId, {NumberItem("stat_incoming", 5), NumberItem("stat_spam", 2),
                                          TextItem("FilterSetting", "stale")});
    }
};

// Whether a user's document holds the counters of the profile note and the note the settings of the document.
bool InStep(const User &user) {
    const auto documents = DocumentsByUser();
    auto found = documents.find(user.replicaId);
    if (found == documents.end() || found->second.size() != 1)
        return false;
    const StoredNote &document = found->second[0];
    const StoredNote note = ReadProfileNote(user.replicaId);
    for (const char *counter : {"stat_incoming", "stat_spam", "stat_infected", "stat_language"}) {
        const double onNote = NumberOf(note, counter);
        if (NumberOf(document, counter) != (onNote < 0 ? 0 : onNote))
            return false;
    }
    for (const char *setting : {"FilterSetting", "VirusScan", "REPLICAID", "NAME", "FULLNAME", "Server"})
        if (!note.Has(setting) || note.TextOf(setting) != document.TextOf(setting))
            return false;
    return true;
}

int UsersInStep() {
    return (InStep(kAnn) ? 1 : 0) + (InStep(kBob) ? 1 : 0);
}

// One synchronisation from FreshConfiguration: it ends in its typed error, or counts no profile synchronised that is
// not, and a failure it does not report costs nothing; after the run without a fault, both users are in step with
// Ann's counters and setting where they belong.
FaultSweepSteps SynchronisationSweep(UserProfileSynchronisation &sync,
                                     const std::function<void()> &freshConfiguration) {
    FaultSweepSteps steps;
    steps.setUp = freshConfiguration;
    steps.operation = [&sync] {
        sync = UserProfileSynchronisation();
        sync.Run();
    };
    steps.checkOutcome = [&sync](const SweepRun &run) {
        if (run.error) {
            EXPECT_TRUE(run.Faulted());
            EXPECT_TRUE(run.Threw<UserProfileSynchronisation::UserProfileSynchronisationError>()) << run.What();
            return;
        }
        EXPECT_LE(sync.GetProfilesSynchronized(), UsersInStep()) << "a profile counted as synchronised is not";
        if (!run.Faulted()) {
            EXPECT_EQ(sync.GetMessages(), std::vector<std::wstring>{});
            EXPECT_EQ(sync.GetProfilesSynchronized(), 2);
        } else if (sync.GetMessages().empty()) {
            EXPECT_EQ(UsersInStep(), 2) << "a failed call went unreported and left a profile out of step";
        }
    };
    steps.checkAfter = [](const SweepRun &) {
        EXPECT_TRUE(InStep(kAnn));
        EXPECT_TRUE(InStep(kBob));
        EXPECT_EQ(NumberOf(ReadDocument(UserProfileDocuments().at(0)), "stat_incoming"), 5);
        EXPECT_EQ(ReadProfileNote(kAnn.replicaId).TextOf("FilterSetting"), kAnn.filterSetting);
    };
    steps.stored = [] { return StoredProfiles({kAnn.replicaId, kBob.replicaId}); };
    return steps;
}

TEST_F(SynchronisationFaultSweep, EveryCallOfASynchronisationFailedInTurn) {
    UserProfileSynchronisation sync;
    EXPECT_GT(RunFaultSweep(SynchronisationSweep(sync, FreshConfiguration)).calls, 0u);
}

TEST_F(SynchronisationFaultSweep, EveryCallOfASynchronisationFromTheNthOnFailed) {
    UserProfileSynchronisation sync;
    EXPECT_GT(RunFaultSweep(SynchronisationSweep(sync, FreshConfiguration), {.span = FaultSpan::FromThereOn}).calls,
              0u);
}

// The calls whose failure the sweep found mishandled, all on Ann's document and profile note: each read the API
// failed was taken for an absent or empty item, and the synchronisation reported success.
TEST_F(SynchronisationFaultSweep, TheFailuresFoundStayMended) {
    const std::vector<FoundFault> rows = {
        {{"NSFItemInfo", 1}, "REPLICAID taken as absent: the document counted as synchronised and left alone"},
        {{"NSFItemGetText", 1}, "REPLICAID read as empty, the same"},
        {{"NSFItemInfo", 7}, "a counter of the profile note taken as absent: 0 copied onto the document"},
        {{"NSFItemInfo", 21}, "a setting of the document taken as absent: an empty one copied onto the profile note"},
        {{"NSFItemGetText", 2}, "a setting of the document read as empty, the same"},
    };
    UserProfileSynchronisation sync;
    SweepEach(SynchronisationSweep(sync, FreshConfiguration), rows);
}

} // namespace
} // namespace import_test
