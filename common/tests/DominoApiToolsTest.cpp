// Tests of the Domino API helpers: status texts, notes.ini variables, replica ids, seconds until a time, flag texts
// and the current-time helper.
#include "common/DominoApiTools.h"

#include <string>

#include <gtest/gtest.h>

#include "domino/api.h"
#include "domino/standin.h"

#include "common/CurrentTime.h"

#include "tests/support/DominoTestData.h"
#include "tests/support/FaultTable.h"

namespace {

using domino_test::DominoTest;

// Gives a database a known replica id. The information is read first and written back with just
// the id changed, so its other fields stay as they were. A failed ASSERT ends this helper but not
// the test that called it.
void SetReplicaId(const std::string &fileName, DWORD high, DWORD low) {
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen(fileName.c_str(), &db), NOERROR);
    DBREPLICAINFO info{};
    ASSERT_EQ(NSFDbReplicaInfoGet(db, &info), NOERROR);
    // The second element is the high half, which comes first in the text of the id.
    info.ID.Innards[1] = high;
    info.ID.Innards[0] = low;
    ASSERT_EQ(NSFDbReplicaInfoSet(db, &info), NOERROR);
    NSFDbClose(db);
}

using StatusTextTest = DominoTest;

TEST_F(StatusTextTest, UpperFlagBitsDoNotChangeTheText) {
    const std::wstring expected = L"Invalid handle";
    // Covers both upper bits, alone and together. They are flags beside the code and have to be
    // removed before the text is looked up.
    for (STATUS flags : {0x0000, 0x4000, 0x8000, 0xC000}) {
        const auto status = static_cast<STATUS>(ERR_SI_INVALID_HANDLE | flags);
        EXPECT_EQ(DominoApiTools::GetStatusText(status), expected) << std::hex << status;
        EXPECT_EQ(DominoApiTools::GetStatusTextNarrow(status), "Invalid handle") << std::hex << status;
    }
    EXPECT_EQ(DominoApiTools::GetStatusText(ERR_ITEM_NOT_FOUND | 0x4000), L"Note item not found");
}

// When the API cannot give the text either, as when every call fails, the code still names the cause.
TEST_F(StatusTextTest, ATextTheApiCannotGiveIsTheCode) {
    NSTANDIN_Inject("OSLoadString", nullptr, ERR_SI_DB_IO, 0, 0);
    // The fallback drops the flag bits as well: with 0x4000 the status is 0x7E07, but the text
    // names 0x3E07. The code has four digits, padded with zeros as in 0x0222.
    EXPECT_EQ(DominoApiTools::GetStatusText(ERR_SI_DB_IO | 0x4000), L"Status 0x3E07");
    EXPECT_EQ(DominoApiTools::GetStatusTextNarrow(ERR_ITEM_NOT_FOUND), "Status 0x0222");
    // Success has an empty text even while the lookup fails, so it does not turn into "Status
    // 0x0000".
    EXPECT_EQ(DominoApiTools::GetStatusText(NOERROR), L"");
    NSTANDIN_ClearInjections();
}

using IniTest = DominoTest;

TEST_F(IniTest, ReadsPresentVariablesAndEmptiesTheOutputForMissingOnes) {
    std::string value = "old";
    EXPECT_TRUE(ReadIniVariable("ServerName", value));
    EXPECT_EQ(value, "Mail1/Acme");
    EXPECT_TRUE(ReadIniVariable("servername", value)); // names ignore case
    EXPECT_EQ(value, "Mail1/Acme");
    // A variable that is present but empty and one that is missing both give an empty text. The
    // return value alone tells them apart.
    EXPECT_TRUE(ReadIniVariable("rvl_empty", value));
    EXPECT_EQ(value, "");

    // Filled again so that the empty text after the failed read shows the output being cleared,
    // not left over from the read before.
    value = "old";
    EXPECT_FALSE(ReadIniVariable("rvl_no_such_variable", value));
    EXPECT_EQ(value, "");

    std::string server;
    EXPECT_TRUE(GetServerName(server));
    EXPECT_EQ(server, "Mail1/Acme");

    NSTANDIN_Inject("OSGetEnvironmentString", "ServerName", ERR_SI_ARGUMENT, 0, 0); // as if ServerName were missing
    server = "old";
    EXPECT_FALSE(GetServerName(server));
    EXPECT_EQ(server, "");
}

using ReplicaIdTest = DominoTest;

// Each half is padded to eight digits: 255 and 16 give 000000FF and 00000010, joined with the high
// half first.
TEST_F(ReplicaIdTest, FormatsSixteenUpperCaseDigitsHighWordFirst) {
    const std::string db = domino_test::CreateDatabase("replica.nsf");
    const struct {
        DWORD high, low;
        const wchar_t *expected;
    } cases[] = {
        {255, 16, L"000000FF00000010"},
        {0, 0, L"0000000000000000"},
        {0xDEADBEEF, 0x0123ABCD, L"DEADBEEF0123ABCD"},
    };
    for (const auto &c : cases) {
        SetReplicaId(db, c.high, c.low);
        DBHANDLE handle = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen(db.c_str(), &handle), NOERROR);
        // Starts with a text, so the comparison also shows that the id replaces the output and is
        // not appended to it.
        std::wstring id = L"old";
        DominoApiTools::GetReplicaId(handle, id);
        NSFDbClose(handle);
        EXPECT_EQ(id, c.expected);
    }
}

