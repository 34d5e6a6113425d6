// Tests of the wrapper extensions: item-type tests and names, text-list and time readers, item deletion, the note's
// own open/create/update/close, time conversions, database titles, flag texts and the installation's directories.
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "domino/api.h"
#include "domino/standin.h"

#include "common/DominoApiTools.h"
#include "common/NoteHandle.h"
#include "common/NsfDbConnection.h"
#include "common/NsfNote.h"
#include "common/ProductEnvironment.h"

#include "tests/support/DominoTestData.h"
#include "tests/support/TypedItems.h"

namespace {

using domino_test::DominoTest;
using test_support::AppendItem;
using test_support::ListItem;
using test_support::NumberItem;
using test_support::SetItem;
using test_support::TextItem;
using test_support::TimeItem;
using test_support::TypedItem;

const char kDb[] = "extensions.nsf";

// Gives each test a fresh database and a new note in it, both held as raw handles. The note is
// never stored by the fixture, so items set on note_ exist only in memory.
class ExtensionsTest : public DominoTest {
protected:
    void SetUp() override {
        domino_test::CreateDatabase(kDb);
        ASSERT_EQ(NSFDbOpen(kDb, &db_), NOERROR);
        ASSERT_EQ(NSFNoteCreate(db_, &note_), NOERROR);
    }
    // Inside out: the note is closed before its database, and the database file is removed last,
    // when no handle of the fixture is open on it.
    void TearDown() override {
        NSFNoteClose(note_);
        NSFDbClose(db_);
        DominoTest::TearDown();
        domino_test::RemoveDatabase(kDb);
    }
    // The assertion ends only this helper, not the test that calls it; the test goes on and is
    // reported as failed.
    void Set(const TypedItem &item) { ASSERT_EQ(SetItem(note_, item), NOERROR) << item.name; }
    // Adds the item's bytes as they are, without the summary flag.
    void Append(TypedItem item) {
        item.flags = 0;
        ASSERT_EQ(AppendItem(note_, item), NOERROR) << item.name;
    }

    DBHANDLE db_ = NULLHANDLE;
    NOTEHANDLE note_ = NULLHANDLE;
};

// The caller names the expected class and the callable is deduced. An error of another class is
// not caught and fails the test, so each use checks type and message together.
template <typename Error, typename Call> std::wstring MessageOf(Call call) {
    try {
        call();
    } catch (Error error) {
        return error.Message();
    }
    return L"<no error>";
}

// Julian day number of 3 November 1978, the date half of the TIMEDATE values built here.
constexpr DWORD kJulian19781103 = 2443816;

} // namespace

// Covers types that cannot be set through the plain text and number calls by appending raw items.
// A type without a name gives a fixed text, while an absent item throws.
TEST_F(ExtensionsTest, ItemTypeNames) {
    Set(TextItem("Subject", "x"));
    Set(ListItem("List", {"a"}));
    Set(NumberItem("Number", 1));
    Append({"Unknown17", 0x0017, ""});
    Append({"Unknown1C", 0x001C, ""});
    Append({"Error", 0x0100, ""});
    Append({"Range", 0x0401, std::string(16, '\0')});
    NsfNote note(note_);
    struct Case {
        const char *item;
        const wchar_t *name;
    };
    const Case cases[] = {{"Subject", L"TEXT"},
                          {"List", L"TEXT_LIST"},
                          {"Number", L"TYPE_NUMBER"},
                          {"Unknown17", L"TYPE_INVALID_OR_UNKNOWN"},
                          {"Unknown1C", L"TYPE_INVALID_OR_UNKNOWN"},
                          {"Error", L"ERROR"},
                          {"Range", L"TYPE_TIME_RANGE"}};
    for (const Case &c : cases) {
        EXPECT_EQ(note.GetItemTypeName(c.item), c.name) << c.item;
    }
    EXPECT_EQ(MessageOf<NsfNote::NsfNoteError>([&] { note.GetItemTypeName("Absent"); }),
              L"Could note get item type: Item is not present in Note.");
    // The two tests exclude each other: 0x0500 is text and 0x0501 is a text list, so code that
    // accepts both has to ask both.
    EXPECT_TRUE(DominoApiTools::IsTextType(0x0500));
    EXPECT_FALSE(DominoApiTools::IsTextType(0x0501));
    EXPECT_TRUE(DominoApiTools::IsTextListType(0x0501));
    EXPECT_FALSE(DominoApiTools::IsTextListType(0x0500));
    EXPECT_FALSE(DominoApiTools::IsTextType(0) || DominoApiTools::IsTextListType(0));
}

