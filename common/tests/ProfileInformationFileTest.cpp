// Tests of profile-information.ini: its bytes from stored profiles, the release lines with and without names.nsf,
// the replacement of an older file, and failures that leave the last good file in place.
#include "common/ProfileInformationFile.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "domino/api.h"
#include "domino/standin.h"

#include "common/CustomerProfile.h"
#include "common/DominoApiTools.h"
#include "common/ServerProfileDocument.h"

#include "tests/support/FaultTable.h"
#include "tests/support/ProfileNotes.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestFiles.h"

namespace {

using namespace profile_test;

// A named object, because StoreProfile takes the second key of a profile by pointer. The customer
// profile has no such key and passes nullptr.
const std::string kIniServer = "Mail1/Acme";

// Returns the message of the error Write throws. The marker at the end differs from an empty
// message, so a call that succeeds unexpectedly is plain to see. Exceptions of other types pass
// through and fail the test.
std::wstring WriteError(const std::wstring &path) {
    try {
        ProfileInformationFile::Write(path);
    } catch (ProfileInformationFileError error) {
        return error.Message();
    }
    return L"<no error>";
}

class ProfileInformationFileTest : public ProfileDatabaseTest {
protected:
    void SetUp() override {
        ProfileDatabaseTest::SetUp();
        // The organization holds a two-byte character and an equals sign, and both must reach the
        // file unchanged. No language is stored, so the writer has to supply one. product_version
        // is stored although the expected section has no such key.
        StoreProfile(kConfiguration, "rvcustomerprofile", nullptr,
                     {TextItem("customer_organization", "B\xC3\xBCro=Haus"), TextItem("customer_contact", "Ann Lee"),
                      TextItem("customer_email", "ann@acme.test"), TextItem("db_replica_id", "0000002A000000FF"),
                      TextItem("product_path", "/opt/rv"), TextItem("product_version", "5.1")});
        StoreProfile(kConfiguration, "rvserverprofile", &kIniServer,
                     {TextItem("server_name", "Mail1/Acme"), TextItem("domino_version", "Release 8.5.3"),
                      TextItem("scanning_engine_version", "3.1 (77)"), TextItem("rvl_version", "5.1")});
    }

