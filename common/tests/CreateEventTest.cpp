// Tests of the event writer: the items of an event document with the category's translated or default name, the
// instance form, and failures that leave either no document or a stored one, each with its message.
#include "common/CreateEvent.h"

#include <cstring>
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

const long long kNow = 1800000000;

// Returns the message of a CreateEventError, or a marker that matches no expected message, so a
// write that wrongly succeeds shows up in the comparison. An exception of another type passes
// through and fails the test.
std::wstring WriteError(std::int32_t category) {
    try {
        CreateEvent::Write(L"Mail1/Acme", category, L"text");
    } catch (CreateEventError error) {
        return error.Message();
    }
    return L"<no error>";
}

std::vector<NOTEID> Events() {
    return DocumentsOfForm(kConfiguration, "rvEvent");
}

class CreateEventTest : public ProfileDatabaseTest {
protected:
    void SetUp() override {
        ProfileDatabaseTest::SetUp();
        NSTANDIN_SetClock(1, kNow);
    }
};

TEST_F(CreateEventTest, DocumentCarriesTheEventWithItsCategoryName) {
    // The language profile exists but has no items, so the category text must come from the
    // built-in name.
    StoreProfile(kConfiguration, "rvlanguage", nullptr, {});
    // Built after the profile is stored, so that the balance covers the databases Write opens and
    // closes, not those of the preparation.
    OpenDatabases balance;
    CreateEvent::Write(L"S\u00E9rveur/Acme", 4, L"UserSynchronisation: Error\u00FC");
    EXPECT_EQ(balance.Balance(), 0);

    const std::vector<NOTEID> ids = Events();
    ASSERT_EQ(ids.size(), 1u);
    const StoredNote event = ReadDocument(kConfiguration, ids[0]);
    // Compares the items' order as well as their names: an item added, dropped or moved in the
    // writer fails here.
    EXPECT_EQ(event.order, (std::vector<std::string>{"Form", "Subject", "reported", "Server", "category",
                                                     "category_text", "event"}));
    EXPECT_EQ(event.TextOf("Form"), "rvEvent");
    EXPECT_EQ(event.TextOf("Subject"), "Ravelin Event");
    const TIMEDATE now = UnixTime(kNow);
    // Number and time items are compared as their type word and the raw bytes of the value, so a
    // value stored under another type fails too.
    EXPECT_EQ(event.items.at("reported"),
              std::make_pair(WORD(TYPE_TIME), std::string(reinterpret_cast<const char *>(&now), sizeof now)));
    EXPECT_EQ(event.TextOf("Server"), "S\xC3\xA9rveur/Acme");
    const NUMBER four = 4;
    EXPECT_EQ(event.items.at("category"),
              std::make_pair(WORD(TYPE_NUMBER), std::string(reinterpret_cast<const char *>(&four), sizeof four)));
    EXPECT_EQ(event.TextOf("category_text"), "User Synchronization");
    EXPECT_EQ(event.TextOf("event"), "UserSynchronisation: Error\xC3\xBC");
}

// Each row stores one language profile and checks the category text of the event written after it.
// The translation is found by a key such as "user_sync" for category 4; a missing key, an empty
// translation or an item of the wrong type gives the built-in name, and the event is still stored.
TEST_F(CreateEventTest, CategoryTextFromTheLanguageProfileOrTheDisplayName) {
    const struct {
        const char *trace;
        std::vector<TypedItem> language; // items of the rvlanguage profile note
        std::int32_t category;
        const char *categoryText;
    } rows[] = {
        {"translated", {TextItem("rvlrvevent", "software_update=Mises \xC3\xA0 jour")}, 5, "Mises \xC3\xA0 jour"},
        {"no profile items", {}, 3, "User Import"},
        {"empty translation", {TextItem("rvlrvevent", "user_sync=")}, 4, "User Synchronization"},
        {"other key", {TextItem("rvlrvevent", "NAB_IMPORT=Import")}, 3, "User Import"},
        {"lookup fails on a number item", {NumberItem("rvlrvevent", 1)}, 5, "Software Updates"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.trace);
        // A new database for each row, so that Events() finds this row's document alone.
        domino_test::CreateDatabase(kConfiguration);
        StoreProfile(kConfiguration, "rvlanguage", nullptr, row.language);
        CreateEvent::Write(L"Mail1/Acme", row.category, L"event text");
        const std::vector<NOTEID> ids = Events();
        ASSERT_EQ(ids.size(), 1u);
        EXPECT_EQ(ReadDocument(kConfiguration, ids[0]).TextOf("category_text"), row.categoryText);
    }
}

TEST_F(CreateEventTest, InstanceWritesForItsServer) {
    std::wstring name = L"Mail2/Acme";
    const CreateEvent events(name);
    // Changing the variable after construction shows that the instance keeps its own copy of the
    // server name.
    name = L"changed";
    events.Write(3, L"Userfile import: failed");
    events.Write(5, L"Domino Module Update: Authenticity of upgrade file could not be verified.");
    const std::vector<NOTEID> ids = Events();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ReadDocument(kConfiguration, ids[0]).TextOf("Server"), "Mail2/Acme");
    EXPECT_EQ(ReadDocument(kConfiguration, ids[1]).TextOf("category_text"), "Software Updates");
}

// Each row makes one API call fail and gives the expected message and the number of event
// documents left. A failure up to and including NSFNoteUpdate leaves none; a failed close comes
// after the update, so the document is already stored although Write throws.
TEST_F(CreateEventTest, FailuresStoreNothingUnlessTheNoteWasUpdated) {
    // The status text comes from the same function the messages draw on, so the rows do not repeat
    // its wording.
    const std::wstring status = DominoApiTools::GetStatusText(ERR_SI_DB_IO);
    const struct {
        test_support::Fault fault;
        std::wstring message;
        std::size_t stored;
    } rows[] = {
        {{"NSFDbOpen"}, L"DBconecction failed: Could not open the database: RURizi.zor: " + status + L".", 0},
        {{"NSFNoteCreate"}, L"NsfNoteCreate failed with error: " + status, 0},
        {{"NSFItemSetTime", "reported"}, L"NsfNoteError: " + status, 0},
        {{"NSFItemSetNumber", "category"}, L"NsfNoteError: " + status, 0},
        {{"NSFItemSetText", "event"}, L"NsfNoteError: " + status, 0},
        {{"NSFNoteUpdate"}, L"Could not open or close notehandle: Coule not update note" + status, 0},
        // The translation look-up closes its profile note first; the writer's own note is the second close.
        {{"NSFNoteClose", nullptr, 1}, L"Could not open or close notehandle: Could not close note: " + status, 1},
        {{"NSFDbClose", nullptr, 1},
         L"DBconecction failed: Could not close connection to the database: " + status + L".",
         1},
    };
    test_support::RunFaultTable(rows, [&](const auto &row, const test_support::FaultSwitch &fault) {
        // The order matters: the database is made before the fault is armed, so that only the
        // write meets it, and the fault is cleared before Events() reads the database with API
        // calls of its own.
        domino_test::CreateDatabase(kConfiguration);
        fault.Arm();
        EXPECT_EQ(WriteError(4), row.message);
        fault.Clear();
        EXPECT_EQ(Events().size(), row.stored);
    });
    // The last rows leave a stored event behind, so the check that an unknown category stores
    // nothing needs a new database.
    domino_test::CreateDatabase(kConfiguration);
    EXPECT_EQ(WriteError(9), L"Unknown event category: 9");
    EXPECT_TRUE(Events().empty());
}

} // namespace