// A single text is not taken as a list of one entry: it throws, with another class than an absent
// item, so callers can tell the two apart.
TEST_F(ExtensionsTest, TextListItemIsStrictAboutItsType) {
    Set(ListItem("Three", {"one", "zw\xc3\xb6lf", "three"}));
    Set(TextItem("Subject", "x"));
    NsfNote note(note_);
    EXPECT_EQ(note.GetTextListItem("Three"), (std::vector<std::wstring>{L"one", L"zw\u00f6lf", L"three"}));
    EXPECT_EQ(MessageOf<NsfNote::NsfNoteInvalidItemType>([&] { note.GetTextListItem("Subject"); }),
              L"Item \"Subject\" is not type TextList");
    EXPECT_EQ(MessageOf<NsfNote::NsfNoteItemNotPresent>([&] { note.GetTextListItem("Absent"); }),
              L"Item is not present in Note.");
    // A list whose last entry was removed is still a text list, with no entries.
    Append(ListItem("Empty", {}));
    // An empty result means that the item is there without entries; a missing item would have
    // thrown.
    EXPECT_TRUE(note.GetTextListItem("Empty").empty());
}

// The second call finds nothing to delete and returns false, so removing an item that may be
// absent needs no HasItem first.
TEST_F(ExtensionsTest, DeleteItemAnswersInsteadOfThrowing) {
    Set(TextItem("RavelinScanned", "1"));
    NsfNote note(note_);
    EXPECT_TRUE(note.DeleteItem("RavelinScanned"));
    EXPECT_FALSE(note.HasItem("RavelinScanned"));
    EXPECT_FALSE(note.DeleteItem("RavelinScanned"));
}

