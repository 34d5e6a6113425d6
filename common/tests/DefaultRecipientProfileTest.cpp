// Tests of the default recipient profile: the setting as loaded and copied (never loaded, "1", missing or empty),
// the failure messages of the load with what survives them, and a refused copy.
#include "common/DefaultRecipientProfile.h"

#include <string>

#include <gtest/gtest.h>

#include "domino/api.h"
#include "domino/standin.h"

#include "common/DominoApiTools.h"
#include "common/NsfNote.h"

#include "tests/support/FaultTable.h"
#include "tests/support/ProfileNotes.h"

namespace {

using namespace profile_test;

// Name of the profile note the tests store; it has to be the one DefaultRecipientProfile opens.
const char kProfile[] = "rvdefaultprofile";

// A new, unsaved note of RURizi.zor, released at the end of the scope.
struct NewNote {
    NewNote() {
        NSFDbOpen(kConfiguration, &db);
        NSFNoteCreate(db, &handle);
    }
    // The note goes first, since its handle belongs to the open database.
    ~NewNote() {
        NSFNoteClose(handle);
        NSFDbClose(db);
    }
    DBHANDLE db = NULLHANDLE;
    NOTEHANDLE handle = NULLHANDLE;
};

// The FilterSetting item that CopyTo leaves on a new note: "text:" and its bytes, or "<missing>".
std::string CopiedSetting(const DefaultRecipientProfile &profile) {
    // CopyTo writes through NsfNote, but the item is read back with plain API calls, so the check
    // does not lean on the wrapper's own reading.
    NewNote created;
    NsfNote note(created.handle);
    profile.CopyTo(note);
    WORD type = 0;
    // 13 is the length of the item name: the API takes it as a count of characters.
    if (NSFItemInfo(created.handle, "FilterSetting", 13, nullptr, &type, nullptr, nullptr) != NOERROR)
        return "<missing>";
    char buffer[64] = {};
    NSFItemGetText(created.handle, "FilterSetting", buffer, sizeof buffer);
    // The type is part of the result, so a setting copied as anything but text fails even when its
    // characters match.
    return (type == TYPE_TEXT ? "text:" : "other:") + std::string(buffer);
}

using DefaultRecipientProfileTest = ProfileDatabaseTest;

TEST_F(DefaultRecipientProfileTest, CopiesTheLoadedSetting) {
    DefaultRecipientProfile profile;
    // An object that was never loaded copies "0". That differs from a loaded profile without the
    // item, which copies an empty text.
    EXPECT_EQ(CopiedSetting(profile), "text:0") << "never loaded";

    const struct {
        std::vector<TypedItem> stored;
        const char *copied;
    } rows[] = {
        {{TextItem("FilterSetting", "1")}, "text:1"},
        {{TextItem("FilterSetting", "")}, "text:"},
        {{}, "text:"},
        {{TextItem("FilterSetting", "\xC3\xA4")}, "text:\xC3\xA4"},
    };
    // One object goes through all rows, so each load also has to replace the setting of the row
    // before: the empty item has to displace the "1".
    for (const auto &row : rows) {
        SCOPED_TRACE(row.copied);
        StoreProfile(kConfiguration, kProfile, nullptr, row.stored);
        OpenDatabases balance;
        profile.Load();
        EXPECT_EQ(balance.Balance(), 0);
        EXPECT_EQ(CopiedSetting(profile), row.copied);
    }
}

TEST_F(DefaultRecipientProfileTest, LoadFailures) {
    const std::wstring status = DominoApiTools::GetStatusText(ERR_SI_DB_IO);
    const struct {
        // A row with nullptr names no call to fail. Its error comes from the stored number item,
        // which Load refuses as text.
        test_support::Fault fault;
        std::vector<TypedItem> stored;
        std::wstring message;
        // The setting expected after the error: "previous" if the load failed before taking the
        // item, "1" if it failed while closing, when the item had been read.
        const wchar_t *setting;
    } rows[] = {
        {{"NSFDbOpen"},
         {TextItem("FilterSetting", "1")},
         L"Could not load Default Profile Could not open the database: RURizi.zor: " + status + L".",
         L"previous"},
        {{"NSFProfileOpen"},
         {TextItem("FilterSetting", "1")},
         L"Could not open or close Default Profile: Could not open profile: " + status,
         L"previous"},
        {{nullptr},
         {NumberItem("FilterSetting", 1)},
         L"Could not load Default Profile: Invalid item-type \"FilterSetting\" : Item is not type Text.",
         L"previous"},
        {{"NSFNoteClose"},
         {TextItem("FilterSetting", "1")},
         L"Could not open or close Default Profile: Could not close profile: " + status,
         L"1"},
        {{"NSFDbClose"},
         {TextItem("FilterSetting", "1")},
         L"Could not load Default Profile Could not close connection to the database: " + status + L".",
         L"1"},
    };
    test_support::RunFaultTable(rows, [&](const auto &row, const test_support::FaultSwitch &fault) {
        // Stored before the fault is armed, because storing uses the database too.
        StoreProfile(kConfiguration, kProfile, nullptr, row.stored);
        DefaultRecipientProfile profile;
        profile.FilterSetting = L"previous";
        fault.Arm();
        try {
            profile.Load();
            ADD_FAILURE() << "no error";
        } catch (DefaultRecipientProfile::DefaultRecipientProfileError error) {
            EXPECT_EQ(error.Message(), row.message);
        }
        fault.Clear();
        EXPECT_EQ(profile.FilterSetting, row.setting);
    });
}

TEST_F(DefaultRecipientProfileTest, RefusedCopyIsReportedAsItsOwnError) {
    DefaultRecipientProfile profile;
    // Refuses just the write of this item, so the new note itself can still be created.
    NSTANDIN_Inject("NSFItemSetText", "FilterSetting", ERR_SI_TOO_LONG, 0, 0);
    try {
        // The result is not needed. The error leaves through CopiedSetting, and the destructor of
        // NewNote releases the note and the database on the way.
        CopiedSetting(profile);
        ADD_FAILURE() << "no error";
    } catch (DefaultRecipientProfile::DefaultRecipientProfileError error) {
        EXPECT_EQ(error.Message(),
                  L"Could not copy default profile: " + DominoApiTools::GetStatusText(ERR_SI_TOO_LONG));
    }
}

} // namespace