TEST_F(ReplicaIdTest, RefusedReplicaInformationLeavesTheOutputUnchanged) {
    const std::string db = domino_test::CreateDatabase("replica-fail.nsf");
    DBHANDLE handle = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen(db.c_str(), &handle), NOERROR);
    // The status carries a flag bit, yet the message below has the plain text of the code.
    NSTANDIN_Inject("NSFDbReplicaInfoGet", nullptr, ERR_SI_DB_IO | 0x8000, 0, 1);
    std::wstring id = L"unchanged";
    try {
        DominoApiTools::GetReplicaId(handle, id);
        ADD_FAILURE() << "no error";
    } catch (DominoApiTools::DominoApiToolsError error) {
        EXPECT_EQ(error.Message(), L"Could not retrieve replica information: Database could not be read or written");
    }
    EXPECT_EQ(id, L"unchanged");
    // GetReplicaId works on the caller's handle, so closing it remains the test's task after an
    // error too.
    NSFDbClose(handle);
}

TEST_F(ReplicaIdTest, NamesReplicaIdAndEveryFailureOfItsSteps) {
    domino_test::CreateDatabase("names.nsf");
    SetReplicaId("names.nsf", 0x00000001, 0x0000002A);
    std::wstring id;
    DominoApiTools::GetNamesReplicaId(id);
    EXPECT_EQ(id, L"000000010000002A");

    const std::wstring prefix = L"Could not get replicaid from names.nsf: ";
    const struct {
        // Each row brings its own status, so that the three steps, open, query and close, are told
        // apart by their status texts as well.
        test_support::Fault fault;
        std::wstring message;
    } cases[] = {
        {{"NSFDbOpen", "names.nsf", 0, ERR_SI_DB_BUSY},
         L"Could not open the database: names.nsf: Database is locked by another process."},
        {{"NSFDbReplicaInfoGet", "names.nsf", 0, ERR_SI_DB_IO},
         L"Could not retrieve replica information: Database could not be read or written"},
        {{"NSFDbClose", "names.nsf", 0, ERR_SI_INVALID_HANDLE},
         L"Could not close connection to the database: Invalid handle."},
    };
    test_support::RunFaultTable(cases, [&](const auto &c, const test_support::FaultSwitch &fault) {
        fault.Arm();
        std::wstring output = L"unchanged";
        try {
            DominoApiTools::GetNamesReplicaId(output);
            ADD_FAILURE() << "no error";
        } catch (DominoApiTools::DominoApiToolsError error) {
            EXPECT_EQ(error.Message(), prefix + c.message);
        }
        // Holds for the close failure too, where the id had already been read: the output is set
        // after all steps have succeeded.
        EXPECT_EQ(output, L"unchanged");
    });

    // Comes last because the table above needs the database.
    domino_test::RemoveDatabase("names.nsf");
    try {
        DominoApiTools::GetNamesReplicaId(id);
        ADD_FAILURE() << "no error without names.nsf";
    } catch (DominoApiTools::DominoApiToolsError error) {
        EXPECT_EQ(error.Message(), prefix + L"Could not open the database: names.nsf: File does not exist.");
    }
}

using TimeTest = DominoTest;

TEST_F(TimeTest, SecondsUntilAndTheCurrentTimeFollowTheApiClock) {
    const long long fixed = 1797402720; // 2026-12-16T06:32:00Z
    NSTANDIN_SetClock(1, fixed);
    EXPECT_EQ(CurrentUnixTime(), fixed);

    TIMEDATE now = CurrentTimeDate();
    // An arbitrary start value, so that the 0 below must have been written by the call.
    LONG seconds = 12345;
    DominoApiTools::SecondsUntil(&now, &seconds);
    EXPECT_EQ(seconds, 0);

    // The target time stays fixed while the clock moves. An hour earlier the result is 3600; 90
    // seconds after the target it is -90, so a time in the past gives a negative number and not 0.
    NSTANDIN_SetClock(1, fixed - 3600);
    DominoApiTools::SecondsUntil(&now, &seconds);
    EXPECT_EQ(seconds, 3600);

    NSTANDIN_SetClock(1, fixed + 90);
    DominoApiTools::SecondsUntil(&now, &seconds);
    EXPECT_EQ(seconds, -90);
    EXPECT_EQ(CurrentUnixTime(), fixed + 90);
}

TEST(FlagTexts, FlagToTextAndTextToFlag) {
    EXPECT_EQ(FlagToText(true, "Yes", "No"), "Yes");
    EXPECT_EQ(FlagToText(false, "Yes", "No"), "No");

    const struct {
        const wchar_t *value;
        const wchar_t *one;
        const wchar_t *zero;
        int expected;
    } cases[] = {
        {L"1", L"1", L"0", 1},    {L"0", L"1", L"0", 0}, {L"yes", L"Yes", L"No", -1}, {L"NO", L"Yes", L"No", -1},
        {L"", L"Yes", L"No", -1}, {L"", L"Yes", L"", 0}, {L"", L"", L"No", 1},        {L"x", L"x", L"x", 1},
    };
    int row = 0;
    for (const auto &c : cases) {
        // The text is compared exactly, case included, first with the text for one and then with
        // the text for zero; otherwise the given default, here -1, is returned. Three equal texts
        // therefore give 1, and an empty value matches just where one of the two texts is empty.
        EXPECT_EQ(TextToFlag(c.value, c.one, c.zero, -1), c.expected) << "row " << row;
        ++row;
    }
}

} // namespace