// Three readers of one time value. GetTimeItemText and FormatTimeItem throw for an absent item,
// GetTimeItemTextOrEmpty returns an empty text for it and for an item without a value.
TEST_F(ExtensionsTest, TimeItemReaders) {
    // The time half counts hundredths of a second: 3 * 3600 * 100 is 1080000, read back as
    // 03:00:00.
    Set(TimeItem("when", TIMEDATE{{3 * 3600 * 100, kJulian19781103}}));
    Set(TimeItem("Empty", TIMEDATE{{0, 0}}));
    Append({"NoValue", TYPE_TIME, ""});
    Append({"Range", 0x0401, std::string(16, '\0')});
    Set(TextItem("Text", "03.11.1978"));
    NsfNote note(note_);

    EXPECT_EQ(note.GetTimeItemText("when"), "03/11/1978 03:00:00");
    EXPECT_EQ(note.GetTimeItemTextOrEmpty("when"), "03/11/1978 03:00:00");
    EXPECT_EQ(note.FormatTimeItem("when"), "03/11/1978 03:00:00");
    EXPECT_EQ(note.GetTimeItemTextOrEmpty("Absent"), "");
    EXPECT_EQ(note.GetTimeItemTextOrEmpty("NoValue"), "");
    EXPECT_THROW(note.GetTimeItemText("Absent"), NsfNote::NsfNoteItemNotPresent);
    EXPECT_THROW(note.FormatTimeItem("Absent"), NsfNote::NsfNoteItemNotPresent);
    // The forgiving reader forgives absence only; a time range or a text is a wrong type for all
    // three, even if the text looks like a date.
    for (const char *item : {"Range", "Text"}) {
        const std::wstring expected =
            L"Item \"" + std::wstring(item, item + std::strlen(item)) + L"\" is not type Time.";
        EXPECT_EQ(MessageOf<NsfNote::NsfNoteInvalidItemType>([&] { note.GetTimeItemText(item); }), expected);
        EXPECT_EQ(MessageOf<NsfNote::NsfNoteInvalidItemType>([&] { note.GetTimeItemTextOrEmpty(item); }), expected);
        EXPECT_EQ(MessageOf<NsfNote::NsfNoteInvalidItemType>([&] { note.FormatTimeItem(item); }), expected);
    }

    // Another date separator on the server: the formatted text still uses "/", the item text does not.
    NSTANDIN_SetDateSeparator(".");
    EXPECT_EQ(note.FormatTimeItem("when"), "03/11/1978 03:00:00");
    EXPECT_EQ(note.GetTimeItemText("when"), "03.11.1978 03:00:00");
    NSTANDIN_SetDateSeparator("/");

    // Each reader has its own conversion call, so each needs its own injected fault:
    // FormatTimeItem goes through ConvertTIMEDATEToText, GetTimeItemText through
    // NSFItemConvertToText. Both report a failed conversion as an item that is not present,
    // although "when" is there.
    NSTANDIN_Inject("ConvertTIMEDATEToText", nullptr, ERR_SI_TIME_TEXT, 0, 1);
    EXPECT_EQ(MessageOf<NsfNote::NsfNoteItemNotPresent>([&] { note.FormatTimeItem("when"); }),
              L"No time item \"when\" found.");
    NSTANDIN_Inject("NSFItemConvertToText", nullptr, ERR_SI_DB_IO, 0, 1);
    EXPECT_EQ(MessageOf<NsfNote::NsfNoteItemNotPresent>([&] { note.GetTimeItemText("when"); }),
              L"Item \"when\" is not present in Note.");
}

// Two kinds of refusal: an operation that lacks what it needs returns false, an API call that
// fails throws.
TEST_F(ExtensionsTest, NoteOperationsNeedTheirHandles) {
    const NOTEID stored = domino_test::AddNote(kDb, {{"Subject", "stored"}});
    NsfDbConnection connection(kDb);
    NoteHandle owner(connection, stored);
    // Built from a NoteHandle, the object works on a note that belongs to owner. The four
    // operations are refused, and the read afterwards proves that Close left the note open.
    NsfNote lent(owner);
    EXPECT_FALSE(lent.Open());
    EXPECT_FALSE(lent.Create());
    EXPECT_FALSE(lent.Update());
    EXPECT_FALSE(lent.Close());
    EXPECT_EQ(lent.GetTextItem("Subject"), L"stored");

    // Database handle and note id together allow the whole cycle, in the order open, change,
    // update, close.
    NsfNote byId(db_, stored);
    EXPECT_TRUE(byId.Open());
    byId.SetTextItemSummary("Subject", "changed", false);
    EXPECT_TRUE(byId.Update());
    EXPECT_TRUE(byId.Close());
    EXPECT_FALSE(byId.Close()); // closed once; the handle is gone

    // A second object reads the note afresh, so "changed" must have reached the database and not
    // just the first object's open note.
    NsfNote reopened(db_, stored);
    ASSERT_TRUE(reopened.Open());
    EXPECT_EQ(reopened.GetTextItem("Subject"), L"changed");
    reopened.Close();

    // With id 0, Create works, but Update and Close answer false on the created note, unlike on
    // the one opened by its id.
    NsfNote created(db_, 0);
    EXPECT_TRUE(created.Create());
    EXPECT_FALSE(created.Update());
    EXPECT_FALSE(created.Close());

    // An id that belongs to no note: both handles are there to make the call, so this is a failed
    // API call and throws.
    NsfNote missing(db_, 0x7FFC);
    EXPECT_EQ(MessageOf<NsfNote::DominoApiError>([&] { missing.Open(); }),
              L"Could not open note:  " + DominoApiTools::GetStatusText(ERR_SI_NOTE_NOT_FOUND));
}

