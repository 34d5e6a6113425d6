// Tests of the server's release: the text and the comparison with a minimum for several running releases, the
// packing of release texts, the failure messages of the query, and the data directory.
#include <cstdint>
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

using profile_test::ProfileDatabaseTest;

using DominoReleaseTest = ProfileDatabaseTest;

TEST_F(DominoReleaseTest, RunningReleaseAgainstMinimums) {
    const struct {
        LONG major, minor, maintenance;
        const char *text;
        const char *minimum;
        bool atLeast;
    } rows[] = {
        {8, 5, 3, "8.5.3", "7.0.2", true},      {7, 0, 2, "7.0.2", "7.0.2", true},
        {7, 0, 1, "7.0.1", "7.0.2", false},     {6, 5, 6, "6.5.6", "7.0.2", false},
        {7, 0, 10, "7.0.10", "7.0.2", true},    {10, 0, 0, "10.0.0", "9.9.9", true},
        {7, 0, 2, "7.0.2", "7.0.2.1", false},   {7, 0, 2, "7.0.2", "7", true},
        {8, 5, 3, "8.5.3", "40000.0.0", false}, {-1, 0, 0, "-1.0.0", "7.0.2", true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.text) + " vs " + row.minimum);
        NSTANDIN_SetBuildVersion(row.major, row.minor, row.maintenance);
        EXPECT_EQ(DominoApiTools::GetDominoVersionText(), row.text);
        // The release text is plain ASCII, so widening it character by character gives the
        // expected wide text.
        EXPECT_EQ(DominoApiTools::GetDominoVersionTextW(), std::wstring(row.text, row.text + std::strlen(row.text)));
        EXPECT_EQ(DominoApiTools::IsDominoVersionAtLeast(row.minimum), row.atLeast);
    }
    std::int32_t major = 0, minor = 0, maintenance = 0;
    NSTANDIN_SetBuildVersion(9, 0, 1);
    DominoApiTools::GetDominoVersion(major, minor, maintenance);
    EXPECT_EQ((std::vector<std::int32_t>{major, minor, maintenance}), (std::vector<std::int32_t>{9, 0, 1}));
}

TEST(ParseVersionTest, PacksUpToFourSixteenBitParts) {
    const struct {
        const char *text;
        // The first part fills the top 16 bits, so comparing two packed numbers compares the
        // releases part by part. Empty parts are skipped ("7..2" is 7.2) and a fifth part is
        // dropped. A part keeps its low 16 bits: 65536 becomes 0. Reading stops at the first
        // character that is no digit, so "2a" is 2 and "a2" is 0.
        std::uint64_t packed;
    } rows[] = {
        {"", 0},
        {"7", 0x0007000000000000ULL},
        {"7.0.2", 0x0007000000020000ULL},
        {"7.0.2.0", 0x0007000000020000ULL},
        {"7.0.2.1", 0x0007000000020001ULL},
        {"7.0.2.1.9", 0x0007000000020001ULL},
        {"7..2", 0x0007000200000000ULL},
        {".7.2.", 0x0007000200000000ULL},
        {"65536.1", 0x0000000100000000ULL},
        {"-1", 0xFFFF000000000000ULL},
        {"2a.a2", 0x0002000000000000ULL},
        {" 3.+4", 0x0003000400000000ULL},
        {"99999999999.1", 0xFFFF000100000000ULL}, // clamped to the 32-bit maximum, then its low 16 bits
    };
    for (const auto &row : rows) {
        EXPECT_EQ(DominoApiTools::ParseVersion(row.text), row.packed) << '"' << row.text << '"';
    }
    // A first part of 32768 or more is a higher release, not a negative one.
    EXPECT_GT(DominoApiTools::ParseVersion("40000.0.0"), DominoApiTools::ParseVersion("8.5.3"));
}

TEST_F(DominoReleaseTest, QueryFailuresAndUntouchedOutputs) {
    const std::wstring status = DominoApiTools::GetStatusText(ERR_SI_DB_IO);
    const struct {
        test_support::Fault fault;
        std::wstring message;
    } rows[] = {
        {{"NSFDbOpen"}, L"NsfDbConnection failed names.nsf: Could not open the database: names.nsf: " + status + L"."},
        {{"NSFDbGetMajMinVersion"}, L"GetDominoVersion failed: Version call failed." + status},
        {{"NSFDbClose"},
         L"NsfDbConnection failed names.nsf: Could not close connection to the database: " + status + L"."},
    };
    test_support::RunFaultTable(rows, [&](const auto &row, const test_support::FaultSwitch &fault) {
        // Values that no query here returns. Their sum, -21, changes if a failed query writes to
        // one of them.
        std::int32_t major = -7, minor = -7, maintenance = -7;
        fault.Arm();
        try {
            DominoApiTools::GetDominoVersion(major, minor, maintenance);
            ADD_FAILURE() << "no error";
        } catch (DominoApiTools::DominoApiError error) {
            // GetDominoVersion reports with DominoApiError, while the comparison below reports the
            // same text as DominoApiToolsError. A caller has to catch the class that belongs to
            // the function it uses.
            EXPECT_EQ(error.Message(), row.message);
        }
        EXPECT_EQ(major + minor + maintenance, -21) << "a failed query leaves the outputs alone";

        // The comparison runs the same query inside and has to meet the same fault.
        fault.Arm();
        try {
            DominoApiTools::IsDominoVersionAtLeast("7.0.2");
            ADD_FAILURE() << "no error";
        } catch (DominoApiTools::DominoApiToolsError error) {
            EXPECT_EQ(error.Message(), row.message);
        }
    });

    // The release is asked of an open names.nsf, so without that database even the version text
    // cannot be had.
    domino_test::RemoveDatabase("names.nsf");
    try {
        DominoApiTools::GetDominoVersionTextW();
        ADD_FAILURE() << "no error without names.nsf";
    } catch (DominoApiTools::DominoApiToolsError error) {
        // With start position 0, rfind can match just at the beginning, so a result of 0 means
        // that the message starts with this text. The status text after it is left open.
        EXPECT_EQ(
            error.Message().rfind(L"NsfDbConnection failed names.nsf: Could not open the database: names.nsf: ", 0), 0u)
            << error.MessageCStr();
    }
}

TEST_F(DominoReleaseTest, DataDirectoryIsNotesIniDirectory) {
    EXPECT_EQ(GetDataDirectory(), domino_test::DataDirectory());
}

} // namespace
