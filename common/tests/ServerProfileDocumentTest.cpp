// Tests of the server profile: the notes.ini server name as the key, items that keep a field when absent, updates of
// the marked fields only (UTF-8 keys and values), the dump, and the failure messages with what survives them.
#include "common/ServerProfileDocument.h"

#include <string>

#include <gtest/gtest.h>

#include "domino/api.h"
#include "domino/standin.h"

#include "common/DominoApiTools.h"

#include "tests/support/FaultTable.h"
#include "tests/support/ProfileNotes.h"

namespace {

using namespace profile_test;

// Profile name that these tests store, load and read back under. The user name passed beside it
// selects the note, so two servers can each have a profile of this name.
const char kProfile[] = "rvserverprofile";
// The server name that a document without a preset name is loaded under. It has to equal the
// notes.ini name of the test environment: FirstUpdateCreatesTheNoteWithTheMarkedItemsOnly loads
// with no name set and expects exactly this text.
const std::string kIniServer = "Mail1/Acme";

// Runs the action and returns the message of a ServerProfileDocumentError. Another exception type
// passes through and fails the test, so a matching message also proves the class. The marker text
// for no error differs from the expected messages, which makes a missing throw show up as a
// mismatch.
template <typename Action> std::wstring ErrorOf(Action action) {
    try {
        action();
    } catch (ServerProfileDocument::ServerProfileDocumentError error) {
        return error.Message();
    }
    return L"<no error>";
}

using ServerProfileDocumentTest = ProfileDatabaseTest;

// Keying and field merging in one pass: the first document has no name and falls back to
// notes.ini, the second brings its own name.
TEST_F(ServerProfileDocumentTest, LoadKeysByTheNotesIniNameAndKeepsFieldsOfAbsentItems) {
    // The stored server_name is the CN=/O= form while the key is the short form. The later check
    // on server_name can therefore pass only if the value came from the item and not from the key.
    StoreProfile(kConfiguration, kProfile, &kIniServer,
                 {TextItem("server_name", "CN=Mail1/O=Acme"), TextItem("domino_version", ""),
                  TextItem("scanning_engine_version", "3.1 (77)")});
    const std::string other = "Other/Acme";
    // A second profile of the same name under another user. If Load ignored the key, rvl_version
    // could turn into "not mine" instead of staying "kept too".
    StoreProfile(kConfiguration, kProfile, &other, {TextItem("rvl_version", "not mine")});

    ServerProfileDocument document;
    document.domino_version = L"kept";
    document.rvl_version = L"kept too";
    // Taken before Load so that the balance covers just this call; 0 means that the database
    // opened by Load was closed again.
    OpenDatabases balance;
    document.Load();
    EXPECT_EQ(balance.Balance(), 0);
    EXPECT_EQ(document.server_name, L"CN=Mail1/O=Acme");
    EXPECT_EQ(document.domino_version, L"kept") << "an empty item counts as absent";
    EXPECT_EQ(document.scanning_engine_version, L"3.1 (77)");
    EXPECT_EQ(document.rvl_version, L"kept too");
    // Load fills the field without marking it, otherwise a following Update would write back
    // values nobody changed.
    EXPECT_FALSE(document.server_name_changed);
    EXPECT_EQ(document.ServerName(), L"CN=Mail1/O=Acme");

    // A name set before the load is the key.
    ServerProfileDocument preset;
    preset.SetServerName(L"Other/Acme");
    preset.Load();
    EXPECT_EQ(preset.rvl_version, L"not mine");
    // Load does not clear a mark set earlier. This note has no server_name item, so the preset
    // name stays too and is still due to be written.
    EXPECT_TRUE(preset.server_name_changed);
    EXPECT_TRUE(preset.HasProductVersion());
    EXPECT_EQ(preset.GetProductVersion(), L"not mine");
}

// The same name is held twice, as UTF-8 bytes for the note functions and as wide text for the
// document: U+00E9 is C3 A9 and U+00C4 is C3 84. A conversion in another code page would miss the
// stored note.
TEST_F(ServerProfileDocumentTest, UpdateWritesMarkedFieldsUnderTheUtf8Key) {
    const std::string key = "S\xC3\xA9rveur/\xC3\x84pfel";
    StoreProfile(kConfiguration, kProfile, &key,
                 {TextItem("server_name", key), TextItem("domino_version", "Release 8.5.3"),
                  TextItem("scanning_engine_version", "3.0 (1)")});
    ServerProfileDocument document;
    // The name must be set before Load because it is the key. The setter also marks it, so Update
    // writes server_name again with the same text.
    document.SetServerName(L"S\u00E9rveur/\u00C4pfel");
    document.Load();
    document.SetRvlVersion(L"5.2.\u00DF");
    // Assigned to the field directly, past the setter, so no mark is set and Update must leave
    // "Release 8.5.3" in the note.
    document.domino_version = L"unmarked";

    OpenDatabases balance;
    document.Update();
    EXPECT_EQ(balance.Balance(), 0);
    StoredNote stored = ReadProfile(kConfiguration, kProfile, &key);
    EXPECT_EQ(stored.TextOf("server_name"), key);
    EXPECT_EQ(stored.TextOf("domino_version"), "Release 8.5.3");
    EXPECT_EQ(stored.TextOf("scanning_engine_version"), "3.0 (1)");
    // U+00DF is stored as the two bytes C3 9F.
    EXPECT_EQ(stored.TextOf("rvl_version"), "5.2.\xC3\x9F");
    // A successful Update clears the marks; the second Update further down depends on it to write
    // no item.
    EXPECT_FALSE(document.server_name_changed || document.rvl_version_changed);

    ServerProfileDocument reloaded;
    reloaded.SetServerName(L"S\u00E9rveur/\u00C4pfel");
    reloaded.Load();
    EXPECT_EQ(reloaded.rvl_version, L"5.2.\u00DF");
    EXPECT_EQ(reloaded.server_name, L"S\u00E9rveur/\u00C4pfel");

    // Nothing marked: the note is stored again, no item written.
    const DWORD writes = NSTANDIN_CallCount("NSFItemSetText");
    document.Update();
    EXPECT_EQ(NSTANDIN_CallCount("NSFItemSetText"), writes);
}

TEST_F(ServerProfileDocumentTest, FirstUpdateCreatesTheNoteWithTheMarkedItemsOnly) {
    ServerProfileDocument document;
    document.Load(); // no note yet: the name comes from notes.ini and nothing else changes
    EXPECT_EQ(document.server_name, L"Mail1/Acme");
    // Setting the name to the value it already has still marks it: the setter does not compare.
    // Without this call the new note would have no server_name item.
    document.SetServerName(document.server_name);
    // An empty text is a value like any other for Update and gives an empty item, although Load
    // treats an empty item as absent.
    document.SetScanningEngineVersion(L"");
    document.Update();
    StoredNote stored = ReadProfile(kConfiguration, kProfile, &kIniServer);
    // The exact list proves that the unmarked domino_version and rvl_version are not created as
    // empty items.
    EXPECT_EQ(stored.order, (std::vector<std::string>{"server_name", "scanning_engine_version"}));
    EXPECT_EQ(stored.TextOf("scanning_engine_version"), "");
}

// The argument is the number of tabs before each field line. The heading is not indented, and no
// line break follows the last field.
TEST_F(ServerProfileDocumentTest, ToStringDumpsFourFields) {
    ServerProfileDocument document;
    EXPECT_EQ(document.ToString(0), L"SERVERPROFILE:\nServer name()\nDomino version()\nCore version()\nRVL version()");
    document.SetServerName(L"Mail1/Acme");
    document.SetDominoVersion(L"Release 8.5.3");
    EXPECT_EQ(document.ToString(2), L"SERVERPROFILE:\n\t\tServer name(Mail1/Acme)\n\t\tDomino version(Release 8.5.3)\n"
                                    L"\t\tCore version()\n\t\tRVL version()");
}

// Load assigns field by field, so a failure on the way leaves the earlier fields new and the later
// ones old. The number item in the profile stops it at scanning_engine_version: domino_version is
// already "Release 8.5.3", rvl_version is still "previous".
TEST_F(ServerProfileDocumentTest, LoadFailures) {
    StoreProfile(kConfiguration, kProfile, &kIniServer,
                 {TextItem("server_name", "Mail1/Acme"), TextItem("domino_version", "Release 8.5.3"),
                  NumberItem("scanning_engine_version", 3), TextItem("rvl_version", "5.0")});
    const STATUS failure = ERR_SI_DB_IO;
    const std::wstring status = DominoApiTools::GetStatusText(failure);
    // The row with a null call injects nothing; its failure comes from the type of the stored
    // item. The other two fail before a field is read.
    const struct {
        test_support::Fault fault;
        std::wstring message;
    } rows[] = {
        {{"NSFDbOpen"},
         L"Could not open database connection: Could not open the database: RURizi.zor: " + status + L"."},
        {{"NSFProfileOpen"}, L"Could not open server profile document. " + status},
        {{nullptr},
         L"Could not read note-item: Invalid item-type \"scanning_engine_version\" : Item is not type Text."},
    };
    test_support::RunFaultTable(
        rows,
        [&](const auto &row, const test_support::FaultSwitch &fault) {
            ServerProfileDocument document;
            document.SetServerName(L"Mail1/Acme");
            document.rvl_version = L"previous";
            // Armed after the document is prepared and cleared before the checks, so that only
            // Load meets the fault.
            fault.Arm();
            OpenDatabases balance;
            EXPECT_EQ(ErrorOf([&] { document.Load(); }), row.message);
            fault.Clear();
            EXPECT_EQ(document.rvl_version, L"previous");
            EXPECT_EQ(document.domino_version, row.fault.call == nullptr ? L"Release 8.5.3" : L"");
            if (row.fault.call == nullptr || std::string(row.fault.call) != "NSFDbOpen") {
                EXPECT_EQ(balance.Balance(), 0);
            }
        },
        failure);

    // Stored again without the number item, so that Load gets through the fields and reaches the
    // closing calls.
    StoreProfile(kConfiguration, kProfile, &kIniServer, {TextItem("rvl_version", "5.0")});
    for (const char *call : {"NSFNoteClose", "NSFDbClose"}) {
        SCOPED_TRACE(call);
        ServerProfileDocument document;
        NSTANDIN_Inject(call, nullptr, failure, 0, 1);
        const std::wstring message = ErrorOf([&] { document.Load(); });
        NSTANDIN_ClearInjections();
        EXPECT_EQ(message, std::string(call) == "NSFNoteClose"
                               ? L"Could not close server profile document. " + status
                               : L"Could not open database connection: Could not close connection to the database: " +
                                     status + L".");
        // An error from Load does not mean that the document is unchanged: here the fields are
        // already filled when the exception leaves.
        EXPECT_EQ(document.rvl_version, L"5.0") << "the fields were read before the close";
    }
}

// The dividing point is NSFProfileUpdate. A failure up to and including it keeps the stored note
// and the marks, so Update can be repeated. A failure in the closes after it is still thrown, but
// the values are stored.
TEST_F(ServerProfileDocumentTest, UpdateFailuresLeaveTheMarksUntilTheNoteIsStored) {
    const STATUS failure = ERR_SI_DB_IO;
    const std::wstring status = DominoApiTools::GetStatusText(failure);
    const struct {
        test_support::Fault fault;
        std::wstring message;
        // True where the fault strikes after the note has been stored; both the expected note
        // content and the expected marks follow from it.
        bool stored;
    } rows[] = {
        {{"NSFDbOpen"},
         L"Could not open database connection: Could not open the database: RURizi.zor: " + status + L".",
         false},
        {{"NSFProfileOpen"}, L"Could not open server profile document. " + status, false},
        {{"NSFItemSetText", "domino_version"}, L"Could not add text item to note: " + status, false},
        {{"NSFProfileUpdate"}, L"Could not update server profile document. " + status, false},
        {{"NSFNoteClose"}, L"Could not close server profile document. " + status, true},
        {{"NSFDbClose"},
         L"Could not open database connection: Could not close connection to the database: " + status + L".",
         true},
    };
    test_support::RunFaultTable(
        rows,
        [&](const auto &row, const test_support::FaultSwitch &fault) {
            // Each row needs the old note back, because the rows that fail in a close leave "new"
            // behind.
            StoreProfile(kConfiguration, kProfile, &kIniServer, {TextItem("domino_version", "old")});
            ServerProfileDocument document;
            document.SetServerName(L"Mail1/Acme");
            document.SetDominoVersion(L"new");
            document.SetRvlVersion(L"5.1");
            fault.Arm();
            EXPECT_EQ(ErrorOf([&] { document.Update(); }), row.message);
            // Must come before ReadProfile, which would otherwise run under the armed fault.
            fault.Clear();

            StoredNote stored = ReadProfile(kConfiguration, kProfile, &kIniServer);
            EXPECT_EQ(stored.TextOf("domino_version"), row.stored ? "new" : "old");
            // The prepared note has no server_name, so the item can only come from this Update.
            EXPECT_EQ(stored.Has("server_name"), row.stored) << "nothing of a failed update reaches the database";
            EXPECT_EQ(stored.Has("rvl_version"), row.stored);
            EXPECT_EQ(document.domino_version_changed && document.rvl_version_changed && document.server_name_changed,
                      !row.stored);
        },
        failure);
}

} // namespace
