// Tests of the note item readers and writers: round trips of every item type through a saved note, non-ASCII text,
// the 1023-byte read limit that never splits a UTF-8 sequence, the type and presence failures with their texts,
// refused writes, and file attachments.
#include "common/NsfNote.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domino/api.h"
#include "domino/standin.h"

#include "common/CurrentTime.h"
#include "common/NoteHandle.h"
#include "common/NsfDbConnection.h"

#include "tests/support/DominoTestData.h"
#include "tests/support/FaultTable.h"

namespace {

using domino_test::DominoTest;

// Which error class an action threw, and its message.
struct Outcome {
    // Catch writes "none" here when the action ends without an exception, so a case that should
    // fail but does not shows up as a mismatch with a readable name.
    std::string errorClass;
    std::wstring message;
    // Compares the class name and the full text together, so a right message under the wrong class
    // still fails the check.
    bool operator==(const Outcome &) const = default;
};

// GoogleTest calls this to show both sides of a failed comparison. The message is wide and cannot
// go into a narrow stream directly, so PrintToString turns it into printable text first.
std::ostream &operator<<(std::ostream &out, const Outcome &outcome) {
    return out << outcome.errorClass << " \"" << ::testing::PrintToString(outcome.message) << "\"";
}

// Runs the action and turns what it throws into a value that can be compared in a table. The first
// handler that matches gives the name, so a class derived from another one listed here would have
// to stand before its base. An exception of a type not listed leaves this function and fails the
// test.
Outcome Catch(const std::function<void()> &action) {
    try {
        action();
    } catch (NsfNote::NsfNoteError error) {
        return {"NsfNoteError", error.Message()};
    } catch (NsfNote::NsfNoteInvalidItemType error) {
        return {"NsfNoteInvalidItemType", error.Message()};
    } catch (NsfNote::NsfNoteItemNotPresent error) {
        return {"NsfNoteItemNotPresent", error.Message()};
    } catch (NsfNote::DominoApiError error) {
        return {"DominoApiError", error.Message()};
    }
    return {"none", L""};
}

// Puts the two words into the structure as given, with no range check and no conversion. Callers
// rely on this, because SameTime later compares exactly these words.
TIMEDATE MakeTime(DWORD hundredths, DWORD julianDay) {
    TIMEDATE time{};
    time.Innards[0] = hundredths;
    time.Innards[1] = julianDay;
    return time;
}

// Both words must match bit for bit. There is no tolerance, so a time that was rounded or
// converted on its way through the note counts as different.
bool SameTime(const TIMEDATE &a, const TIMEDATE &b) {
    return a.Innards[0] == b.Innards[0] && a.Innards[1] == b.Innards[1];
}

// Gives each test a new database with one unsaved note in it. The tests wrap noteHandle in an
// NsfNote of their own, and call the API on the same handle where they need to go around that
// class.
class NsfNoteTest : public DominoTest {
protected:
    void SetUp() override {
        db = domino_test::CreateDatabase("items.nsf");
        // A failed ASSERT here makes GoogleTest skip the test body, but TearDown still runs, then
        // with whatever handles were set up to that point.
        ASSERT_EQ(NSFDbOpen(db.c_str(), &dbHandle), NOERROR);
        ASSERT_EQ(NSFNoteCreate(dbHandle, &noteHandle), NOERROR);
    }
    void TearDown() override {
        // The note goes before the database it was opened from, and the base class cleans up last,
        // once this fixture holds no handle any more.
        NSFNoteClose(noteHandle);
        NSFDbClose(dbHandle);
        DominoTest::TearDown();
    }

