// The notes.ini, registration, file and profile sections, run in this process over the tools' test installation.
#include "tools/rvhealth/EnvironmentSections.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/CustomerProfile.h"
#include "common/ProfileNoteLock.h"
#include "common/ServerProfileDocument.h"
#include "common/TextEncoding.h"

#include "tools/rvhealth/FileCheck.h"
#include "tools/rvhealth/tests/HealthTestSupport.h"

namespace {

using namespace health_test;
namespace fs = std::filesystem;

// Five tabs, the same depth as the 5 that the file checks below are given; the environment and
// profile texts indent by it without being given a number.
const std::string kLine = "\n\t\t\t\t\t";

TEST(EnvironmentSections, AValueSplitsAtCommasWithoutBlanksAndATokenMatchesAWholeEntry) {
    tool_test::DataDirectory(); // the installation's notes.ini
    struct Case {
        std::string value;
        std::vector<std::string> entries;
        std::string token;
        bool found;
    };
    // Commas split and the parts are compared whole: "Router,,nrvjobs" gives three entries with an
    // empty one in the middle, while "nrvjobs," gives one. The token "Router," occurs in the raw
    // value of that first row but equals none of its entries, so a plain substring search would
    // fail there.
    const std::vector<Case> cases = {
        {"RVSMTP.DLL", {"RVSMTP.DLL"}, "rvsmtp.dll", false}, // case counts
        {"rvsmtp", {"rvsmtp"}, "rvsmtp.dll", false},
        {"rvrouter.dll", {"rvrouter.dll"}, "rvrouter", false},
        {"Router , SMTP,nrvjobs ,HTTP", {"Router", "SMTP", "nrvjobs", "HTTP"}, "nrvjobs", true},
        {"Router,nrv jobs", {"Router", "nrvjobs"}, "nrvjobs", true}, // a blank inside an entry is dropped too
        // notes.ini hands the value over without its final blank, which would have ended an empty last entry.
        {"Router,nrvjobs, ", {"Router", "nrvjobs"}, "nrvjobs", true},
        {"Router,,nrvjobs", {"Router", "", "nrvjobs"}, "Router,", false},
        {"Router,\tnrvjobs", {"Router", "\tnrvjobs"}, "nrvjobs", false}, // other white space stays
        {"nrvjobs,", {"nrvjobs"}, "nrvjobs", true},
        {"", {}, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("value \"" + c.value + "\"");
        SetIni("rvtest_list", c.value);
        // The list starts with an entry of its own to show that ReadIniTokens appends. If it
        // cleared the list first, the erase below would take away a real entry and the comparison
        // would fail.
        std::vector<std::string> entries = {"kept"};
        ReadIniTokens("rvtest_list", entries);
        entries.erase(entries.begin());
        EXPECT_EQ(entries, c.entries);
        EXPECT_EQ(FindIniToken("rvtest_list", c.token), c.found);
    }
    std::vector<std::string> entries;
    // An unset variable adds no entries, so not even the empty token is found in it.
    ReadIniTokens("rvtest_unset", entries);
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(FindIniToken("rvtest_unset", ""));
}

TEST(EnvironmentSections, TheTextsListValuesInListOrderAndTokensInVariableOrder) {
    tool_test::DataDirectory();
    SetIni("rvtest_b", "Release 8.5.3+FP1 Ä");
    SetIni("rvtest_a", "1");
    // The old text must be gone afterwards: PrintSystemEnvironment replaces what it is given.
    // CheckDominoEnvironment further down gets the filled text and must replace it as well.
    std::string text = "old";
    // An unset name keeps its line, with nothing after the equals sign, so the reader of the
    // report sees that it was asked for.
    PrintSystemEnvironment({"rvtest_b", "rvtest_unset", "rvtest_a"}, text);
    EXPECT_EQ(text, "SYSTEM ENVIRONMENT:" + kLine + "rvtest_b=Release 8.5.3+FP1 Ä" + kLine + "rvtest_unset=" + kLine +
                        "rvtest_a=1");

    // These two variables get their earlier values back at the end of the test, so later tests in
    // this process do not read them.
    const ScopedIni upperCase("EXTMGR_ADDINS", "RVSMTP.DLL");
    const ScopedIni blanks("ServerTasks", "Router, SMTP ,nrvjobs");
    // The map orders its keys, so the lines come as EXTMGR_ADDINS, NSF_HOOKS, ServerTasks and not
    // as written here. NSF_HOOKS is not set by this test: its line relies on the installation's
    // notes.ini naming rvrouter.
    const std::map<std::string, std::string> table = {
        {"ServerTasks", "nrvjobs"}, {"NSF_HOOKS", "rvrouter"}, {"EXTMGR_ADDINS", "rvsmtp.dll"}};
    CheckDominoEnvironment(table, text);
    EXPECT_EQ(text, "DOMINO ENVIRONMENT VARIABLES:" + kLine + "rvsmtp.dll was not found in EXTMGR_ADDINS." + kLine +
                        "rvrouter was found in NSF_HOOKS." + kLine + "nrvjobs was found in ServerTasks.");
}

TEST(FileCheck, PathsAreListedAsBuiltInListOrder) {
    const std::string folder = tool_test::RootDirectory() + "/files";
    fs::create_directories(folder + "/b.dll"); // a folder of that name counts
    std::ofstream(folder + "/a.dll") << "x";
    const std::wstring wideFolder = fs::path(folder).wstring();
    // The order c, a, b is neither sorted nor the order of creation, so the expected text shows
    // that the list's own order is kept. c.dll is never made and gives the "not found" line.
    const std::vector<std::wstring> files = {wideFolder + L"/c.dll", wideFolder + L"/a.dll", wideFolder + L"/b.dll"};

    std::wstring text = L"old";
    CheckFiles(files, text, 5);
    EXPECT_EQ(WideToNarrow(text), "FILE CHECK:" + kLine + folder + "/c.dll was not found." + kLine + folder +
                                      "/a.dll was found." + kLine + folder + "/b.dll was found.");
    // The third argument is the number of tabs: with 0 only the line break is left before the
    // path. The text still holds the result of the call before, which must be replaced.
    CheckFiles({files[1]}, text, 0);
    EXPECT_EQ(WideToNarrow(text), "FILE CHECK:\n" + folder + "/a.dll was found.");
    // Without files the heading stands alone, with no line break after it.
    CheckFiles({}, text, 5);
    EXPECT_EQ(text, L"FILE CHECK:");

    // The profile-note lock: not made yet, usable (also while a writer holds it), or the reason it is not. The check
    // makes neither the file nor its folder: made by another user, they would lock the server's writers out.
    const std::string productFolder = tool_test::DataDirectory() + "/Ravelin";
    const std::string lockPath = productFolder + "/rvprofile.lock";
    const std::string lockLine = kLine + lockPath + " can be locked.";
    const std::string notMadeLine = kLine + lockPath + " was not made yet.";
    fs::create_directories(productFolder);
    fs::remove(lockPath);
    // Unlike CheckFiles, the lock check appends: the heading put in here must still be there, and
    // the later calls on a cleared text give the line alone.
    text = L"FILE CHECK:";
    CheckProfileNoteLock(text, 5);
    EXPECT_EQ(WideToNarrow(text), "FILE CHECK:" + notMadeLine);
    EXPECT_FALSE(fs::exists(lockPath));
    // Moving the folder aside tests the case of a missing folder without losing what is in it.
    fs::rename(productFolder, productFolder + ".aside");
    text.clear();
    CheckProfileNoteLock(text, 5);
    // The result is kept in a variable because the folder is put back before anything is compared.
    // A folder made by the check has to be removed first, or the rename back could fail on it.
    const bool folderMade = fs::exists(productFolder);
    fs::remove_all(productFolder);
    fs::rename(productFolder + ".aside", productFolder);
    EXPECT_EQ(WideToNarrow(text), notMadeLine);
    EXPECT_FALSE(folderMade);
    {
        // The lock lives to the end of this block, so the check inside runs while it is held. The
        // check after the block finds the file left behind and free, and must give the same line.
        const ProfileNoteLock held; // the writers make it
        ASSERT_TRUE(held.Held());
        text.clear();
        CheckProfileNoteLock(text, 5);
        EXPECT_EQ(WideToNarrow(text), lockLine);
    }
    text.clear();
    CheckProfileNoteLock(text, 5);
    EXPECT_EQ(WideToNarrow(text), lockLine);
    fs::remove(lockPath);
    // A folder in the place of the lock file makes opening it for writing fail with EISDIR, even
    // for a user whom file permissions would not stop.
    fs::create_directories(lockPath);
    text.clear();
    CheckProfileNoteLock(text, 5);
    // Removed before the comparison, so that a failing test does not leave a folder where the
    // profile writers need their lock file.
    fs::remove(lockPath);
    EXPECT_EQ(WideToNarrow(text),
              kLine + "Could not check the profile-note lock file " + lockPath +
                  ": opening the existing file for writing (without making it) failed: " + std::strerror(EISDIR) + ".");

    // The program directory ends with a separator, the data directory does not; neither gives a doubled one.
    EXPECT_EQ(DiagnosticFiles(L"/p/", L"/d"),
              (std::vector<std::wstring>{L"/p/rvcore.dll", L"/p/rvkit.dll", L"/p/nrvjobs.exe", L"/p/rvsmtp.dll",
                                         L"/p/rvrouter.dll", L"/d/RURizi.zor", L"/d/VOVaze002.ntf"}));
}

TEST(ProfileSections, ADumpOrTheReasonWhyTheProfileCouldNotBeRead) {
    // Without the database both Load calls below must fail. The two side files go with it so that
    // nothing of the old database is left.
    for (const char *file : {"RURizi.zor", "RURizi.zor-wal", "RURizi.zor-shm"}) {
        fs::remove(tool_test::DataDirectory() + "/" + file); // made by an earlier test of this process, if any
    }
    // The reasons are taken from the classes themselves, so the report is compared with whatever
    // they say and this test does not repeat their wording.
    std::wstring customerFailure, serverFailure;
    try {
        CustomerProfile().Load();
    } catch (CustomerProfile::CustomerProfileError error) {
        customerFailure = error.Message();
    }
    try {
        ServerProfileDocument().Load();
    } catch (ServerProfileDocument::ServerProfileDocumentError error) {
        serverFailure = error.Message();
    }
    // Guards the comparisons below: an empty reason would mean that Load did not throw, and there
    // would be no failure to report.
    ASSERT_NE(customerFailure, L"");
    ASSERT_NE(serverFailure, L"");
    EXPECT_EQ(ReportCustomerProfile(), L"Could not load Customer profile: " + customerFailure);
    EXPECT_EQ(ReportServerProfile(), L"Could not load Server profile: " + serverFailure);

    tool_test::CreateConfigurationDatabase();
    CustomerProfile customer;
    customer.SetOrganization(L"Acme Müller");
    // The report function takes no profile and reads the stored one, so the change has to be
    // written to the database first. The umlaut checks the way from wide text to the stored item
    // and back.
    customer.Update();
    const std::vector<std::string> customerLines = Lines(WideToNarrow(ReportCustomerProfile()));
    EXPECT_EQ(customerLines.front(), "CUSTOMERPROFILE:");
    EXPECT_EQ(customerLines.at(1), "\t\t\t\t\tOrganization(Acme Müller)");
    const std::vector<std::string> serverLines = Lines(WideToNarrow(ReportServerProfile()));
    EXPECT_EQ(serverLines.front(), "SERVERPROFILE:");
    EXPECT_EQ(serverLines.at(1), "\t\t\t\t\tServer name(Mail1/Acme)");
}

} // namespace