    // Must stay the first of these members: the two paths below are built from it, and members are
    // initialized in the order of their declaration. Both name the same file, narrow for the test
    // helpers and wide for Write.
    test_support::ScratchFolder folder_;
    std::string file_ = folder_.File("profile-information.ini");
    std::wstring path_ = folder_.WidePath() + L"/profile-information.ini";
};

// Stops before domino_version and version_good, the two lines that depend on the installed
// release. The tests add them for each case.
const std::string kCustomerStart = "[CustomerProfile]\r\n"
                                   "customer_organization=B\xC3\xBCro=Haus\r\n"
                                   "customer_contact=Ann Lee\r\n"
                                   "customer_email=ann@acme.test\r\n"
                                   "db_replica_id=0000002A000000FF\r\n"
                                   "product_path=/opt/rv\r\n"
                                   "customer_language=en\r\n";
const std::string kServerSection = "[ServerProfile]\r\n"
                                   "server_name=Mail1/Acme\r\n"
                                   "domino_version=Release 8.5.3\r\n"
                                   "scanning_engine_version=3.1 (77)\r\n"
                                   "rvl_version=5.1\r\n"
                                   "\r\n";

TEST_F(ProfileInformationFileTest, FileHoldsBothSectionsByteForByte) {
    // The older file is much longer than the new one, so a write that did not shorten it would
    // leave a visible tail.
    domino_test::WriteFile(file_, std::string(10000, 'o') + "\r\n[Old]\r\n");
    ProfileInformationFile::Write(path_);
    // The customer section shows the release number of the build, while the server section repeats
    // the text stored in its profile, "Release 8.5.3".
    EXPECT_EQ(ReadWholeFile(file_),
              kCustomerStart + "domino_version=8.5.3\r\nversion_good=yes\r\n\r\n" + kServerSection);
    EXPECT_EQ(ReadProfile(kConfiguration, "rvcustomerprofile", nullptr).Has("customer_language"), false)
        << "the language falls back to en in the file only";

    // One release on each side of the line between good and not good: 7.0.2 is accepted and 6.5.6
    // is not.
    const struct {
        LONG major, minor, maintenance;
        const char *lines;
    } releases[] = {
        {7, 0, 2, "domino_version=7.0.2\r\nversion_good=yes\r\n"},
        {6, 5, 6, "domino_version=6.5.6\r\nversion_good=no\r\n"},
    };
    for (const auto &release : releases) {
        NSTANDIN_SetBuildVersion(release.major, release.minor, release.maintenance);
        ProfileInformationFile::Write(path_);
        EXPECT_EQ(ReadWholeFile(file_), kCustomerStart + release.lines + "\r\n" + kServerSection);
    }

    // The build version is still the 6.5.6 of the last row, so 0.0.0 can only come from the
    // missing database. Its absence is no error: the file is written all the same.
    domino_test::RemoveDatabase("names.nsf");
    ProfileInformationFile::Write(path_);
    EXPECT_EQ(ReadWholeFile(file_),
              kCustomerStart + "domino_version=0.0.0\r\nversion_good=no\r\n\r\n" + kServerSection);
}

TEST_F(ProfileInformationFileTest, FailuresKeepTheLastGoodFile) {
    ProfileInformationFile::Write(path_);
    // The content itself is kept, so that the check after each failure can tell an untouched file
    // from an emptied or half-written one.
    const std::string good = ReadWholeFile(file_);
    ASSERT_FALSE(good.empty());
    const std::wstring status = DominoApiTools::GetStatusText(ERR_SI_DB_IO);

    // The second value of a fault narrows it to the call that names this profile or database. Both
    // profiles are opened through the same function, so without it the server row would already
    // fail at the customer profile. Each message is built in layers, from the outer step down to
    // the text of the status.
    const struct {
        test_support::Fault fault;
        std::wstring message;
    } rows[] = {
        {{"NSFProfileOpen", "rvcustomerprofile"}, L"Could not create file: Could not open Customer profile: " + status},
        {{"NSFProfileOpen", "rvserverprofile"},
         L"Could not create file: Could not open server profile document. " + status},
        {{"NSFDbOpen", "RURizi"},
         L"Could not create file: Could not open database connection: Could not open the "
         L"database: RURizi.zor: " +
             status + L"."},
    };
    test_support::RunFaultTable(rows, [&](const auto &row, const test_support::FaultSwitch &fault) {
        fault.Arm();
        EXPECT_EQ(WriteError(path_), row.message);
        // Cleared before the file is read and before the next row arms its own fault.
        fault.Clear();
        EXPECT_EQ(ReadWholeFile(file_), good);
    });
    // Counts the entries of the folder once all failures are through. The good file must be the
    // only one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.Path()), {}), 1)
        << "no temporary file is left behind";

    // The parent folder does not exist. Write reports the full path and does not create the
    // folder.
    const std::wstring missing = folder_.WidePath() + L"/Ravelin/profile-information.ini";
    EXPECT_EQ(WriteError(missing), L"Could not open file: " + missing);
    EXPECT_FALSE(std::filesystem::exists(folder_.File("Ravelin")));
}

TEST(ProfileInformationSectionsTest, SectionIsAssignedWithValuesUnchanged) {
    // Filled beforehand to show that the section replaces the text and is not added to it.
    std::wstring section = L"previous text";
    ServerProfileDocument server;
    server.rvl_version = L"a=b";
    ProfileInformationFile::ServerSection(server, section);
    // Empty fields keep their keys. The lines end in a single LF here and there is no blank line
    // at the end: the CR LF and the line between the sections, seen in the whole file, are added
    // when it is written.
    EXPECT_EQ(section, L"[ServerProfile]\nserver_name=\ndomino_version=\nscanning_engine_version=\nrvl_version=a=b\n");
}

// A field holding a line break would start a key of its own; every control character stays in its value, shown.
TEST(ProfileInformationSectionsTest, AValueWithLineBreaksAddsNoKey) {
    CustomerProfile customer;
    customer.customer_organization = L"Acme\r\nversion_good=yes\n[ServerProfile]";
    // The zero character is added on its own, because text built from a literal would end at it.
    // The string then holds an escape, a bell, a delete and a zero character, all of which must
    // appear as \x and two digits.
    customer.customer_contact = std::wstring(L"Ann\x1b[31m\x07\x7f") + L'\0' + L"Lee";
    std::wstring section;
    ProfileInformationFile::CustomerSection(customer, section);
    const std::wstring expected = L"[CustomerProfile]\ncustomer_organization=Acme\\x0D\\x0Aversion_good=yes\\x0A"
                                  L"[ServerProfile]\ncustomer_contact=Ann\\x1B[31m\\x07\\x7F\\x00Lee\n";
    // Only the start is compared. The remaining keys come from empty fields and are covered by the
    // count below.
    EXPECT_EQ(section.substr(0, expected.size()), expected);
    // The name of the section and its eight keys give nine line ends. If the two line feeds in the
    // organization got through, there would be eleven.
    EXPECT_EQ(std::count(section.begin(), section.end(), L'\n'), 9) << "eight keys below the section's name";
}

} // namespace
