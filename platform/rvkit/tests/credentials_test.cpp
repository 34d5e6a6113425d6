// Engine stand-in: the line a task gets at the engine's load when notes.ini gives the product no community
// credentials, so that every message would pass unscanned.
#include <string>
#include <vector>

#include "../src/notes_ini.h"
#include "standin_fixture.h"
#include "tests/support/OwnProcess.h"
#include "tests/support/ScratchInstallation.h"

using namespace rvtest;

namespace {

constexpr char kUnscanned[] = "the scanning engine has no community credentials, every message passes unscanned: ";

TEST(MissingCredentials, EachMissingOrUnusableSettingIsNamedAndNoValueShown) {
    const struct {
        std::vector<std::string> lines;
        std::string causes; // empty: a message may be scanned
    } rows[] = {
        {{"[Notes]", "rvl_community_account=4711", "rvl_community_password=secret"}, ""},
        {{}, "notes.ini has no rvl_community_account and notes.ini has no rvl_community_password"},
        {{"rvl_community_password=secret"}, "notes.ini has no rvl_community_account"},
        {{"rvl_community_account=4711"}, "notes.ini has no rvl_community_password"},
        {{"rvl_community_account=4711", "rvl_community_password="}, "rvl_community_password is empty"},
        {{"rvl_community_account=0", "rvl_community_password=secret"}, "rvl_community_account is 0 or not a number"},
        {{"rvl_community_account=00", "rvl_community_password=secret"}, "rvl_community_account is 0 or not a number"},
        {{"rvl_community_account=acme", "rvl_community_password=secret"}, "rvl_community_account is 0 or not a number"},
        {{"rvl_community_account=", "rvl_community_password="},
         "rvl_community_account is 0 or not a number and rvl_community_password is empty"},
        // The product reads the number at the value's start, past blanks and a sign.
        {{"rvl_community_account= \t-0047x", "rvl_community_password=secret"}, ""},
        {{"rvl_community_account=+ 1", "rvl_community_password=secret"}, "rvl_community_account is 0 or not a number"},
        {{"rvl_community_account=99999999999999999999", "rvl_community_password=secret"}, ""},
        // Names without regard to case; the first line of a name wins.
        {{"RVL_Community_Account=1", "rvl_community_password=", "rvl_community_password=secret"},
         "rvl_community_password is empty"},
    };
    for (const auto &row : rows) {
        const std::string causes = rvkit::MissingCredentials(row.lines);
        EXPECT_EQ(causes, row.causes) << ::testing::PrintToString(row.lines);
        for (const char *value : {"secret", "acme", "4711"})
            EXPECT_EQ(causes.find(value), std::string::npos) << causes;
    }
}

class LoadLineTest : public EngineTest {
protected:
    // Loads the engine twice in this process over a notes.ini of the given lines: 0, or 2 when a load fails.
    int LoadTwice(const std::string &notesIni) {
        test_support::ScratchInstallation installation{"rvkit-credentials-"};
        installation.WriteNotesIni(notesIni);
        for (int load = 0; load < 2; ++load) {
            if (Initialize(core_) != RVKIT_OK)
                return 2;
            RVKIT_Engine_Shutdown();
        }
        return 0;
    }
};

// Said once in a task, at the engine's load, on the standard error that the server writes into its console log.
TEST_F(LoadLineTest, MissingCredentialsAreSaidOnceAtTheFirstLoad) {
    const tool_test::RunOutput child =
        test_support::RunInOwnProcess([this] { return LoadTwice("rvl_community_password=\n"); });
    EXPECT_EQ(child.exitCode, 0) << child.output << child.errorOutput;
    EXPECT_EQ(child.errorOutput, "rvkit_tests: " + std::string(kUnscanned) +
                                     "notes.ini has no rvl_community_account and rvl_community_password is empty\n");
}

TEST_F(LoadLineTest, NothingIsSaidWithCredentials) {
    const tool_test::RunOutput child = test_support::RunInOwnProcess(
        [this] { return LoadTwice("rvl_community_account=4711\nrvl_community_password=secret\n"); });
    EXPECT_EQ(child.exitCode, 0) << child.output << child.errorOutput;
    EXPECT_EQ(child.errorOutput, "");
}

} // namespace
