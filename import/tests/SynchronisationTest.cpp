// The user synchronisation: counters from each user's profile note onto the user profile document, settings from
// the document onto the profile note, the failure of one document recorded while the others go on, the failures of
// the run, and the report.
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "domino/api.h"
#include "domino/standin.h"

#include "common/TextEncoding.h"

#include "import/UserProfileSynchronisation.h"
#include "import/tests/ImportFixture.h"

#include "tests/support/FaultTable.h"

namespace import_test {
namespace {

// Each injected fault in this suite returns this one status, so the expected messages can be built
// from StatusText(kRefused) and will match whichever call was made to fail.
constexpr STATUS kRefused = ERR_SI_DB_IO;
// The key is what ties the two sides together: the same string is the REPLICAID of the user
// profile document and the name under which StoreProfileNote and ReadProfileNote find the profile
// note.
const char kAnn[] = "000000010000002A";
const char kBob[] = "000000010000002B";
const char kCarol[] = "000000010000002C";

// A user profile document as the import leaves it, in JSON for nsfctl.
std::string DocumentJson(const std::string &replicaId, const std::string &name, const std::string &more = "") {
    // The arguments are pasted in unescaped, so they must already be valid inside a JSON string.
    // "more" follows the last item directly and therefore has to begin with a comma. It may repeat
    // an item set here: the list row further down gives FULLNAME a second time and relies on the
    // later value counting.
    return R"({"class": "document", "items": {"Form": "rvProfile", "REPLICAID": ")" + replicaId + R"(", "NAME": ")" +
           name + R"(", "FULLNAME": ")" + name +
           R"( Lee", "Server": "Mail1/Acme", )"
           R"("FilterSetting": "1", "VirusScan": "0")" +
           more + "}}";
}

class SynchronisationTest : public ImportTest {};