// Each injection fails one call and is then used up, so the next call of the same function works
// again.
TEST_F(ExtensionsTest, NoteOperationFailures) {
    const NOTEID stored = domino_test::AddNote(kDb, {{"Subject", "stored"}});
    NsfNote note(db_, stored);
    ASSERT_TRUE(note.Open());
    NSTANDIN_Inject("NSFNoteUpdate", nullptr, ERR_SI_DB_IO, 0, 1);
    EXPECT_EQ(MessageOf<NsfNote::DominoApiError>([&] { note.Update(); }),
              L"Could not update note: " + DominoApiTools::GetStatusText(ERR_SI_DB_IO));
    NSTANDIN_Inject("NSFNoteClose", nullptr, ERR_SI_DB_IO, 0, 1);
    EXPECT_EQ(MessageOf<NsfNote::DominoApiError>([&] { note.Close(); }),
              L"Could note close note:" + DominoApiTools::GetStatusText(ERR_SI_DB_IO));
    // The failed Close kept the handle, so closing can be tried again; had it been dropped, this
    // would return false.
    EXPECT_TRUE(note.Close());
    NsfNote fresh(db_, 0);
    NSTANDIN_Inject("NSFNoteCreate", nullptr, ERR_SI_DB_IO, 0, 1);
    EXPECT_EQ(MessageOf<NsfNote::DominoApiError>([&] { fresh.Create(); }),
              L"Could not create note:  " + DominoApiTools::GetStatusText(ERR_SI_DB_IO));
}

TEST_F(ExtensionsTest, TextItemWithSummaryFlag) {
    NsfNote note(note_);
    // An empty text still creates the item, with a value length of 0, and does not count as
    // nothing to write.
    note.SetTextItemSummary("Empty", "", false);
    EXPECT_TRUE(note.HasItem("Empty"));
    EXPECT_EQ(note.GetValueLength("Empty"), 0u);
    NSTANDIN_Inject("NSFItemSetTextSummary", nullptr, ERR_SI_DB_IO, 0, 1);
    EXPECT_EQ(MessageOf<NsfNote::DominoApiError>([&] { note.SetTextItemSummary("X", "y", true); }),
              DominoApiTools::GetStatusText(ERR_SI_DB_IO));
    // 70000 bytes do not fit a 16-bit length; cut down to 16 bits it would be 4464 and a shortened
    // text would be stored. The call has to throw and leave no item behind.
    EXPECT_THROW(note.SetTextItemSummary("Long", std::string(70000, 'x'), false), NsfNote::DominoApiError);
    EXPECT_FALSE(note.HasItem("Long"));
}

// Only the hour is given as text; the date is always 3 November 1978 here and means nothing. The
// hour comes back unchanged through GmtToLocal, so both directions agree on the time zone.
TEST_F(ExtensionsTest, HourToTimeDateAndBackToLocalParts) {
    TIMEDATE time{};
    DominoApiTools::HourToTimeDate(time, "03");
    std::int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    DominoApiTools::GmtToLocal(time, year, month, day, hour, minute, second);
    EXPECT_EQ(std::vector<std::int32_t>({year, month, day, hour, minute, second}),
              std::vector<std::int32_t>({1978, 11, 3, 3, 0, 0}));
    DominoApiTools::HourToTimeDate(time, "23");
    DominoApiTools::GmtToLocal(time, year, month, day, hour, minute, second);
    EXPECT_EQ(hour, 23);

    const std::wstring prefix = L"Could not create TIMEDATE: ";
    // "23" is the last valid hour; "24" is refused and does not roll over to the next day.
    EXPECT_EQ(MessageOf<DominoApiTools::DominoApiError>([&] { DominoApiTools::HourToTimeDate(time, "24"); }),
              prefix + DominoApiTools::GetStatusText(ERR_SI_TIME_TEXT));

    NSTANDIN_Inject("TimeGMToLocal", nullptr, 1, 0, 1);
    EXPECT_EQ(MessageOf<DominoApiTools::DominoApiError>(
                  [&] { DominoApiTools::GmtToLocal(time, year, month, day, hour, minute, second); }),
              L"TimeGMTolocal failed.");
    // The parts still held the values of the call before, with hour 23. All six are 0 after the
    // failure, so a caller that goes on does not see an old time.
    EXPECT_EQ(std::vector<std::int32_t>({year, month, day, hour, minute, second}), std::vector<std::int32_t>(6, 0));
}