    // Saves the in-memory note and opens it again from the database.
    void SaveAndReopen() {
        // The note is written first, because a new note gets its ID only when it is saved. It is
        // then closed and opened by that ID, so later reads see what the database stored and not
        // what was left in memory. noteHandle is replaced on the way, so a test that goes on
        // reading needs a new NsfNote. A failed ASSERT returns from this helper only and marks the
        // test as failed.
        ASSERT_EQ(NSFNoteUpdate(noteHandle, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(noteHandle, _NOTE_ID, &id);
        ASSERT_EQ(NSFNoteClose(noteHandle), NOERROR);
        ASSERT_EQ(NSFNoteOpen(dbHandle, id, 0, &noteHandle), NOERROR);
    }

    // Reads the item through the API alone, so the bytes arrive undecoded. The buffer starts
    // zeroed, so the text is terminated even if the call writes nothing, and the result is then
    // empty. It ends at the first zero byte.
    std::string RawText(const char *name) {
        char buffer[4096] = {};
        NSFItemGetText(noteHandle, name, buffer, sizeof buffer);
        return buffer;
    }

    std::string db;
    DBHANDLE dbHandle = NULLHANDLE;
    // Changes during a test: SaveAndReopen closes this handle and puts that of the reopened note
    // in its place.
    NOTEHANDLE noteHandle = NULLHANDLE;
};

TEST_F(NsfNoteTest, EveryItemTypeRoundTripsThroughASavedNote) {
    // Holds characters that take two, three and four bytes in UTF-8, with plain letters and blanks
    // between them, so one round trip covers each sequence length.
    const std::wstring wide = L"Gr\u00FC\u00DFe \u20AC \U0001F600 \u65E5\u672C";
    const TIMEDATE time = MakeTime(1234567, 2461391);
    {
        // The block ends this wrapper before SaveAndReopen closes the handle it was built on.
        NsfNote note(noteHandle);
        note.SetTextItem("Subject", "plain ascii");
        // SetTextItem gets bytes that are already UTF-8, while SetTextItemUtf8 below gets wide
        // text and has to encode it. Both must read back as the right characters.
        note.SetTextItem("Bytes", "caf\xC3\xA9");
        note.SetTextItemUtf8("Wide", wide);
        note.SetTextItemUtf8("Accent", L"\u00E9");
        note.SetNumberItem("Count", 3.25);
        note.SetNumberItem("Negative", -1);
        note.SetTimeItem("Date", time);
        // The last argument says whether an entry already in the list may be added again. "2" goes
        // in before "1" so that a sorted list would differ from one kept in the order of the
        // calls.
        note.AppendTextListEntry("List", "2", false);
        note.AppendTextListEntry("List", "1", false);
        note.AppendTextListEntry("List", "\xC3\xBC", false);
        note.AppendTextListEntry("List", "1", false); // duplicate skipped
        note.AppendTextListEntry("Dupes", "1", true);
        note.AppendTextListEntry("Dupes", "1", true);
    }
    SaveAndReopen();
    NsfNote note(noteHandle);
    EXPECT_EQ(note.GetTextItem("Subject"), L"plain ascii");
    EXPECT_EQ(note.GetTextItem("Bytes"), L"caf\u00E9");
    EXPECT_EQ(note.GetTextItem("Wide"), wide);
    // GetTextItem decodes what it reads, so it could not show how the character was stored. The
    // raw read proves the two bytes.
    EXPECT_EQ(RawText("Accent"), "\xC3\xA9"); // stored as UTF-8
    // Exact comparison is right here, because 3.25 and -1 have exact binary forms.
    EXPECT_EQ(note.GetNumberItem("Count"), 3.25);
    EXPECT_EQ(note.GetNumberItem("Negative"), -1.0);
    EXPECT_TRUE(SameTime(note.GetTimeItem("Date"), time));

    // With false as the last argument the entries are added behind those already in the vector, so
    // "kept" stays in front. The reads below pass true, which empties the vector first.
    std::vector<std::wstring> list{L"kept"};
    note.GetTextList("List", list, false);
    EXPECT_EQ(list, (std::vector<std::wstring>{L"kept", L"2", L"1", L"\u00FC"}));
    note.GetTextList("Dupes", list, true);
    EXPECT_EQ(list, (std::vector<std::wstring>{L"1", L"1"}));
    // A plain text item is accepted as a list and gives one entry.
    note.GetTextList("Wide", list, true);
    EXPECT_EQ(list, std::vector<std::wstring>{wide});

    // The readers with a fallback must return the stored value when the item is there: 3.25, not
    // the 7 passed in.
    EXPECT_EQ(note.GetTextItemOrEmpty("Wide"), wide);
    EXPECT_EQ(note.GetNumberItemOr("Count", 7), 3.25);
    EXPECT_TRUE(SameTime(note.GetTimeItemOrNow("Date"), time));
}

TEST_F(NsfNoteTest, TypeTestsAndLengths) {
    NsfNote note(noteHandle);
    note.SetTextItem("Text", "abc");
    note.SetTextItem("Empty", "");
    note.AppendTextListEntry("List", "x", false);
    note.SetNumberItem("Number", 1);
    note.SetTimeItem("Time", MakeTime(0, 2461391));
    // The content is never interpreted as a range. Eight bytes are enough for an item whose type
    // none of the four type tests accepts.
    const DWORD range[2] = {1, 2};
    ASSERT_EQ(NSFItemAppend(noteHandle, 0, "Range", 5, TYPE_NUMBER_RANGE, range, sizeof range), NOERROR);

    // The lengths are those of the value without its type word, so "abc" gives 3. For the list,
    // two bytes of count, two of entry length and one of text make 5.
    const struct {
        const char *name;
        WORD type;
        bool text, list, number, time;
        DWORD length;
    } cases[] = {
        {"Text", TYPE_TEXT, true, false, false, false, 3},
        {"Empty", TYPE_TEXT, true, false, false, false, 0},
        {"List", TYPE_TEXT_LIST, false, true, false, false, 5}, // count, one length, one byte
        {"Number", TYPE_NUMBER, false, false, true, false, 8},
        {"Time", TYPE_TIME, false, false, false, true, 8},
        {"Range", TYPE_NUMBER_RANGE, false, false, false, false, sizeof range},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(note.HasItem(c.name)) << c.name;
        EXPECT_EQ(note.GetItemType(c.name), c.type) << c.name;
        EXPECT_EQ(note.IsText(c.name), c.text) << c.name;
        EXPECT_EQ(note.IsTextList(c.name), c.list) << c.name;
        EXPECT_EQ(note.IsNumber(c.name), c.number) << c.name;
        EXPECT_EQ(note.IsTime(c.name), c.time) << c.name;
        EXPECT_EQ(note.GetValueLength(c.name), c.length) << c.name;
        // Emptiness depends on the length alone, not on the type: the range item counts as filled
        // although the four type tests all say no.
        EXPECT_EQ(note.IsNotEmpty(c.name), c.length > 0) << c.name;
        EXPECT_EQ(note.HasValue(c.name), c.length > 0) << c.name;
    }
}

TEST_F(NsfNoteTest, EmptyAndMissingItems) {
    // Fixes the clock so that the two separate readings of the current time compared further down
    // cannot differ by a tick.
    NSTANDIN_SetClock(1, 1797402720);
    NsfNote note(noteHandle);
    note.SetTextItem("Empty", "");
    EXPECT_EQ(note.GetTextItem("Empty"), L"");
    EXPECT_EQ(note.GetTextItemOrEmpty("Empty"), L"");
    std::vector<std::wstring> list;
    // An empty text read as a list gives one empty entry, not an empty list.
    note.GetTextList("Empty", list, true);
    EXPECT_EQ(list, std::vector<std::wstring>{L""});

    // These calls answer for a missing item without throwing, whereas IsNotEmpty and the type
    // tests throw for one.
    EXPECT_FALSE(note.HasItem("Nope"));
    EXPECT_FALSE(note.HasValue("Nope"));
    EXPECT_EQ(note.GetTextItemOrEmpty("Nope"), L"");
    EXPECT_EQ(note.GetNumberItemOr("Nope", 42), 42.0);
    EXPECT_TRUE(SameTime(note.GetTimeItemOrNow("Nope"), CurrentTimeDate()));
    // The API takes a name length of 16 bits. Cut to that width, 70000 would become 4464 and the
    // lookup would run with a shortened name. The expected answer is simply that there is no such
    // item.
    EXPECT_FALSE(note.HasItem(std::string(70000, 'n')));
}

TEST_F(NsfNoteTest, ReaderFailuresCarryTheirClassAndText) {
    NsfNote note(noteHandle);
    note.SetTextItem("Subject", "text");
    note.SetNumberItem("Count", 1);
    // The byte E9 followed by "m" is no valid UTF-8. The error text built from this name must
    // still be readable, and the table expects the byte to come out as é.
    note.SetTextItem("Na\xE9me", "text under a name that is no UTF-8");
    // Starts with an entry so that the check after the loop can tell an emptied vector from one
    // that was not touched.
    std::vector<std::wstring> list{L"old"};

    // The text readers wrap type and presence failures alike in NsfNoteError, while the number,
    // time and list readers throw a separate class for each. The fallback of the "or" readers
    // covers absence only: an item of the wrong type still throws. The actions hold references to
    // note and list, so both must outlive the table.
    const struct {
        const char *what;
        std::function<void()> action;
        Outcome expected;
    } cases[] = {
        {"text of a number",
         [&] { note.GetTextItem("Count"); },
         {"NsfNoteError", L"Invalid item-type \"Count\" : Item is not type Text."}},
        {"text of a missing item",
         [&] { note.GetTextItem("Nope"); },
         {"NsfNoteError", L"Item \"Nope\" is not present: Item is not present in Note."}},
        {"text-or-empty of a number",
         [&] { note.GetTextItemOrEmpty("Count"); },
         {"NsfNoteError", L"Invalid item-type \"Count\" : Item is not type Text."}},
        {"number of a text",
         [&] { note.GetNumberItem("Subject"); },
         {"NsfNoteInvalidItemType", L"Item is not type Number."}},
        {"number-or of a text",
         [&] { note.GetNumberItemOr("Subject", 0); },
         {"NsfNoteInvalidItemType", L"Item is not type Number."}},
        {"number of a missing item",
         [&] { note.GetNumberItem("Nope"); },
         {"NsfNoteItemNotPresent", L"Item is not present in Note."}},
        {"time of a text",
         [&] { note.GetTimeItem("Subject"); },
         {"NsfNoteInvalidItemType", L"Item \"Subject\" is not type Time."}},
        {"time-or-now of a number",
         [&] { note.GetTimeItemOrNow("Count"); },
         {"NsfNoteInvalidItemType", L"Item \"Count\" is not type Time."}},
        {"time under a name that is no UTF-8",
         [&] { note.GetTimeItem("Na\xE9me"); },
         {"NsfNoteInvalidItemType", L"Item \"Na\u00E9me\" is not type Time."}},
        {"time of a missing item",
         [&] { note.GetTimeItem("Nope"); },
         {"NsfNoteItemNotPresent", L"Item is not present in Note."}},
        {"list of a number",
         [&] { note.GetTextList("Count", list, true); },
         {"NsfNoteInvalidItemType", L"Item \"Count\" is not type TextList (or Text)"}},
        {"list of a missing item",
         [&] { note.GetTextList("Nope", list, true); },
         {"NsfNoteItemNotPresent", L"Item is not present in Note."}},
        {"type of a missing item",
         [&] { note.IsText("Nope"); },
         {"NsfNoteItemNotPresent", L"Item is not present in Note."}},
        {"length of a missing item",
         [&] { note.GetValueLength("Nope"); },
         {"NsfNoteItemNotPresent", L"Item \"Nope\" is not present in Note."}},
        {"emptiness of a missing item",
         [&] { note.IsNotEmpty("Nope"); },
         {"NsfNoteItemNotPresent", L"Item \"Nope\" is not present in Note."}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Catch(c.action), c.expected) << c.what;
    EXPECT_TRUE(list.empty()); // emptied before the failing type test
}

TEST_F(NsfNoteTest, RefusedApiReadsAfterThePresenceTest) {
    NsfNote note(noteHandle);
    note.SetTextItem("Subject", "text");
    note.SetNumberItem("Count", 1);
    note.SetTimeItem("Date", MakeTime(0, 2461391));
    // The item exists in each row, so the failure comes from an API call made later. The third
    // value of a fault is the number of calls let through first: with 1, the NSFItemInfo call of
    // the presence test succeeds and the next one is refused. The getters have 0, because their
    // first call is the one to fail. GetTextItem puts its own text in front of that of the inner
    // error, so the item is named twice.
    const struct {
        test_support::Fault fault;
        std::function<void()> action;
        Outcome expected;
    } cases[] = {
        {{"NSFItemInfo", nullptr, 1},
         [&] { note.GetItemType("Subject"); },
         {"NsfNoteItemNotPresent", L"Item \"Subject\" is not present in Note."}},
        {{"NSFItemInfo", nullptr, 1},
         [&] { note.GetValueLength("Subject"); },
         {"NsfNoteItemNotPresent", L"Item \"Subject\" is not present in Note."}},
        {{"NSFItemInfo", nullptr, 1},
         [&] { note.GetTextItem("Subject"); },
         {"NsfNoteError", L"Item \"Subject\" is not present: Item \"Subject\" is not present in Note."}},
        {{"NSFItemGetTime", nullptr, 0},
         [&] { note.GetTimeItem("Date"); },
         {"NsfNoteItemNotPresent", L"Item \"Date\" is not present in Note."}},
        {{"NSFItemGetNumber", nullptr, 0},
         [&] { note.GetNumberItem("Count"); },
         {"NsfNoteItemNotPresent", L"Item \"Count\" is not present in Note."}},
    };
    test_support::RunFaultTable(
        cases,
        [&](const auto &c, const test_support::FaultSwitch &fault) {
            // Armed only now, after the items were written, so that the count of calls let through
            // starts with the action itself.
            fault.Arm();
            EXPECT_EQ(Catch(c.action), c.expected);
        },
        ERR_ITEM_NOT_FOUND);
}

TEST_F(NsfNoteTest, ReadsStopAt1023BytesAndNeverSplitAUtf8Sequence) {
    const std::string euro = "\xE2\x82\xAC";
    const std::string smile = "\xF0\x9F\x98\x80";
    // In the three rows over the limit the sequence ends at byte 1024, so a plain cut at 1023
    // would keep all but its last byte. With euro, 1021 + 3 = 1024 and only the 1021 letters come
    // back. In the two rows that fit, 1021 + 2 and 1019 + 4 both give 1023 and the character stays
    // whole.
    const struct {
        const char *what;
        std::string stored;
        std::wstring expected;
    } cases[] = {
        {"1500 ascii bytes", std::string(1500, 'a'), std::wstring(1023, L'a')},
        {"exactly 1023 bytes", std::string(1021, 'a') + "\xC3\xA9", std::wstring(1021, L'a') + L"\u00E9"},
        {"two-byte sequence over the limit", std::string(1022, 'a') + "\xC3\xA9" + "tail", std::wstring(1022, L'a')},
        {"three-byte sequence over the limit", std::string(1021, 'a') + euro + "tail", std::wstring(1021, L'a')},
        {"four-byte sequence over the limit", std::string(1020, 'a') + smile + "tail", std::wstring(1020, L'a')},
        {"four-byte sequence at the limit", std::string(1019, 'a') + smile + "tail",
         std::wstring(1019, L'a') + L"\U0001F600"},
    };
    for (const auto &c : cases) {
        NsfNote note(noteHandle);
        note.SetTextItem("Long", c.stored);
        EXPECT_EQ(note.GetTextItem("Long"), c.expected) << c.what;
        // Appending adds to a list that is already there, so the entries of the row before must go
        // first. In the first row there is nothing to delete, and the status is ignored for that
        // reason. "Long" needs no such step, as setting a text replaces it.
        NSFItemDelete(noteHandle, "List", 4);
        note.AppendTextListEntry("List", "first", false);
        note.AppendTextListEntry("List", c.stored, false);
        std::vector<std::wstring> list;
        // "first" comes back whole beside the long entry, so the limit holds for each entry and
        // not for the list as a whole.
        note.GetTextList("List", list, true);
        EXPECT_EQ(list, (std::vector<std::wstring>{L"first", c.expected})) << c.what;
        // The index counts from zero, so 1 is the long entry.
        EXPECT_EQ(note.GetTextListEntry("List", 1), c.expected) << c.what;
    }
}

// An entry longer than the buffer comes back cut before the character that does not fit whole, whatever its width:
// a cut entry, which is no failed read. Entries of 1,022 to 1,030 bytes, of one- to four-byte characters behind as
// many ASCII letters as the width leaves over.
TEST_F(NsfNoteTest, AListEntryCutBeforeAnyCharacterIsNoFailedRead) {
    const struct {
        const char *utf8;
        // The last row needs a wchar_t of 32 bits. With 16 bits the character would take two units
        // and not fit this field.
        wchar_t character;
    } widths[] = {
        {"a", L'a'}, {"\xC3\xA9", L'\u00E9'}, {"\xE2\x82\xAC", L'\u20AC'}, {"\xF0\x9F\x98\x80", L'\U0001F600'}};
    for (const auto &width : widths) {
        const std::size_t bytes = std::strlen(width.utf8);
        for (std::size_t length = 1022; length <= 1030; ++length) {
            // The letters in front use up the remainder, so whole characters fill the rest
            // exactly. For 1024 bytes of three-byte characters the lead is 1, and 341 characters
            // take the other 1023.
            const std::size_t lead = length % bytes;
            std::string entry(lead, 'a');
            for (std::size_t at = lead; at < length; at += bytes)
                entry += width.utf8;
            // The characters that fit the 1,023 bytes a read hands out.
            const std::size_t fit = (std::min<std::size_t>(length, 1023) - lead) / bytes;
            const std::wstring expected = std::wstring(lead, L'a') + std::wstring(fit, width.character);
            SCOPED_TRACE(std::to_string(length) + " bytes of " + std::to_string(bytes) + "-byte characters");
            NSFItemDelete(noteHandle, "List", 4);
            // A new object for each round, so that a failure remembered in one round cannot show
            // up in the next.
            NsfNote note(noteHandle);
            note.AppendTextListEntry("List", entry, false);
            // An empty entry and a short one follow the long one, to show that a cut neither
            // shifts nor swallows what comes after it.
            note.AppendTextListEntry("List", "", false);
            note.AppendTextListEntry("List", "last", false);
            std::vector<std::wstring> list;
            note.GetTextList("List", list, true);
            EXPECT_EQ(list, (std::vector<std::wstring>{expected, L"", L"last"}));
            EXPECT_EQ(note.ReadFailure(), L"");
        }
    }
}

// A read of a list the API failed is remembered with its item, whichever call failed: the item's stored value (its
// information, lock or unlock), the count of entries, or one entry, also beside an entry cut to the buffer.
TEST_F(NsfNoteTest, AFailedReadOfAListIsTold) {
    NsfNote writer(noteHandle);
    std::string cut;
    // 600 characters of two bytes make 1200, more than the 1023 a read returns, so the first entry
    // is cut in each row.
    for (int i = 0; i < 600; ++i)
        cut += "\xC3\xA9";
    writer.AppendTextListEntry("List", cut, false);
    writer.AppendTextListEntry("List", "second", false);
    const std::wstring entries = L"Item \"List\": its entries could not be read";
    // Four NSFItemInfo calls succeed before the fifth fails, and that failure is reported with the
    // text of the API status. The other rows share one text that names the item. The last row has
    // no fault and shows that the cut entry alone leaves nothing to report.
    const struct {
        test_support::Fault fault;
        std::wstring failure;
    } cases[] = {
        {{"NSFItemInfo", nullptr, 4}, L"Item \"List\": Database could not be read or written"}, // the value's
        {{"OSLockObject"}, entries},
        {{"OSUnlockObject"}, entries},
        {{"NSFItemGetTextListEntries"}, entries},
        {{"NSFItemGetTextListEntry", nullptr, 1}, entries}, // the second entry, after the cut one
        {{}, L""},
    };
    test_support::RunFaultTable(
        cases,
        [&](const auto &c, const test_support::FaultSwitch &fault) {
            NsfNote note(noteHandle);
            std::vector<std::wstring> list;
            fault.Arm();
            // GetTextList does not throw for these failures. A caller learns of them only by
            // asking ReadFailure afterwards.
            note.GetTextList("List", list, true);
            fault.Clear();
            EXPECT_EQ(note.ReadFailure(), c.failure);
        },
        ERR_SI_DB_IO);
}

TEST_F(NsfNoteTest, RefusedWritesThrowTheStatusTextAndWriteNothing) {
    NsfNote note(noteHandle);
    note.SetTextItem("Kept", "old");
    // Some rows write a time or a number over the text item. A refused write must leave the type
    // alone too, or GetTextItem would throw in the check after it.
    const struct {
        test_support::Fault fault;
        std::function<void()> action;
    } cases[] = {
        {{"NSFItemSetText"}, [&] { note.SetTextItem("Kept", "new"); }},
        {{"NSFItemSetText"}, [&] { note.SetTextItemUtf8("Kept", L"n\u00E9w"); }},
        {{"NSFItemSetTime"}, [&] { note.SetTimeItem("Kept", MakeTime(1, 2461391)); }},
        {{"NSFItemSetTime"}, [&] { note.SetTimeItemNow("Kept"); }},
        {{"NSFItemSetNumber"}, [&] { note.SetNumberItem("Kept", 5); }},
        {{"NSFItemAppendTextList"}, [&] { note.AppendTextListEntry("Kept", "new", true); }},
    };
    // The status given at the end has the bit 0x8000 set besides the error code, and the expected
    // text is still that of the plain code.
    test_support::RunFaultTable(
        cases,
        [&](const auto &c, const test_support::FaultSwitch &fault) {
            fault.Arm();
            EXPECT_EQ(Catch(c.action), (Outcome{"DominoApiError", L"Database could not be read or written"}));
            // Cleared before the item is read back, so that the check runs against the working
            // API.
            fault.Clear();
            EXPECT_EQ(note.GetTextItem("Kept"), L"old");
        },
        ERR_SI_DB_IO | 0x8000);

    // One byte more than a 16-bit length can hold. Cut to that width the length would be 0 and the
    // item would be overwritten with an empty value. No fault is armed here: the length alone
    // leads to the refusal.
    const std::string tooLong(65536, 'x');
    EXPECT_EQ(Catch([&] { note.SetTextItem("Kept", tooLong); }),
              (Outcome{"DominoApiError", L"Name or value is too long"}));
    EXPECT_EQ(Catch([&] { note.AppendTextListEntry("Kept", tooLong, true); }),
              (Outcome{"DominoApiError", L"Name or value is too long"}));
    EXPECT_EQ(note.GetTextItem("Kept"), L"old");
    // The largest length that fits must still be accepted. It is checked through GetValueLength,
    // because a read of the text would stop at 1023 bytes.
    note.SetTextItem("Largest", std::string(65535, 'y'));
    EXPECT_EQ(note.GetValueLength("Largest"), 65535u);
}

TEST_F(NsfNoteTest, SetTimeItemNowWritesTheApiClock) {
    NSTANDIN_SetClock(1, 1797402720);
    NsfNote note(noteHandle);
    note.SetTimeItemNow("Stamp");
    // The first check ties the item to the clock the program itself reads, the second to the fixed
    // number of seconds. A mistake common to the writer and CurrentTimeDate would pass the first
    // but not the second.
    EXPECT_TRUE(SameTime(note.GetTimeItem("Stamp"), CurrentTimeDate()));
    EXPECT_EQ(TimeDateToUnixTime(note.GetTimeItem("Stamp")), 1797402720);
}

class AttachFileTest : public NsfNoteTest {
protected:
    // Names of the "$FILE" attachments of the note, in note order.
    std::vector<std::string> AttachmentNames() {
        std::vector<std::string> names;
        BLOCKID item{}, value{};
        WORD type = 0;
        DWORD length = 0;
        STATUS status = NSFItemInfo(noteHandle, "$FILE", 5, &item, &type, &value, &length);
        // Walks the items named "$FILE" until the API returns another status than NOERROR. The end
        // of the items and a failed call look the same, and without attachments the result is
        // empty.
        while (status == NOERROR) {
            const auto *bytes = static_cast<const unsigned char *>(OSLockBlock(value));
            // type word, kind, encoding, size, object id, name length, name
            WORD nameLength = 0;
            // Copied with memcpy, because nothing guarantees the alignment of a WORD at this
            // place. The length lies at byte 14 of the value and the name starts at byte 16, so
            // "a.log" takes bytes 16 to 20. The name is built from its length and not from a
            // terminator.
            std::memcpy(&nameLength, bytes + 2 + 12, 2);
            names.emplace_back(reinterpret_cast<const char *>(bytes) + 2 + 14, nameLength);
            // The name has been copied into the vector by now. The pointer must not be used after
            // the unlock.
            OSUnlockBlock(value);
            // The call below writes the next block into item, so the one to continue from is kept
            // in a variable of its own.
            const BLOCKID previous = item;
            status = NSFItemInfoNext(noteHandle, previous, "$FILE", 5, &item, &type, &value, &length);
        }
        return names;
    }
};

TEST_F(AttachFileTest, AttachesUnderTheLastPathComponentOneItemPerCall) {
    const std::string folder = domino_test::RootDirectory() + "/attach";
    std::filesystem::create_directories(folder);
    domino_test::WriteFile(folder + "/a.log", "line one\r\n");
    domino_test::WriteFile(folder + "/b.log", "line two\r\n");
    NsfNote note(noteHandle);
    note.AttachFile(folder + "/a.log");
    // Backslashes separate path components as well: the file must be found, and its name must come
    // out as "b.log" without the folders.
    note.AttachFile(domino_test::RootDirectory() + "\\attach\\b.log");
    // The same file once more adds a second item of the same name instead of replacing the first.
    note.AttachFile(folder + "/a.log");
    SaveAndReopen();
    EXPECT_EQ(AttachmentNames(), (std::vector<std::string>{"a.log", "b.log", "a.log"}));
}

TEST_F(AttachFileTest, FailuresAndNoApiCallBeforeThePathIsChecked) {
    const std::string file = domino_test::WriteFile(domino_test::RootDirectory() + "/c.log", "x");
    NsfNote note(noteHandle);
    // The count so far is the base for the comparison, so calls made earlier do not matter.
    const DWORD attachCalls = NSTANDIN_CallCount("NSFNoteAttachFile");
    EXPECT_EQ(Catch([&] { note.AttachFile(""); }), (Outcome{"NsfNoteError", L"Filename and path empty."}));
    EXPECT_EQ(Catch([&] { note.AttachFile(domino_test::RootDirectory() + "/missing.log"); }),
              (Outcome{"NsfNoteError", L"File and/or pathname does not exist."}));
    EXPECT_EQ(NSTANDIN_CallCount("NSFNoteAttachFile"), attachCalls);

    // Only the attach call is refused, so the path check before it passes for this existing file.
    // The bit 0x4000 in the status does not change the text that is looked up.
    NSTANDIN_Inject("NSFNoteAttachFile", nullptr, ERR_SI_DB_IO | 0x4000, 0, 1);
    EXPECT_EQ(Catch([&] { note.AttachFile(file); }),
              (Outcome{"NsfNoteError", L"Could not attach file to noteDatabase could not be read or written"}));
    // A refused attachment must leave no item behind in the note.
    EXPECT_TRUE(AttachmentNames().empty());
}

} // namespace