TEST_F(SynchronisationTest, CountersGoOntoTheDocumentsAndSettingsOntoTheProfileNotes) {
    // Four documents, of which three count as found: Ann, Bob with the form in lower case, and the
    // one in upper case without a key. The fourth has another form and must not be touched,
    // although it carries a valid key.
    ImportNotes(kConfiguration, R"({"notes": [)" + DocumentJson(kAnn, "Ann Lée", R"(, "stat_spam": 40)") + "," +
                                    R"({"class": "document", "items": {"Form": "rvprofile", "REPLICAID": ")" + kBob +
                                    R"(", "NAME": "Bob", "FilterSetting": "0"}},)"
                                    R"({"class": "document", "items": {"Form": "RVPROFILE", "NAME": "No key"}},)"
                                    R"({"class": "document", "items": {"Form": "Other", "REPLICAID": ")" +
                                    kCarol + R"("}}]})");
    // Both directions can be told apart because the two sides start with different values:
    // stat_spam is 12 here and 40 on the document, FilterSetting is "old" here and "1" there.
    // stat_infected is left out on purpose, and Extra belongs to neither set.
    StoreProfileNote(kAnn, {NumberItem("stat_incoming", 5), NumberItem("stat_spam", 12), NumberItem("stat_language", 1),
                            TextItem("FilterSetting", "old"), TextItem("VirusScan", "1"), TextItem("Extra", "kept")});
    const std::vector<NOTEID> documents = UserProfileDocuments(); // Form "rvProfile" exactly: Ann only
    ASSERT_EQ(documents.size(), 1u);

    UserProfileSynchronisation sync;
    // The report can be asked for before any run and then shows zeros. Its argument is the number
    // of tabs put before each line after the title: one here, six below.
    EXPECT_EQ(sync.GetReport(1), L"USERPROFILE-SYNCHRONISATION\n\tProfiles found: 0\n\tProfiles Synchronized: 0"
                                 L"\n\tNO MESSAGES");
    sync.Run();
    // Form is compared in any letter case; a document without REPLICAID is counted and left alone.
    EXPECT_EQ(sync.GetReport(6), L"USERPROFILE-SYNCHRONISATION"
                                 L"\n\t\t\t\t\t\tProfiles found: 3"
                                 L"\n\t\t\t\t\t\tProfiles Synchronized: 3"
                                 L"\n\t\t\t\t\t\tNO MESSAGES");

    const StoredNote ann = ReadDocument(documents[0]);
    EXPECT_EQ(NumberOf(ann, "stat_incoming"), 5);
    EXPECT_EQ(NumberOf(ann, "stat_spam"), 12) << "replaced, not added";
    EXPECT_EQ(NumberOf(ann, "stat_infected"), 0) << "missing on the profile note";
    EXPECT_EQ(NumberOf(ann, "stat_language"), 1);
    const StoredNote annNote = ReadProfileNote(kAnn);
    EXPECT_EQ(annNote.TextOf("FilterSetting"), "1");
    EXPECT_EQ(annNote.TextOf("VirusScan"), "0");
    EXPECT_EQ(annNote.TextOf("REPLICAID"), kAnn);
    // The literal is split because a hex escape takes in every hex digit that follows: written in
    // one piece, \xa9 and the "e" would be read as a single escape. The two bytes are the UTF-8
    // form of the accented letter.
    EXPECT_EQ(annNote.TextOf("NAME"), "Ann L\xc3\xa9"
                                      "e");
    EXPECT_EQ(annNote.TextOf("FULLNAME"), "Ann L\xc3\xa9"
                                          "e Lee");
    EXPECT_EQ(annNote.TextOf("Server"), "Mail1/Acme");
    EXPECT_EQ(annNote.TextOf("Extra"), "kept");
    // Writing the settings must leave the counters on the note as they were; they are copied to
    // the document, not moved.
    EXPECT_EQ(NumberOf(annNote, "stat_incoming"), 5);

    // Bob had no profile note yet: it is made with his settings, empty where his document has none.
    const StoredNote bobNote = ReadProfileNote(kBob);
    EXPECT_EQ(bobNote.TextOf("FilterSetting"), "0");
    EXPECT_EQ(bobNote.TextOf("VirusScan"), "");
    EXPECT_EQ(bobNote.TextOf("FULLNAME"), "");
    EXPECT_EQ(ReadProfileNote(kCarol).order, std::vector<std::string>{}) << "not a user profile document";
    EXPECT_EQ(ReadProfileNote("").order, std::vector<std::string>{}) << "no note for a document without key";

    // A second run writes again what is the same, and its results replace the first run's.
    StoreProfileNote(kAnn, {NumberItem("stat_incoming", 6)});
    // Ann's note now holds stat_incoming alone, so this run has to bring stat_spam on her document
    // from 12 down to 0. A missing counter is written as zero rather than leaving the old number.
    // The found count stays 3, not 6.
    sync.Run();
    EXPECT_EQ(sync.GetProfilesFound(), 3);
    EXPECT_EQ(NumberOf(ReadDocument(documents[0]), "stat_incoming"), 6);
    EXPECT_EQ(NumberOf(ReadDocument(documents[0]), "stat_spam"), 0);
}

TEST_F(SynchronisationTest, TwoDocumentsOfOneMailFileShareItsProfileNote) {
    ImportNotes(kConfiguration,
                R"({"notes": [)" + DocumentJson(kAnn, "First") + "," + DocumentJson(kAnn, "Second") + "]}");
    // One counter is read for both documents, so the settings written for the first must not
    // disturb it before the second is handled.
    StoreProfileNote(kAnn, {NumberItem("stat_incoming", 9)});
    UserProfileSynchronisation sync;
    sync.Run();
    EXPECT_EQ(sync.GetProfilesSynchronized(), 2);
    for (NOTEID id : UserProfileDocuments())
        EXPECT_EQ(NumberOf(ReadDocument(id), "stat_incoming"), 9);
    EXPECT_EQ(ReadProfileNote(kAnn).TextOf("NAME"), "Second") << "the settings of the document handled last";
}