// The title is one part of the database's info buffer. The narrow form returns its bytes as
// stored, the wide form decodes them from UTF-8.
TEST_F(ExtensionsTest, DatabaseTitles) {
    char info[NSF_INFO_SIZE] = {};
    NSFDbInfoModify(info, INFOPARSE_TITLE, "Mail of J\xc3\xb6rg");
    // A second part in the same buffer, so a reader that takes the whole buffer for the title
    // would be noticed.
    NSFDbInfoModify(info, 1, "category");
    ASSERT_EQ(NSFDbInfoSet(db_, info), NOERROR);

    NsfDbConnection connection(kDb);
    std::string narrow;
    std::wstring wide;
    DominoApiTools::GetDbTitle(connection, narrow);
    DominoApiTools::GetDbTitle(connection, wide);
    EXPECT_EQ(narrow, "Mail of J\xc3\xb6rg");
    EXPECT_EQ(wide, L"Mail of J\u00f6rg");
    DominoApiTools::GetDbTitle(db_, wide);
    EXPECT_EQ(wide, L"Mail of J\u00f6rg");

    // Fails two calls, one for the narrow and one for the wide form. Their messages differ: only
    // the wide one has a prefix before the status text.
    NSTANDIN_Inject("NSFDbInfoGet", nullptr, ERR_SI_DB_IO, 0, 2);
    const std::wstring status = DominoApiTools::GetStatusText(ERR_SI_DB_IO);
    EXPECT_EQ(MessageOf<DominoApiTools::DominoApiError>([&] { DominoApiTools::GetDbTitle(connection, narrow); }),
              status);
    EXPECT_EQ(MessageOf<DominoApiTools::DominoApiError>([&] { DominoApiTools::GetDbTitle(connection, wide); }),
              L"Wide GetDbTitle failed: " + status);

    // A closed connection is refused by the connection itself, with its own error class and not
    // the one for failed API calls.
    connection.Close();
    EXPECT_EQ(MessageOf<NsfDbConnection::DbConnectionError>([&] { DominoApiTools::GetDbTitle(connection, wide); }),
              L"Database-connection is closed.");
}

// The second argument is the number of tabs after the leading line break. A bit without a name,
// such as 0x0008, changes nothing in the text.
TEST_F(ExtensionsTest, FlagTexts) {
    const std::wstring allNo = L"\nUpdateflags: Force(No), NameKey Warning(No), No commit(No), No Revision(No), "
                               L"No stub(No), Incremental(No), Deleted(No).";
    EXPECT_EQ(DominoApiTools::UpdateFlagsText(0, 0), allNo);
    EXPECT_EQ(DominoApiTools::UpdateFlagsText(0x0008, 0), allNo);
    // 0x0005 is 0x0001 and 0x0004, which show as Force and No commit.
    EXPECT_EQ(DominoApiTools::UpdateFlagsText(0x0005, 1),
              L"\n\tUpdateflags: Force(Yes), NameKey Warning(No), No commit(Yes), No Revision(No), No stub(No), "
              L"Incremental(No), Deleted(No).");
    // 0xC307 has seven bits set, one for each name in the text: 1, 2, 4, 0x0100, 0x0200, 0x4000
    // and 0x8000.
    EXPECT_EQ(DominoApiTools::UpdateFlagsText(0xC307, 2),
              L"\n\t\tUpdateflags: Force(Yes), NameKey Warning(Yes), No commit(Yes), No Revision(Yes), "
              L"No stub(Yes), Incremental(Yes), Deleted(Yes).");

    // A variable because NSFNoteSetInfo takes the value by pointer.
    const WORD linked = 0x0020;
    NSFNoteSetInfo(note_, _NOTE_FLAGS, &linked);
    EXPECT_EQ(DominoApiTools::NoteFlagsText(note_, 1),
              L"\n\tNoteflags: Read only (No), Abstracted(No), Incremental(No), IncrementalFull(No), Linked(Yes), "
              L"Canonical(No).");
}

