// Tests of the translated texts read from the "rvlanguage" profile note of RURizi.zor.
#include "common/RavelinTranslation.h"

#include <gtest/gtest.h>

#include "domino/api.h"
#include "domino/standin.h"

#include "common/DominoApiTools.h"

#include "tests/support/DominoTestData.h"
#include "tests/support/ProfileNotes.h"
#include "tests/support/TypedItems.h"

namespace {

using domino_test::DominoTest;
using test_support::ListItem;
using test_support::NumberItem;
using test_support::TextItem;

// Checks how a translated text is found by section and key, and which error text a failed lookup
// carries. Each test gets a newly created database whose profile note holds one list item and a
// few single-value items, and GetText has to find an entry there or give back the caller's
// default. The failure test then breaks the item type, the profile open and the database in turn.
const char kConfigDb[] = "RURizi.zor";

class TranslationTest : public DominoTest {
protected:
    void SetUp() override {
        domino_test::RemoveDatabase(kConfigDb);
        domino_test::CreateDatabase(kConfigDb);
        profile_test::StoreProfile(kConfigDb, "rvlanguage", nullptr,
                                   {ListItem("rvlrvevent", {"user_sync=Sync", "nab_import=Import", "a=b=c", " c=blank",
                                                            "e=", "dup=first", "dup=second", "whole"}),
                                    TextItem("plain", "k=v"), TextItem("empty", ""), NumberItem("numeric", 4)});
    }
    void TearDown() override {
        DominoTest::TearDown();
        domino_test::RemoveDatabase(kConfigDb);
    }
};

// A text that is found or defaulted is dropped, since the callers here compare error texts; an
// exception of another class passes through and fails the test.
std::wstring ErrorOf(const std::string &section) {
    try {
        RavelinTranslation::GetText(section, L"k", L"default");
    } catch (RavelinTranslation::RavelinTranslationError error) {
        return error.Message();
    }
    return L"<no error>";
}

} // namespace

TEST_F(TranslationTest, FirstEntryWithTheExactKeyWins) {
    struct Case {
        const char *section;
        const wchar_t *key;
        const wchar_t *expected;
    };
    // An entry splits at its first '=', so "a=b=c" gives key a and text b=c. Nothing is trimmed,
    // an entry without '=' is both key and text, and an empty text after '=' counts as found. Keys
    // are case-sensitive, the section name is not.
    const Case cases[] = {
        {"rvlrvevent", L"user_sync", L"Sync"},
        {"rvlrvevent", L"User_Sync", L"default"},
        {"rvlrvevent", L"a", L"b=c"},
        {"rvlrvevent", L"c", L"default"},
        {"rvlrvevent", L" c", L"blank"},
        {"rvlrvevent", L"e", L""},
        {"rvlrvevent", L"dup", L"first"},
        {"rvlrvevent", L"whole", L"whole"},
        {"plain", L"k", L"v"},
        {"missing", L"k", L"default"},
        {"empty", L"k", L"default"},
        {"RVLRVEVENT", L"nab_import", L"Import"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(RavelinTranslation::GetText(c.section, c.key, L"default"), c.expected) << c.section;
    }
}

TEST_F(TranslationTest, FailuresCarryTheirPrefix) {
    // rfind from position 0 matches at the start alone, so this pins the prefix and leaves the
    // rest of the text open.
    EXPECT_EQ(ErrorOf("numeric").rfind(L"Nsf Note error: Item \"numeric\"", 0), 0u) << ErrorOf("numeric");

    NSTANDIN_Inject("NSFProfileOpen", nullptr, ERR_SI_DB_IO, 0, 1);
    EXPECT_EQ(ErrorOf("rvlrvevent"),
              L"ProfileNote errorCould not open profile: " + DominoApiTools::GetStatusText(ERR_SI_DB_IO));

    // This has to be the last step, because no section can be read once the database is gone.
    domino_test::RemoveDatabase(kConfigDb);
    EXPECT_EQ(ErrorOf("rvlrvevent"), L"DbConnection error: Could not open the database: RURizi.zor: " +
                                         DominoApiTools::GetStatusText(ERR_SI_FILE_NOT_FOUND) + L".");
}
