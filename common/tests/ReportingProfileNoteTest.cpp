// Tests of the profile note that fails in its owner's words: a key too long for the API is refused before the API,
// and a refused close is reported once and not tried again when the object ends. The owners' texts and the order of
// their steps are pinned by the customer and server profile tests.
#include "common/ReportingProfileNote.h"

#include <string>

#include <gtest/gtest.h>

#include "domino/api.h"
#include "domino/standin.h"

#include "common/DominoApiTools.h"
#include "common/NsfDbConnection.h"

#include "tests/support/ProfileNotes.h"

namespace {

using namespace profile_test;

const ReportingProfileNote::FailureTexts kWithStatus = {L"open: ", L"update: ", L"close: ", true};
const ReportingProfileNote::FailureTexts kFixed = {L"open.", L"update.", L"close.", false};

template <typename Action> std::wstring ErrorOf(Action action) {
    try {
        action();
    } catch (ReportingProfileNote::ReportingProfileNoteError error) {
        return error.Message();
    }
    return L"<no error>";
}

using ReportingProfileNoteTest = ProfileDatabaseTest;

TEST_F(ReportingProfileNoteTest, AKeyTooLongForTheApiIsRefusedBeforeTheCall) {
    NsfDbConnection database(kConfiguration);
    const DWORD opens = NSTANDIN_CallCount("NSFProfileOpen");
    const std::string tooLong(0x10000, 'k');

    EXPECT_EQ(ErrorOf([&] { ReportingProfileNote note(database, "rvserverprofile", &tooLong, kWithStatus); }),
              L"open: " + DominoApiTools::GetStatusText(ERR_SI_TOO_LONG));
    EXPECT_EQ(ErrorOf([&] { ReportingProfileNote note(database, "rvserverprofile", &tooLong, kFixed); }), L"open.");
    EXPECT_EQ(NSTANDIN_CallCount("NSFProfileOpen"), opens) << "a cut key never reaches the API";
}

TEST_F(ReportingProfileNoteTest, ARefusedCloseIsReportedOnceAndNotTriedAgain) {
    NsfDbConnection database(kConfiguration);
    for (const auto *texts : {&kWithStatus, &kFixed}) {
        const DWORD closes = NSTANDIN_CallCount("NSFNoteClose");
        NSTANDIN_Inject("NSFNoteClose", nullptr, ERR_SI_DB_IO, 0, 1);
        const std::wstring message = ErrorOf([&] {
            ReportingProfileNote note(database, "rvcustomerprofile", nullptr, *texts);
            note.Close();
        });
        NSTANDIN_ClearInjections();
        EXPECT_EQ(message,
                  texts->withStatusText ? L"close: " + DominoApiTools::GetStatusText(ERR_SI_DB_IO) : L"close.");
        EXPECT_EQ(NSTANDIN_CallCount("NSFNoteClose"), closes + 1);
    }
}

} // namespace
