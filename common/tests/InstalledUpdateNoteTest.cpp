// Tests of the installed-update writer: the document's items, one new document per write, the checks made before
// the database is opened, and failures that leave either no document or a stored one, each with its message.
#include "common/InstalledUpdateNote.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domino/api.h"
#include "domino/standin.h"

#include "common/DominoApiTools.h"

#include "tests/support/FaultTable.h"
#include "tests/support/ProfileNotes.h"

namespace {

using namespace profile_test;

// A fixed time in seconds, set as the clock before each test, so that the stored date can be
// compared exactly.
const long long kNow = 1800000000;

// Construction and writing both lie inside the try block, so a text is returned whichever of them
// refuses the input.
std::wstring WriteError(const std::wstring &item, const std::wstring &version, const std::wstring &server) {
    try {
        InstalledUpdateNote(item, version, server).Write();
    } catch (InstalledUpdateNote::InstalledUpdateNoteError error) {
        return error.Message();
    }
    return L"<no error>";
}

std::vector<NOTEID> UpdateNotes() {
    return DocumentsOfForm(kConfiguration, "rvinstallationupdatenote");
}

class InstalledUpdateNoteTest : public ProfileDatabaseTest {
protected:
    void SetUp() override {
        // The base class must prepare its databases first; the clock is then set on top of that.
        ProfileDatabaseTest::SetUp();
        NSTANDIN_SetClock(1, kNow);
    }
};

TEST_F(InstalledUpdateNoteTest, DocumentCarriesTheUpdateInItemOrder) {
    // Created before the write so that it sees each open and close of a database; a balance of 0
    // afterwards means that Write left none open.
    OpenDatabases balance;
    std::wstring version = L"2.2 (18)";
    InstalledUpdateNote note(L"Scanning Engine", version, L"M\u00E4il1/Acme");
    // The note must keep its own copy of the version, since the caller's string changes between
    // construction and Write.
    version = L"changed after construction";
    note.Write();
    EXPECT_EQ(balance.Balance(), 0);

    const std::vector<NOTEID> ids = UpdateNotes();
    ASSERT_EQ(ids.size(), 1u);
    const StoredNote stored = ReadDocument(kConfiguration, ids[0]);
    // The order of the items is compared as well as their presence, so adding or moving an item in
    // the writer breaks this test.
    EXPECT_EQ(stored.order, (std::vector<std::string>{"Form", "update_version", "install_item", "installed_on_server",
                                                      "Subject", "installed_date"}));
    EXPECT_EQ(stored.TextOf("update_version"), "2.2 (18)");
    EXPECT_EQ(stored.TextOf("install_item"), "Scanning Engine");
    EXPECT_EQ(stored.TextOf("installed_on_server"), "M\xC3\xA4il1/Acme");
    // The subject is the item followed by the version with nothing in between: "Scanning Engine"
    // and "2.2 (18)".
    EXPECT_EQ(stored.TextOf("Subject"), "Scanning Engine2.2 (18)");
    // The date is compared byte by byte with a TIMEDATE built from the same clock value, together
    // with its item type.
    const TIMEDATE now = UnixTime(kNow);
    EXPECT_EQ(stored.items.at("installed_date"),
              std::make_pair(WORD(TYPE_TIME), std::string(reinterpret_cast<const char *>(&now), sizeof now)));
}

// Nothing is looked up or replaced: the first two writes are identical and still give two
// documents, so three writes give three.
TEST_F(InstalledUpdateNoteTest, EachInstallAddsADocumentToTheHistory) {
    InstalledUpdateNote(L"Domino Module", L"1.2.3.4", L"Mail1/Acme").Write();
    InstalledUpdateNote(L"Domino Module", L"1.2.3.4", L"Mail1/Acme").Write();
    InstalledUpdateNote(L"Scanning Engine", L"5.2.0.12 (4711)", L"Mail2/Acme").Write();
    const std::vector<NOTEID> ids = UpdateNotes();
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ReadDocument(kConfiguration, ids[1]).TextOf("Subject"), "Domino Module1.2.3.4");
    EXPECT_EQ(ReadDocument(kConfiguration, ids[2]).TextOf("Subject"), "Scanning Engine5.2.0.12 (4711)");
}

TEST_F(InstalledUpdateNoteTest, EmptyTextsAreRefusedBeforeTheDatabaseIsOpened) {
    const std::uint32_t opensBefore = NSTANDIN_CallCount("NSFDbOpen");
    // The checks run in the order item, version, server and stop at the first empty text. With all
    // three empty only the item is reported.
    EXPECT_EQ(WriteError(L"", L"", L""), L"Can not create note: Item is empty.");
    EXPECT_EQ(WriteError(L"Domino Module", L"", L""), L"Can not create note: Version is empty.");
    EXPECT_EQ(WriteError(L"Domino Module", L"1.0.0.0", L""), L"Can not create note: Server is empty.");
    EXPECT_EQ(NSTANDIN_CallCount("NSFDbOpen"), opensBefore);

    // With all texts filled the checks pass and the open is reached. Its error arrives wrapped,
    // with the connection's own message after the writer's prefix.
    domino_test::RemoveDatabase(kConfiguration);
    EXPECT_EQ(WriteError(L"Domino Module", L"1.0.0.0", L"Mail1/Acme"),
              L"Could not create note: Could not open the database: RURizi.zor: " +
                  DominoApiTools::GetStatusText(ERR_SI_FILE_NOT_FOUND) + L".");
}

TEST_F(InstalledUpdateNoteTest, FailuresStoreNothingUnlessTheNoteWasUpdated) {
    const std::wstring status = DominoApiTools::GetStatusText(ERR_SI_DB_IO);
    // The stored column marks the point of no return: up to and including NSFNoteUpdate a failure
    // leaves 0 documents, while a failed close of note or database comes after the save and leaves
    // 1.
    const struct {
        test_support::Fault fault;
        std::wstring message;
        std::size_t stored;
    } rows[] = {
        {{"NSFNoteCreate"}, L"Can not create note:NSFNoteCreate failed: " + status, 0},
        {{"NSFItemSetText", "Form"}, L"Can not create note: " + status, 0},
        {{"NSFItemSetText", "update_version"}, L"Can not create note: " + status, 0},
        {{"NSFItemSetText", "Subject"}, L"Can not create note: " + status, 0},
        {{"NSFItemSetTime", "installed_date"}, L"Can not create note: " + status, 0},
        {{"NSFNoteUpdate"}, L"Can not create note:NSFNoteUpdate failed: " + status, 0},
        {{"NSFNoteClose"}, L"Can not create note:NSFNoteClose failed: " + status, 1},
        {{"NSFDbClose"}, L"Could not create note: Could not close connection to the database: " + status + L".", 1},
    };
    test_support::RunFaultTable(rows, [&](const auto &row, const test_support::FaultSwitch &fault) {
        // The database is created anew for each row, so a document stored by one row cannot be
        // counted in the next.
        domino_test::CreateDatabase(kConfiguration);
        fault.Arm();
        EXPECT_EQ(WriteError(L"Scanning Engine", L"2.2 (18)", L"Mail1/Acme"), row.message);
        // Counting the documents needs the API too, so the fault has to be gone before UpdateNotes
        // runs.
        fault.Clear();
        EXPECT_EQ(UpdateNotes().size(), row.stored);
    });
}

} // namespace