TEST_F(ExtensionsTest, InstallationDirectoriesAndIniValues) {
    const std::string data = domino_test::DataDirectory();
    EXPECT_EQ(GetDataDirectoryW(), std::wstring(data.begin(), data.end()));

    const std::wstring program = GetProgramDirectory();
    ASSERT_FALSE(program.empty());
    // The program directory ends with a separator, so a file name can be appended directly.
    EXPECT_EQ(program.back(), L'/');
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(program) / "libnnotes.so"));

    std::wstring value = L"old";
    EXPECT_TRUE(GetServerNameWide(value));
    EXPECT_EQ(value, L"Mail1/Acme");
    // A variable that exists with an empty value answers true, a missing one false. Both leave the
    // output empty, so only the return value tells them apart.
    EXPECT_TRUE(ReadIniVariableWide("rvl_empty", value));
    EXPECT_EQ(value, L"");
    // Filled again so that the next check shows the output being cleared when the variable is
    // missing.
    value = L"old";
    EXPECT_FALSE(ReadIniVariableWide("rvl_no_such_variable", value));
    EXPECT_EQ(value, L"");

    // Only the exact text "1" restricts the user import to names.nsf; the blanks an editor leaves around it in
    // notes.ini are no part of the value the platform hands over.
    EXPECT_FALSE(ReadUseNamesOnly()); // missing
    for (const auto &[text, expected] : std::vector<std::pair<const char *, bool>>{{"1", true},
                                                                                   {"01", false},
                                                                                   {"1 ", true},
                                                                                   {" 1", true},
                                                                                   {"1 1", false},
                                                                                   {"yes", false},
                                                                                   {"", false},
                                                                                   {"0", false}}) {
        // Each pass overwrites the variable of the one before. The missing case had to be checked
        // ahead of the loop, while the variable was not yet set.
        ASSERT_EQ(OSSetEnvironmentVariable("rvl_use_names_nsf", text), NOERROR);
        EXPECT_EQ(ReadUseNamesOnly(), expected) << '"' << text << '"';
    }

    const std::wstring dataWide(data.begin(), data.end());
    EXPECT_TRUE(CreateProductFolder(dataWide, L"Ravelin"));
    EXPECT_TRUE(std::filesystem::is_directory(data + "/Ravelin"));
    EXPECT_TRUE(CreateProductFolder(dataWide + L"/", L"Ravelin")); // already there
    // Only the last folder is created; a missing parent makes the call fail.
    EXPECT_FALSE(CreateProductFolder(dataWide + L"/missing/parent", L"Ravelin"));
    // The product folder is chosen only if it exists, here because it was created above. Otherwise
    // the given directory comes back unchanged, even one that does not exist itself.
    EXPECT_EQ(ProductFolderOrDataDirectory(dataWide), dataWide + L"/Ravelin");
    EXPECT_EQ(ProductFolderOrDataDirectory(dataWide + L"/missing"), dataWide + L"/missing");
    // Removed so that later tests find the data directory without a product folder.
    std::filesystem::remove(data + "/Ravelin");
}