TEST_F(SynchronisationTest, AFailedDocumentIsOneMessageAndTheNextIsStillSynchronised) {
    const std::wstring refused = StatusText(kRefused);
    // One way for Bob's document to fail. The first two rows leave the fault empty, because there
    // Bob's own data causes the failure.
    struct Row {
        const char *what;
        std::string bobMore;            // more items of Bob's document
        std::vector<TypedItem> bobNote; // Bob's profile note before the run
        // The number in a fault is how many matching calls succeed before the one that fails. With
        // 1, Ann's call passes and Bob's fails. Opening the database needs 2, since the run's own
        // connection and Ann's come first.
        test_support::Fault fault;      // injected once, for Bob (the second document)
        std::wstring message;
        // True only where the failure comes after the profile note was stored. The settings go
        // onto the note before the counters go onto the document, so a refused document update
        // leaves Bob's note already written.
        bool bobNoteWritten;
    };
    const std::vector<Row> rows = {
        {"counter stored as text", "", {TextItem("stat_incoming", "many")}, {}, L"Item is not type Number.", false},
        {"full name as a list",
         R"(, "FULLNAME": ["Bob", "Stone"])",
         {},
         {},
         L"Sync-error:Invalid item-type \"FULLNAME\" : Item is not type Text.",
         false},
        {"document not opened", "", {}, {"NSFNoteOpen", "RURizi", 1}, L"Could not open note: " + refused, false},
        {"profile note not opened",
         "",
         {},
         {"NSFProfileOpen", "rvProfile", 1},
         L"Could not open profile: " + refused,
         false},
        {"profile note not stored",
         "",
         {},
         {"NSFProfileUpdate", "rvProfile", 1},
         L"ProfileNoteHandle error: Could not update profile note" + refused,
         false},
        {"document not stored",
         "",
         {},
         {"NSFNoteUpdate", "RURizi", 1},
         L"NoteHandle error: Coule not update note" + refused,
         true},
        {"second connection not opened",
         "",
         {},
         {"NSFDbOpen", "RURizi", 2},
         L"Could not open the database: RURizi.zor: " + refused + L".",
         false},
    };
    test_support::RunFaultTable(
        rows,
        [&](const Row &row, const test_support::FaultSwitch &fault) {
            SCOPED_TRACE(row.what);
            // The framework calls SetUp once for the whole test, so it is repeated here to start
            // every row afresh. Documents left from an earlier row would break the count of three
            // and the indexes used below.
            SetUp();
            ImportNotes(kConfiguration, R"({"notes": [)" + DocumentJson(kAnn, "Ann") + "," +
                                            DocumentJson(kBob, "Bob", row.bobMore) + "," +
                                            DocumentJson(kCarol, "Carol") + "]}");
            const std::vector<NOTEID> documents = UserProfileDocuments();
            ASSERT_EQ(documents.size(), 3u);
            StoreProfileNote(kBob, row.bobNote);
            StoreProfileNote(kCarol, {NumberItem("stat_incoming", 3)});
            // Armed only after the data is in place, so that calls made while preparing it do not
            // use up the calls the fault lets pass.
            fault.Arm();
            UserProfileSynchronisation sync;
            sync.Run();
            // Cleared before the checks, so that none of their reads can meet the fault.
            fault.Clear();
            EXPECT_EQ(sync.GetMessages(), std::vector<std::wstring>{row.message});
            EXPECT_EQ(sync.GetProfilesFound(), 3);
            EXPECT_EQ(sync.GetProfilesSynchronized(), 2);
            EXPECT_FALSE(ReadDocument(documents[1]).Has("stat_incoming")) << "Bob's document is not written";
            // REPLICAID serves as the sign that the run wrote the note, since no row puts it there
            // beforehand.
            EXPECT_EQ(ReadProfileNote(kBob).Has("REPLICAID"), row.bobNoteWritten);
            EXPECT_EQ(NumberOf(ReadDocument(documents[2]), "stat_incoming"), 3) << "Carol is synchronised";
            EXPECT_EQ(ReadProfileNote(kCarol).TextOf("NAME"), "Carol");
        },
        kRefused);
}

