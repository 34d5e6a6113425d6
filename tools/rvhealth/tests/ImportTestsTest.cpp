// The user-import test of the report, run in this process on the tools' test installation: one block for the
// directory load and one per batch of 50, the profile documents it leaves, and the stop without a server name.
#include "tools/rvhealth/ImportTests.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domino/api.h"

#include "tests/support/TypedItems.h"
#include "tools/rvhealth/tests/HealthTestSupport.h"

namespace {

using namespace health_test;
using test_support::ListItem;
using test_support::SetItem;
using test_support::TextItem;
using test_support::TypedItem;

// Person documents in names.nsf, each naming a mail file of its own, made through the API for speed.
void AddUsers(int count) {
    DBHANDLE names = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("names.nsf", &names), NOERROR);
    for (int n = 0; n < count; ++n) {
        const std::string mailFile = "mail/user" + std::to_string(n);
        DBHANDLE mail = NULLHANDLE;
        ASSERT_EQ(NSFDbCreate((tool_test::DataDirectory() + "/" + mailFile + ".nsf").c_str(), 0, TRUE), NOERROR);
        ASSERT_EQ(NSFDbOpen((mailFile + ".nsf").c_str(), &mail), NOERROR);
        DBREPLICAINFO replica{};
        replica.ID.Innards[1] = 0x00000C00;
        replica.ID.Innards[0] = static_cast<DWORD>(n + 1);
        ASSERT_EQ(NSFDbReplicaInfoSet(mail, &replica), NOERROR);
        NSFDbClose(mail);

        NOTEHANDLE person = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(names, &person), NOERROR);
        const std::string fullName = "CN=User " + std::to_string(n) + "/O=Acme";
        for (const TypedItem &item :
             {TextItem("Form", "Person"), TextItem("Type", "Person"), TextItem("MailServer", kServer),
              TextItem("MailFile", mailFile), ListItem("FullName", {fullName})}) {
            ASSERT_EQ(SetItem(person, item), NOERROR) << item.name;
        }
        ASSERT_EQ(NSFNoteUpdate(person, 0), NOERROR);
        NSFNoteClose(person);
    }
    NSFDbClose(names);
}

class ImportTestSection : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tool_test::CreateConfigurationDatabase(); }
    // Each test starts without the persons and profiles other tests of this process stored, and leaves none.
    void SetUp() override { RemovePersonsAndProfiles(); }
    void TearDown() override { RemovePersonsAndProfiles(); }
    static void RemovePersonsAndProfiles() {
        RemoveDocumentsOfForm("Person", "names.nsf");
        RemoveDocumentsOfForm("rvProfile");
    }
};

TEST_F(ImportTestSection, OneBlockForTheDirectoryAndOnePerBatchOfFifty) {
    TestReportLog emptyDirectory;
    TestNabImport(emptyDirectory.Log(), false);
    const std::vector<std::string> loadOnly = emptyDirectory.Entries();
    ASSERT_EQ(loadOnly.size(), 2u);
    EXPECT_EQ(loadOnly[0], "Testing NabImport.");
    EXPECT_EQ(loadOnly[1].rfind("LOADING DIRECTORY:\n\n", 0), 0u) << loadOnly[1];

    AddUsers(120);
    TestReportLog report;
    TestNabImport(report.Log(), false);
    const std::vector<std::string> entries = report.Entries();
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0], "Testing NabImport.");
    EXPECT_EQ(entries[1].rfind("LOADING DIRECTORY:\n", 0), 0u);
    EXPECT_NE(entries[1].find("Processed.: 0"), std::string::npos) << entries[1];
    const std::vector<std::string> processed = {"Processed.: 50", "Processed.: 50", "Processed.: 20"};
    for (std::size_t batch = 0; batch < processed.size(); ++batch) {
        const std::string &block = entries[2 + batch];
        EXPECT_EQ(block.rfind("IMPORTING:\n", 0), 0u) << block; // the import's report starts on a line of its own
        EXPECT_NE(block.find(processed[batch]), std::string::npos) << block;
    }
    EXPECT_EQ(DocumentsOfForm("rvProfile").size(), 120u);
}

TEST_F(ImportTestSection, WithoutAServerNameNothingIsImported) {
    AddUsers(2);
    const std::size_t documentsBefore = DocumentsOfForm("rvProfile").size();
    const ScopedIni noServerName("ServerName", "");
    TestReportLog report;
    TestNabImport(report.Log(), false);
    EXPECT_EQ(report.Entries(),
              (std::vector<std::string>{"Testing NabImport.", "No servername found. Stopping NabImport."}));
    EXPECT_EQ(DocumentsOfForm("rvProfile").size(), documentsBefore);
}

} // namespace
