// The test events and the event listing, run in this process on the configuration database that rvmkconf made:
// three events written in the order 3, 5, 4 (or up to the first refused write), and the listing with one line per
// document, an error line in place of a document that cannot be read, and one message when the search fails.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domino/standin.h"

#include "common/DominoApiTools.h"
#include "common/TextEncoding.h"

#include "tests/support/FaultTable.h"
#include "tools/rvhealth/GetRvlEvents.h"
#include "tools/rvhealth/TestEvents.h"
#include "tools/rvhealth/tests/HealthTestSupport.h"

namespace {

using namespace health_test;

const std::string kOpening = "Creating ravelin test events.";
const std::string kClosing = "Done creating ravelin test events.";
const std::string kListingOpening = "Testing Get RVL events:";
const std::string kListingClosing = "Done Testing Get RVL events.";

// The status text that the injected I/O faults lead to, looked up through the common API tools so
// that the expected messages do not repeat its wording.
std::string IoText() {
    return WideToNarrow(DominoApiTools::GetStatusText(ERR_SI_DB_IO));
}

// The value of a stored number item (shown by the reader as the hex of its eight bytes).
double NumberOf(const Document &items, const std::string &name) {
    const std::string hex = ValueOf(items, name);
    unsigned char bytes[sizeof(double)] = {};
    // Digits 2n and 2n+1 make byte n, in stored order, so copying the bytes gives the number back.
    // On a little-endian machine 3.0 is stored as 0000000000000840. The bound keeps the loop
    // inside both the eight bytes and the text.
    for (std::size_t index = 0; index < sizeof bytes && 2 * index + 1 < hex.size(); ++index)
        bytes[index] = static_cast<unsigned char>(std::stoul(hex.substr(2 * index, 2), nullptr, 16));
    double value = -1;
    std::memcpy(&value, bytes, sizeof value);
    // Hex text that is not exactly 16 digits long gives -1, which no expected category equals;
    // longer text is rejected here although its first eight bytes were read.
    return hex.size() == 2 * sizeof(double) ? value : -1;
}

// The category and the time are JSON values already, while the event text is quoted here. That
// lets a caller store a wrong type: "5" becomes a number item, and JsonText("today") a text where
// a time belongs. An empty category or time leaves its item out.
std::string EventNote(const std::string &category, const std::string &text, const std::string &reported) {
    std::vector<std::pair<std::string, std::string>> items = {{"Form", JsonText("rvEvent")}};
    if (!category.empty())
        items.emplace_back("category_text", category);
    items.emplace_back("event", JsonText(text));
    if (!reported.empty())
        items.emplace_back("reported", reported);
    return DocumentJson(items);
}

// The database is made once for all tests here, and each test starts without event documents, so
// counts and listings hold only what that test wrote.
class EventSections : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tool_test::CreateConfigurationDatabase(); }
    void SetUp() override { RemoveDocumentsOfForm("rvEvent"); }
    // Runs after a failed assertion too, so a fault still armed at that point cannot reach the
    // next test.
    void TearDown() override { NSTANDIN_ClearInjections(); }
};

TEST_F(EventSections, ThreeTestEventsAreWrittenInTheOrderThreeFiveFour) {
    TestReportLog report;
    CreateTestEvents(report.Log(), false);
    EXPECT_EQ(report.Entries(), (std::vector<std::string>{kOpening, kClosing}));
    const std::vector<Document> events = DocumentsOfForm("rvEvent");
    ASSERT_EQ(events.size(), 3u);
    // Compared by position with the documents as the reader returns them, so a change in the order
    // of writing fails here even if all three events are present.
    const std::vector<std::pair<double, std::string>> expected = {
        {3, "This is a testmessage in the NABImport-category."},
        {5, "This is a testmessage in the softwareupdate-category."},
        {4, "This is a testmessage in the Usersync-category."},
    };
    for (std::size_t index = 0; index < events.size(); ++index) {
        EXPECT_EQ(NumberOf(events[index], "category"), expected[index].first);
        EXPECT_EQ(ValueOf(events[index], "event"), expected[index].second);
        EXPECT_EQ(ValueOf(events[index], "Server"), kServer);
        EXPECT_EQ(ValueOf(events[index], "Subject"), "Ravelin Event");
    }

    // Without a server name the events are written all the same, with an empty server.
    RemoveDocumentsOfForm("rvEvent");
    // Set only now, so the first half ran with the installation's server name; it comes back when
    // the test ends.
    const ScopedIni noServerName("ServerName", "");
    CreateTestEvents(report.Log(), false);
    for (const Document &event : DocumentsOfForm("rvEvent"))
        EXPECT_EQ(ValueOf(event, "Server"), "");
}