// The profile-note lock cannot be taken (a folder holds the lock file's name): the run says so once, with the file and
// the reason, and every profile is still synchronised.
TEST_F(SynchronisationTest, AMissingProfileNoteLockIsOneMessageOfTheRun) {
    ImportNotes(kConfiguration, R"({"notes": [)" + DocumentJson(kAnn, "Ann") + "," + DocumentJson(kBob, "Bob") + "]}");
    StoreProfileNote(kAnn, {NumberItem("stat_incoming", 4)});
    const std::string lockPath = domino_test::DataDirectory() + "/Ravelin/rvprofile.lock";
    // A lock file may be left from an earlier run, and a directory cannot be created over it.
    // Removing a path that does not exist is not an error.
    std::filesystem::remove(lockPath);
    std::filesystem::create_directories(lockPath);
    UserProfileSynchronisation sync;
    sync.Run();
    // The empty directory has to go before the second job below, which expects to take the lock
    // again.
    std::filesystem::remove(lockPath);
    // The path is widened one char at a time, which is right for an ASCII path only. The reason is
    // taken from strerror instead of being spelled out, so it follows the system's own wording.
    const std::wstring message = L"Could not create the profile-note lock file " +
                                 std::wstring(lockPath.begin(), lockPath.end()) + L": " +
                                 NarrowToWide(std::strerror(EISDIR)) + L"; profiles are synchronised without it.";
    EXPECT_EQ(sync.GetMessages(), std::vector<std::wstring>{message});
    EXPECT_EQ(sync.GetProfilesSynchronized(), 2);
    EXPECT_EQ(NumberOf(ReadDocument(UserProfileDocuments()[0]), "stat_incoming"), 4);
    EXPECT_EQ(ReadProfileNote(kBob).TextOf("NAME"), "Bob");

    UserProfileSynchronisation next; // with the lock back, nothing is said
    next.Run();
    EXPECT_TRUE(next.GetMessages().empty());
}

TEST_F(SynchronisationTest, FailuresOfTheRunKeepThePreviousResults) {
    ImportNotes(kConfiguration, R"({"notes": [)" + DocumentJson(kAnn, "Ann") + "]}");
    // One job serves all the rows below, because the point is what it still holds after a failed
    // run. This first good run gives it the result of 1 that the failures must not overwrite.
    UserProfileSynchronisation sync;
    sync.Run();
    ASSERT_EQ(sync.GetProfilesFound(), 1);

    const std::wstring refused = StatusText(kRefused);
    struct Row {
        test_support::Fault fault;
        std::wstring message;
        // It also decides whether Bob's document is added before the run. That makes new results
        // (2) differ from the kept ones (1). The row with 2 must stay last: from then on the job
        // holds 2, and the report check at the end needs both documents.
        std::int32_t found; // what the job holds afterwards
    };
    const std::vector<Row> rows = {
        {{"NSFDbOpen", "RURizi"},
         L"Could not open/close database connectionCould not open the database: RURizi.zor: " + refused + L".",
         1},
        {{"NSFFormulaCompile"}, L"Could not compile searchFormula: " + refused, 1},
        {{"NSFSearch", "RURizi"}, L"Could not complete search" + refused, 1},
        // The documents' own connections close first; the run's close comes after its results were taken.
        {{"NSFDbClose", "RURizi", 2},
         L"Could not open/close database connectionCould not close connection to the database: " + refused + L".",
         2},
    };
    test_support::RunFaultTable(
        rows,
        [&](const Row &row, const test_support::FaultSwitch &fault) {
            fault.Arm();
            // The fault is already armed here, and the two closes it lets pass are meant for Ann's
            // and Bob's connections, so the third is the run's own. An import that closed the same
            // database in this process would shift that count.
            if (row.found == 2)
                ImportNotes(kConfiguration, R"({"notes": [)" + DocumentJson(kBob, "Bob") + "]}");
            try {
                sync.Run();
                // Without this a run that returned normally would pass unnoticed, as the message
                // is compared only in the handler.
                ADD_FAILURE() << "Run did not fail";
            } catch (UserProfileSynchronisation::UserProfileSynchronisationError error) {
                EXPECT_EQ(error.Message(), row.message);
            }
            fault.Clear();
            EXPECT_EQ(sync.GetProfilesFound(), row.found);
        },
        kRefused);

    // Two failed documents: the report lists both messages in search order, with no line feed at the end.
    NSTANDIN_Inject("NSFProfileOpen", "rvProfile", kRefused, 0, 2);
    // The injection lets no call pass and then fails two, one for each document. Failures of
    // single documents do not throw, so Run returns and its results, 2 found and 0 synchronised,
    // replace the earlier ones.
    sync.Run();
    NSTANDIN_ClearInjections();
    EXPECT_EQ(sync.GetReport(2), L"USERPROFILE-SYNCHRONISATION"
                                 L"\n\t\tProfiles found: 2"
                                 L"\n\t\tProfiles Synchronized: 0"
                                 L"\n\t\tMESSAGES:"
                                 L"\n\t\tCould not open profile: " +
                                     refused + L"\n\t\tCould not open profile: " + refused);
}

} // namespace
} // namespace import_test
