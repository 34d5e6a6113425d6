// The installed-updates section over installed-update notes made by nsfctl: the list in the search's order with
// absent items left empty, and each failure ending the whole list with its one message.
#include "tools/rvhealth/InstalledUpdates.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domino/standin.h"

#include "common/DominoApiTools.h"
#include "common/TextEncoding.h"

#include "tests/support/FaultTable.h"
#include "tools/rvhealth/tests/HealthTestSupport.h"

namespace {

using namespace health_test;

constexpr char kForm[] = "rvinstallationupdatenote";

// The item and the date are passed as ready JSON, while the server and version are quoted here.
// That lets a test store a wrong type: "7" makes install_item a number, and JsonText("yesterday")
// makes the date a text.
std::string UpdateNote(const std::string &server, const std::string &item, const std::string &version,
                       const std::string &dateJson) {
    std::vector<std::pair<std::string, std::string>> items = {{"Form", JsonText(kForm)},
                                                              {"Subject", JsonText(item + version)}};
    // An empty server or date leaves the item out of the note altogether instead of storing an
    // empty text, which is how the absent-item case is made.
    if (!server.empty())
        items.emplace_back("installed_on_server", JsonText(server));
    items.emplace_back("install_item", item);
    items.emplace_back("update_version", JsonText(version));
    if (!dateJson.empty())
        items.emplace_back("installed_date", dateJson);
    return DocumentJson(items);
}

class InstalledUpdatesSection : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tool_test::CreateConfigurationDatabase(); }
    // The database is shared by the whole suite, so update notes of an earlier test would show up
    // in the next list.
    void SetUp() override { RemoveDocumentsOfForm(kForm); }
    // Runs even when an assertion ends a test early, so an injected fault cannot reach the next
    // test.
    void TearDown() override { NSTANDIN_ClearInjections(); }
};

TEST_F(InstalledUpdatesSection, EachNoteIsOneBlockInSearchOrder) {
    InstalledUpdates empty;
    empty.Load();
    // With no notes the list is its heading alone, without a line end after it.
    EXPECT_EQ(empty.Print(5), L"INSTALLED UPDATES:");

    // The December note comes before the November one, and the first and third share item and
    // version. Sorting by date or merging equal updates would therefore break the expected text
    // below.
    ImportNotes(
        kConfiguration,
        UpdateNote(kServer, JsonText("Scanning Engine"), "2.2 (18)", R"({"time": "2026-12-16T06:32:00Z"})") + "," +
            UpdateNote("", JsonText("Domino Module"), "2.0.1.0", "") + "," +
            UpdateNote("Mail2/Acme", JsonText("Scanning Engine"), "2.2 (18)", R"({"time": "2026-11-02T23:05:09Z"})"));
    InstalledUpdates updates;
    updates.Load();
    // Print(5) indents the server line by five tabs and the fields beneath it by one more.
    const std::string t5 = "\t\t\t\t\t", t6 = t5 + "\t";
    // The middle note keeps its server and date lines although both values are empty. Dates print
    // day first, so 2026-11-02 becomes 02/11/2026, and the last block has no line end.
    EXPECT_EQ(WideToNarrow(updates.Print(5)),
              "INSTALLED UPDATES:\n" + t5 + "Mail1/Acme\n" + t6 + "Date:\t\t16/12/2026 06:32:00\n" + t6 +
                  "Item:\t\tScanning Engine\n" + t6 + "Version:\t2.2 (18)\n" + t5 + "\n" + t6 + "Date:\t\t\n" + t6 +
                  "Item:\t\tDomino Module\n" + t6 + "Version:\t2.0.1.0\n" + t5 + "Mail2/Acme\n" + t6 +
                  "Date:\t\t02/11/2026 23:05:09\n" + t6 + "Item:\t\tScanning Engine\n" + t6 + "Version:\t2.2 (18)");

    TestReportLog report;
    InstalledUpdates::Report(report.Log(), false);
    // The whole list is a single log entry, equal to what Print gives at five tabs.
    EXPECT_EQ(report.Entries(),
              (std::vector<std::string>{"SEARCHING FOR INSTALLED UPDATES...", WideToNarrow(updates.Print(5))}));
}

TEST_F(InstalledUpdatesSection, AnyFailureEndsTheListWithOneMessage) {
    const std::string io = WideToNarrow(DominoApiTools::GetStatusText(ERR_SI_DB_IO));
    struct Case {
        std::string name;
        std::string notes;
        test_support::Fault fault; // fails with an I/O error, on RURizi.zor
        std::string message;
    };
    const std::string good = UpdateNote(kServer, JsonText("Scanning Engine"), "2.2 (18)", "");
    // The first two cases need no fault because the note's own data is refused. A third value in a
    // fault is the number of calls that succeed first: with two notes, 1 on NSFNoteOpen loads the
    // first and fails at the second.
    const std::vector<Case> cases = {
        {"a number for the item",
         UpdateNote(kServer, "7", "1", ""),
         {},
         "Could not load updateitem:  Invalid item-type \"install_item\" : Item is not type Text."},
        {"a text for the date",
         UpdateNote(kServer, JsonText("Domino Module"), "1", JsonText("yesterday")),
         {},
         "Could not load updateitem:  Item \"installed_date\" is not type Time."},
        {"the database does not open",
         good,
         {"NSFDbOpen", kConfiguration},
         "Could not open or close database connection:  Could not open the database: RURizi.zor: " + io + "."},
        {"the search fails",
         good,
         {"NSFSearch", kConfiguration},
         "Could not complete formula search:  Search failed" + io},
        {"a note does not open",
         good + "," + good,
         {"NSFNoteOpen", kConfiguration, 1},
         "Could not load updateitem:  Could not open note: " + io},
        // Closes: the search's own connection, then the first note's.
        {"a note's connection does not close",
         good + "," + good,
         {"NSFDbClose", kConfiguration, 1},
         "Could not load updateitem:  Could not close connection to the database: " + io + "."},
    };
    test_support::RunFaultTable(cases, [&](const Case &c, const test_support::FaultSwitch &fault) {
        SCOPED_TRACE(c.name);
        RemoveDocumentsOfForm(kForm);
        ImportNotes(kConfiguration, c.notes);
        // Armed only after the notes are in place and cleared straight after the report, so that
        // just Report runs under the fault.
        fault.Arm();
        TestReportLog report;
        InstalledUpdates::Report(report.Log(), false);
        fault.Clear();
        // The exact comparison also shows that no heading and no block of an already loaded note
        // is written before the message.
        EXPECT_EQ(report.Entries(), (std::vector<std::string>{"SEARCHING FOR INSTALLED UPDATES...", c.message}));
    });
}

} // namespace