TEST_F(EventSections, TheFirstRefusedWriteEndsTheStep) {
    const std::string refused = "Create event error: NsfNoteCreate failed with error: " + IoText();
    // The first, then the second event's note cannot be created.
    test_support::RunFaultTable(
        test_support::EachCallInTurn({"NSFNoteCreate", kConfiguration}, 2),
        [&](const test_support::Fault &refusal, const test_support::FaultSwitch &fault) {
            // The fault lets this many calls through before it strikes, which is also the number
            // of events stored: with 0 the first note is refused and nothing is written, with 1
            // only the event of category 3 is.
            const DWORD written = refusal.after;
            RemoveDocumentsOfForm("rvEvent");
            // Armed around the section alone, so that neither the clean-up before it nor the
            // reading back after it can meet the fault.
            fault.Arm();
            TestReportLog report;
            CreateTestEvents(report.Log(), false);
            fault.Clear();
            // One error entry and no second attempt: the remaining events are not tried, but the
            // closing line is still written.
            EXPECT_EQ(report.Entries(), (std::vector<std::string>{kOpening, refused, kClosing}));
            const std::vector<Document> events = DocumentsOfForm("rvEvent");
            ASSERT_EQ(events.size(), written);
            if (written == 1) {
                EXPECT_EQ(NumberOf(events[0], "category"), 3);
            }
        });
}

TEST_F(EventSections, EachDocumentIsOneLineAndOneThatCannotBeReadAnErrorLine) {
    TestReportLog empty;
    TestGetRvlEvents(empty.Log(), false);
    EXPECT_EQ(empty.Entries(), (std::vector<std::string>{kListingOpening, kListingClosing}));

    const std::string time = R"({"time": "2026-12-16T06:32:00Z"})";
    // Five notes, one for each way a line can turn out: complete, without a time, without a
    // category, with a number as category, and with a text as time.
    ImportNotes(kConfiguration, EventNote(JsonText("User Import"), "first", time) + "," +
                                    EventNote(JsonText("Software Updates"), "no time", "") + "," +
                                    EventNote("", "no category", time) + "," + EventNote("5", "number", time) + "," +
                                    EventNote(JsonText("User Synchronization"), "wrong time", JsonText("today")));
    TestReportLog report;
    TestGetRvlEvents(report.Log(), false);
    // A missing item leaves its place empty, so the second line starts with the blank that follows
    // the time. An item of the wrong type costs the document its line: "Now" and "Insert Error"
    // take the places of time and category, and the listing goes on with the next one.
    EXPECT_EQ(report.Entries(),
              (std::vector<std::string>{
                  kListingOpening,
                  "16/12/2026 06:32:00 [User Import] first",
                  " [Software Updates] no time",
                  "16/12/2026 06:32:00 [] no category",
                  "Now [Insert Error] NsfNote Error: Invalid item-type \"category_text\" : Item is not type Text.",
                  "Now [Insert Error] NsfNote Error: Item \"reported\" is not type Time.",
                  kListingClosing,
              }));
}

TEST_F(EventSections, ReadFailuresStandInForTheirDocumentAndSearchFailuresEndTheListing) {
    const std::string io = IoText();
    const std::string time = R"({"time": "2026-12-16T06:32:00Z"})";
    ImportNotes(kConfiguration, EventNote(JsonText("User Import"), "one", time) + "," +
                                    EventNote(JsonText("User Import"), "two", time) + "," +
                                    EventNote(JsonText("User Import"), "three", time));
    const std::string one = "16/12/2026 06:32:00 [User Import] one";
    const std::string two = "16/12/2026 06:32:00 [User Import] two";
    const std::string three = "16/12/2026 06:32:00 [User Import] three";
    struct Case {
        test_support::Fault fault; // fails once with an I/O error; the section uses no other database
        std::vector<std::string> lines;
    };
    // The number is how many calls succeed before the one that fails. For NSFDbClose, call 1
    // belongs to the search, 2 to 4 to the three documents and 5 to the listing. So 1 hits the
    // first document, whose line is there already and gets an error line after it: four lines for
    // three documents. With 4 all three were read, yet only the error is reported.
    const std::vector<Case> cases = {
        {{"NSFNoteOpen", nullptr, 1}, {one, "Now [Insert Error] NoteHandle Error: Could not open note: " + io, three}},
        // Closes: the search's own connection first, then the first document's, read before it failed to close.
        {{"NSFDbClose", nullptr, 1},
         {one, "Now [Insert Error] NsfDbConnection Error: Could not close connection to the database: " + io + ".", two,
          three}},
        {{"NSFDbOpen"},
         {"Error Testing Get RVL events: NsfDbConnection Error: Could not open the database: RURizi.zor: " + io + "."}},
        {{"NSFFormulaCompile"},
         {"Error Testing Get RVL events: Formula Error: Could not compile searchFormula: " + io}},
        // The connection the listing holds closes last.
        {{"NSFDbClose", nullptr, 4},
         {"Error Testing Get RVL events: NsfDbConnection Error: Could not close connection to the database: " + io +
          "."}},
    };
    test_support::RunFaultTable(cases, [&](const Case &c, const test_support::FaultSwitch &fault) {
        fault.Arm();
        TestReportLog report;
        TestGetRvlEvents(report.Log(), false);
        fault.Clear();
        // Opening and closing lines are expected in every case, also when the search fails and no
        // document is listed.
        std::vector<std::string> expected = {kListingOpening};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        expected.push_back(kListingClosing);
        EXPECT_EQ(report.Entries(), expected);
    });
}

} // namespace
