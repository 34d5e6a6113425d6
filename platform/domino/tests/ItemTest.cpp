/* ItemTest.cpp - items: stored layouts and lengths per type, every reader on every type, UTF-8-safe cuts,
 * missing items (0x0222), items of one name walked in order (also many, and with the note changed mid-walk),
 * limits, text-list growth, and a store/reload round trip. */
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DominoTestEnvironment.h"
#include "tests/support/TypedItems.h"

using namespace dominotest;
using namespace test_support;

namespace {

// Runs item calls against one fresh note in a fresh database per test, and compares the stored
// bytes and walk order with expected values. The helpers share note_: AppendText adds an item
// beside those of the same name, Block copies the first item of a name as raw bytes, and Walk
// collects the values of one name. SetUp must open the database before creating the note, and
// TearDown closes the note while db_ still exists, because members are destroyed only after
// TearDown.
class Items : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = NewDatabase("items");
        db_ = std::make_unique<Db>(path_);
        ASSERT_EQ(db_->status, NOERROR);
        ASSERT_EQ(NSFNoteCreate(db_->handle, &note_), NOERROR);
    }
    void TearDown() override {
        // Runs even when SetUp stopped at a failed assertion, in which case note_ may still be
        // NULLHANDLE and there is nothing to close.
        if (note_)
            NSFNoteClose(note_);
    }
    // The bytes of the first item of name: type word and value, from the value block.
    std::string Block(const char *name) {
        BLOCKID value{};
        DWORD length = 0;
        WORD type = 0;
        // The type output is requested but not used, since the type word is also the first two
        // bytes of the block. A failed lookup gives a marker text, so a comparison of bytes fails
        // with a readable message.
        if (NSFItemInfo(note_, name, static_cast<WORD>(std::strlen(name)), nullptr, &type, &value, &length) != NOERROR)
            return "<missing>";
        // The pointer from the lock is good only until the unlock, so the bytes are copied into
        // out first. The length from NSFItemInfo includes the type word: the text "Hello" gives 7
        // bytes here.
        const char *bytes = static_cast<const char *>(OSLockBlock(value));
        std::string out(bytes, length);
        OSUnlockBlock(value);
        return out;
    }
    // Appends without replacing, so repeated calls with one name build the several items that the
    // walks need. A failed assertion returns from this helper only; the calling test goes on with
    // the item absent.
    void AppendText(const char *name, const std::string &value) {
        ASSERT_EQ(NSFItemAppend(note_, ITEM_SUMMARY, name, static_cast<WORD>(std::strlen(name)), TYPE_TEXT,
                                value.data(), static_cast<DWORD>(value.size())),
                  NOERROR);
    }
    // The values of the items of name in the order the walk finds them; after the k-th (from 0) the walk calls
    // between(k), which may change the note. The walk must end at ERR_ITEM_NOT_FOUND.
    std::vector<std::string> Walk(const char *name, const std::function<void(size_t)> &between = {}) {
        // Callers pass the name in any ASCII case. The length is taken once and used for the first
        // lookup and all the following steps.
        const WORD nameLength = static_cast<WORD>(std::strlen(name));
        std::vector<std::string> seen;
        BLOCKID item{}, value{};
        DWORD length = 0;
        STATUS status = NSFItemInfo(note_, name, nameLength, &item, nullptr, &value, &length);
        while (status == NOERROR) {
            const char *bytes = static_cast<const char *>(OSLockBlock(value));
            // Skips the two-byte type word and keeps only the value: a block of 7 bytes gives 5
            // characters. An item shorter than its type word would make length - 2 wrap around, so
            // the walk relies on the type word being counted.
            seen.emplace_back(bytes + 2, length - 2);
            OSUnlockBlock(value);
            // Called after the value is copied and unlocked, so the callback can delete or replace
            // the very item just read without a lock being held on it. The index is seen.size() -
            // 1, which is 0 after the first value.
            if (between)
                between(seen.size() - 1);
            // The BLOCKID of the item last handed out is the only position the walk keeps. It goes
            // in as the starting point and is overwritten with the next item found, so a step must
            // succeed before item is used again.
            status = NSFItemInfoNext(note_, item, name, nameLength, &item, nullptr, &value, &length);
        }
        // Tells a walk that ran out of items from one that broke off with another error, which the
        // returned values alone could not show.
        EXPECT_EQ(status, ERR_ITEM_NOT_FOUND) << name;
        return seen;
    }
    std::string path_;
    std::unique_ptr<Db> db_;
    NOTEHANDLE note_ = NULLHANDLE;
};

// Writes one item for each layout, then puts all of them through the same readers, including
// readers that do not fit the type. The table therefore also fixes what a mismatch gives, such as
// no entries for a number.
TEST_F(Items, EachTypeStoresItsLayoutAndAnswersEveryReader) {
    NUMBER number = 3.25;
    // The first word counts hundredths of a second since midnight, so 360000 / 100 / 3600 is one
    // hour; the second word is the Julian day number.
    TIMEDATE time{{360000, 2443816}}; // 1978-11-03 01:00:00 UTC
    ASSERT_EQ(NSFItemSetText(note_, "Subject", "Hello", 5), NOERROR);
    ASSERT_EQ(NSFItemSetText(note_, "Empty", "", 0), NOERROR);
    ASSERT_EQ(NSFItemAppendTextList(note_, "List", "a", 1, FALSE), NOERROR);
    ASSERT_EQ(NSFItemAppendTextList(note_, "List", "bc", 2, FALSE), NOERROR);
    // The empty third entry shows that a list keeps an entry of length 0. It appears as a trailing
    // separator in the joined texts "a;bc;" and "a,bc,".
    ASSERT_EQ(NSFItemAppendTextList(note_, "List", "", 0, FALSE), NOERROR);
    ASSERT_EQ(NSFItemSetNumber(note_, "Count", &number), NOERROR);
    ASSERT_EQ(NSFItemSetTime(note_, "When", &time), NOERROR);

    // Takes the expected bytes from the NUMBER itself rather than spelling them out, so the row
    // for "Count" compares the stored value bit for bit.
    std::string number8(8, '\0');
    std::memcpy(number8.data(), &number, 8);
    struct Row {
        const char *name;
        // Built with explicit lengths because the blocks contain zero bytes, at which a plain C
        // string would end. The list block is type word 2, count 2, three lengths 6 and characters
        // 3, together 13 bytes, with the characters of the entries run together without
        // separators.
        std::string block; // type word + value
        std::string text;  // NSFItemGetText
        // A text counts as one entry even when it is empty, while a number or a time counts as
        // none.
        WORD entries;
        // Entry numbers start at 0, so this is the second entry: "bc" for the list, and an empty
        // string for a text, whose only entry is number 0.
        std::string entry1;
        std::string converted; // NSFItemConvertToText with ','
    } rows[] = {
        {"Subject", std::string("\x00\x05Hello", 7), "Hello", 1, "", "Hello"},
        {"Empty", std::string("\x00\x05", 2), "", 1, "", ""},
        {"List",
         std::string("\x01\x05\x03\x00\x01\x00\x02\x00\x00\x00"
                     "abc",
                     13),
         "a;bc;", 3, "bc", "a,bc,"},
        {"Count", std::string("\x00\x03", 2) + number8, "3.25", 0, "", "3.25"},
        {"When", std::string("\x00\x04\x40\x7e\x05\x00\x28\x4a\x25\x00", 10), "03/11/1978 01:00:00", 0, "",
         "03/11/1978 01:00:00"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Block(row.name), row.block);
        DWORD length = 0;
        EXPECT_EQ(
            NSFItemInfo(note_, row.name, static_cast<WORD>(std::strlen(row.name)), nullptr, nullptr, nullptr, &length),
            NOERROR);
        EXPECT_EQ(length, row.block.size()); // the type word counts
        EXPECT_EQ(Text(note_, row.name), row.text);
        EXPECT_EQ(NSFItemGetTextListEntries(note_, row.name), row.entries);
        // Starts with a character in it, so a reader that returns 0 but leaves the buffer alone is
        // caught by the comparison with an empty string.
        char buf[64] = "x";
        EXPECT_EQ(NSFItemGetTextListEntry(note_, row.name, 1, buf, sizeof buf), row.entry1.size());
        EXPECT_EQ(std::string(buf), row.entry1);
        EXPECT_EQ(NSFItemConvertToText(note_, row.name, buf, sizeof buf, ','), row.converted.size());
        EXPECT_EQ(std::string(buf), row.converted);
    }
    NUMBER readNumber = 0;
    TIMEDATE readTime{};
    // The lower-case name shows that the typed readers match names in any case. They do not
    // convert: asking for a number from the text "Subject", or for a time from the number "Count",
    // answers FALSE.
    EXPECT_TRUE(NSFItemGetNumber(note_, "count", &readNumber));
    EXPECT_EQ(readNumber, 3.25);
    EXPECT_FALSE(NSFItemGetNumber(note_, "Subject", &readNumber));
    EXPECT_TRUE(NSFItemGetTime(note_, "WHEN", &readTime));
    EXPECT_EQ(readTime.Innards[0], time.Innards[0]);
    EXPECT_EQ(readTime.Innards[1], time.Innards[1]);
    EXPECT_FALSE(NSFItemGetTime(note_, "Count", &readTime));
}

// Sets a value, reads it into 1024 bytes and checks how much arrives. At most 1023 bytes fit
// before the terminator, and the cut moves back to the start of a character that would be split.
TEST_F(Items, CutsKeepWholeUtf8CharactersAndAlwaysTerminate) {
    struct Cut {
        std::string value;
        // Bytes delivered, not characters. With 1021 letters and a three-byte character the value
        // has 1024 bytes; stopping at 1023 would leave two bytes of that character, so the cut
        // falls back to 1021. With a two-byte character instead, the total is exactly 1023 and
        // nothing is lost.
        size_t expected;
    } cuts[] = {
        {std::string(1023, 'a'), 1023},
        {std::string(1024, 'a'), 1023},
        {std::string(1022, 'a') + "\xC3\xA9", 1022},     // é would straddle the cut
        {std::string(1021, 'a') + "\xC3\xA9", 1023},     // é fits exactly
        {std::string(1021, 'a') + "\xE2\x82\xAC", 1021}, // € would straddle it
        {std::string(1020, 'a') + "\xF0\x9F\x98\x80"
                                  "b",
         1020}, // a 4-byte character too
    };
    for (const Cut &cut : cuts) {
        ASSERT_EQ(NSFItemSetText(note_, "Body", cut.value.data(), static_cast<WORD>(cut.value.size())), NOERROR);
        char buf[1024];
        // Filled with a non-zero byte so that a terminator has to be written by the call; a zeroed
        // buffer would hide its absence.
        std::memset(buf, 'z', sizeof buf);
        EXPECT_EQ(NSFItemGetText(note_, "Body", buf, sizeof buf), cut.expected);
        EXPECT_EQ(std::strlen(buf), cut.expected);
        EXPECT_EQ(std::string(buf), cut.value.substr(0, cut.expected));
        std::memset(buf, 'z', sizeof buf);
        // A text item read as entry 0 follows the same cutting rule as NSFItemGetText.
        EXPECT_EQ(NSFItemGetTextListEntry(note_, "Body", 0, buf, sizeof buf), cut.expected);
        EXPECT_EQ(std::strlen(buf), cut.expected);
    }
    // A one-byte buffer has room for the terminator only, so the length is 0 and the byte must
    // still be overwritten.
    char one[1] = {'z'};
    EXPECT_EQ(NSFItemGetText(note_, "Body", one, 1), 0);
    EXPECT_EQ(one[0], '\0');
}

// Separates the two ways of reporting a missing item: calls that return a STATUS give
// ERR_ITEM_NOT_FOUND, while the text reader returns length 0 and empties the buffer, replacing the
// old content "stale".
TEST_F(Items, MissingItemsAnswerNotFoundOrAnEmptyBuffer) {
    char buf[16] = "stale";
    // With all outputs null the call only asks whether the item exists.
    EXPECT_EQ(NSFItemInfo(note_, "Nope", 4, nullptr, nullptr, nullptr, nullptr), ERR_ITEM_NOT_FOUND);
    EXPECT_EQ(NSFItemDelete(note_, "Nope", 4), ERR_ITEM_NOT_FOUND);
    EXPECT_EQ(NSFItemGetText(note_, "Nope", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(NSFItemGetTextListEntries(note_, "Nope"), 0);
    ASSERT_EQ(NSFItemSetText(note_, "Body", "x", 1), NOERROR);
    // A name is matched in any ASCII case, but only as a whole.
    EXPECT_EQ(NSFItemInfo(note_, "BODY", 4, nullptr, nullptr, nullptr, nullptr), NOERROR);
    EXPECT_EQ(NSFItemInfo(note_, "Bod", 3, nullptr, nullptr, nullptr, nullptr), ERR_ITEM_NOT_FOUND);
    // RFC 822 text has no plain-text reading.
    std::string rfc("\x01\x00\x00\x00\x00\x00\x00\x00\x04\x00\x02\x00\x05\x00"
                    "From: a@b.c",
                    25);
    // The item exists here, so a length of 0 from the text reader does not by itself prove that an
    // item is missing.
    ASSERT_EQ(NSFItemAppend(note_, 0, "From", 4, TYPE_RFC822_TEXT, rfc.data(), static_cast<DWORD>(rfc.size())),
              NOERROR);
    EXPECT_EQ(NSFItemGetText(note_, "From", buf, sizeof buf), 0);
}

// Contrasts appending, which keeps three items of one name, with NSFItemSetText and NSFItemDelete,
// which act on all items of the name at once.
TEST_F(Items, ItemsOfOneNameAreWalkedInOrderAndReplacedTogether) {
    for (const char *value : {"first", "second", "third"})
        AppendText("Received", value);
    EXPECT_EQ(Walk("received"), (std::vector<std::string>{"first", "second", "third"}));
    BLOCKID item{};
    ASSERT_EQ(NSFItemSetText(note_, "Received", "only", 4), NOERROR);
    ASSERT_EQ(NSFItemInfo(note_, "Received", 8, &item, nullptr, nullptr, nullptr), NOERROR);
    // Starting from the sole remaining item, the next step finds nothing, which proves that
    // "second" and "third" went along with "first".
    EXPECT_EQ(NSFItemInfoNext(note_, item, "Received", 8, nullptr, nullptr, nullptr, nullptr), ERR_ITEM_NOT_FOUND);
    EXPECT_EQ(Text(note_, "Received"), "only");
    EXPECT_EQ(NSFItemDelete(note_, "RECEIVED", 8), NOERROR);
    EXPECT_EQ(NSFItemInfo(note_, "Received", 8, nullptr, nullptr, nullptr, nullptr), ERR_ITEM_NOT_FOUND);
}

// More items of one name than a 16-bit count can number, between items of other names: the walk finds every
// one in note order and nothing of another name.
TEST_F(Items, AWalkOverManyItemsOfOneNameFindsEachInOrder) {
    // Exceeds 65535, so a position or count held in a WORD would wrap and repeat or lose items.
    constexpr size_t kReceived = 70000;
    // Puts an item of another name before indexes 0, 997, 1994 and so on up to 69790, which makes
    // 71 in all. Walking them crosses long runs of "Received" items.
    constexpr size_t kEveryOther = 997;
    std::vector<std::string> received, others;
    for (size_t i = 0; i < kReceived; ++i) {
        if (i % kEveryOther == 0) {
            others.push_back("o" + std::to_string(i));
            AppendText("X-Other", others.back());
        }
        received.push_back(std::to_string(i));
        AppendText("Received", received.back());
    }
    EXPECT_EQ(Walk("Received"), received);
    EXPECT_EQ(Walk("x-other"), others);
}

// The note changed between two steps of a walk: the walk goes on from the item it last handed out, wherever that
// item now stands, and ends when that item has gone.
TEST_F(Items, AWalkFollowsTheNoteChangedBetweenItsSteps) {
    struct Row {
        const char *change;
        // Compared with the index that Walk passes to its callback. As that index grows by one for
        // each value, the change is applied once at most.
        size_t after; // the change comes after this item of the walk (from 0)
        // The lambdas capture the fixture and read note_ when they are called, so they act on the
        // note made for their row and not on the one that existed when the table was built.
        std::function<void()> apply;
        std::vector<std::string> expected;
    };
    // The note order is o1, r1, o2, r2, r3. In the second row the walk has just handed out r2 when
    // both "Other" items go; r2 moves from fourth to second place, yet the next step must give r3.
    // The row that walks another name shows that two walks on one note do not share a position.
    const std::vector<Row> rows = {
        {"nothing", 0, [] {}, {"r1", "r2", "r3"}},
        {"earlier items removed",
         1,
         [this] { EXPECT_EQ(NSFItemDelete(note_, "Other", 5), NOERROR); },
         {"r1", "r2", "r3"}},
        {"earlier items replaced by one",
         1,
         [this] { EXPECT_EQ(NSFItemSetText(note_, "Other", "x", 1), NOERROR); },
         {"r1", "r2", "r3"}},
        {"an item appended", 0, [this] { AppendText("Received", "r4"); }, {"r1", "r2", "r3", "r4"}},
        {"another name walked", 0, [this] { EXPECT_EQ(Walk("Other").size(), 2u); }, {"r1", "r2", "r3"}},
        {"the walked name removed", 0, [this] { EXPECT_EQ(NSFItemDelete(note_, "Received", 8), NOERROR); }, {"r1"}},
        {"the handed-out item replaced",
         0,
         [this] { EXPECT_EQ(NSFItemSetText(note_, "Received", "new", 3), NOERROR); },
         {"r1"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.change);
        // Gives each row a new note, since the changes of the row before would otherwise alter the
        // starting order.
        NSFNoteClose(note_);
        ASSERT_EQ(NSFNoteCreate(db_->handle, &note_), NOERROR);
        for (const auto &[name, value] : std::vector<std::pair<const char *, const char *>>{
                 {"Other", "o1"}, {"Received", "r1"}, {"Other", "o2"}, {"Received", "r2"}, {"Received", "r3"}})
            AppendText(name, value);
        EXPECT_EQ(Walk("Received",
                       [&](size_t seen) {
                           if (seen == row.after)
                               row.apply();
                       }),
                  row.expected);
    }
}

// Tests each limit on both sides: a name of 255 bytes is taken and one of 256 refused, and a text
// value of 65535 bytes is taken and one of 65536 refused. A MIME part may exceed the text limit.
TEST_F(Items, NamesAndValuesAreLimited) {
    std::string name255(255, 'n'), name256(256, 'n');
    std::string big(65536, 'v');
    EXPECT_EQ(NSFItemSetText(note_, name255.c_str(), "x", 1), NOERROR);
    EXPECT_EQ(NSFItemSetText(note_, name256.c_str(), "x", 1), ERR_SI_TOO_LONG);
    EXPECT_EQ(NSFItemAppend(note_, 0, "Big", 3, TYPE_TEXT, big.data(), 65535), NOERROR);
    EXPECT_EQ(NSFItemAppend(note_, 0, "Big", 3, TYPE_TEXT, big.data(), 65536), ERR_SI_TOO_LONG);
    EXPECT_EQ(NSFItemAppend(note_, 0, "Body", 4, TYPE_MIME_PART, big.data(), 65536), NOERROR);
    DWORD length = 0;
    ASSERT_EQ(NSFItemInfo(note_, "Body", 4, nullptr, nullptr, nullptr, &length), NOERROR);
    // The 65536 bytes of the value plus the type word of 2, a length that no longer fits a WORD.
    EXPECT_EQ(length, 65538u);
}

// Appending to a plain text turns it into a list with the old text as first entry. A duplicate
// that is not allowed is skipped with NOERROR, so the status does not tell whether an entry was
// added.
TEST_F(Items, TextListsGrowFromTextAndSkipDuplicatesUnlessAllowed) {
    ASSERT_EQ(NSFItemSetText(note_, "$UpdatedBy", "Ann", 3), NOERROR);
    EXPECT_EQ(NSFItemAppendTextList(note_, "$UpdatedBy", "Bob", 3, FALSE), NOERROR);
    EXPECT_EQ(NSFItemAppendTextList(note_, "$UpdatedBy", "Ann", 3, FALSE), NOERROR);
    EXPECT_EQ(Text(note_, "$UpdatedBy"), "Ann;Bob");
    EXPECT_EQ(NSFItemAppendTextList(note_, "$UpdatedBy", "Ann", 3, TRUE), NOERROR);
    EXPECT_EQ(Text(note_, "$UpdatedBy"), "Ann;Bob;Ann");
    WORD type = 0;
    ASSERT_EQ(NSFItemInfo(note_, "$UpdatedBy", 10, nullptr, &type, nullptr, nullptr), NOERROR);
    EXPECT_EQ(type, TYPE_TEXT_LIST);
}

// Handed to NSFItemScan as the context pointer, and filled by ScanRow with one line per item
// visited.
struct Scanned {
    std::vector<std::string> rows;
};

// Writes an item as name/type/flags/value with decimal numbers. The value comes without its type
// word, unlike the block that NSFItemInfo gives, and its length is used because it may contain
// zero bytes.
STATUS ScanRow(WORD flags, const char *name, WORD nameLen, WORD type, const void *value, DWORD valueLen, void *ctx) {
    auto *scanned = static_cast<Scanned *>(ctx);
    scanned->rows.push_back(std::string(name, nameLen) + "/" + std::to_string(type) + "/" + std::to_string(flags) +
                            "/" + std::string(static_cast<const char *>(value), valueLen));
    // Stops the scan at the third item, so "D", stored fourth, must be absent from the rows.
    return scanned->rows.size() == 3 ? 0x1234 : NOERROR;
}

TEST_F(Items, StoredItemsComeBackInOrderWithTheirBytesAndFlags) {
    ASSERT_EQ(NSFItemSetTextSummary(note_, "A", "1", 1, FALSE), NOERROR);
    // A type number and bytes that are not valid text check that an item is stored and reloaded
    // unchanged, whatever its type. The type 0x1234 shows up as 4660 in the expected row.
    ASSERT_EQ(NSFItemAppend(note_, 0, "B", 1, 0x1234, "\x00\xff", 2), NOERROR);
    ASSERT_EQ(NSFItemSetText(note_, "C", "3", 1), NOERROR);
    ASSERT_EQ(NSFItemSetText(note_, "D", "4", 1), NOERROR);
    // Comes before the ID is read, because a new note gets its ID when it is first stored. The
    // note is then opened by that ID under a second handle, so the rows come from the reloaded
    // note.
    ASSERT_EQ(NSFNoteUpdate(note_, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note_, _NOTE_ID, &id);
    NOTEHANDLE reopened = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db_->handle, id, 0, &reopened), NOERROR);
    Scanned scanned;
    // The scan stops at the first non-zero answer and returns it.
    EXPECT_EQ(NSFItemScan(reopened, ScanRow, &scanned), 0x1234);
    // "C" was written by NSFItemSetText and carries flag 4, the summary flag, while "A" was
    // written with summary FALSE and carries 0. The row of "B" needs an explicit length of 11:
    // nine characters of text and two value bytes.
    EXPECT_EQ(scanned.rows,
              (std::vector<std::string>{"A/1280/0/1", std::string("B/4660/0/\x00\xff", 11), "C/1280/4/3"}));
    NSFNoteClose(reopened);
}

} // namespace

// A list is decoded once and then read entry by entry; each change of the item is seen by the next read, whatever
// changed it, and a malformed list reads as no entries.
TEST_F(Items, TextListEntriesFollowEveryChangeOfTheItem) {
    // Asks for the count, then for each entry by number, as a caller would. Each change is
    // followed by a full read, so stale decoded entries from an earlier step would show up.
    auto entries = [&] {
        std::vector<std::string> read;
        const WORD count = NSFItemGetTextListEntries(note_, "Names");
        for (WORD i = 0; i <= count; ++i) { // one beyond the end, which reads as ""
            char buf[64] = "x";
            const WORD length = NSFItemGetTextListEntry(note_, "Names", i, buf, sizeof buf);
            EXPECT_EQ(length, std::strlen(buf));
            if (i < count)
                read.emplace_back(buf);
            else
                EXPECT_EQ(length, 0u);
        }
        return read;
    };
    // Claims three entries, which needs 2 + 6 = 8 bytes for count and lengths alone, but the whole
    // value has only 7.
    const std::string malformed = std::string("\x03\x00\x05\x00", 4) + "Ann";
    struct Step {
        const char *what;
        std::function<void()> change;
        std::vector<std::string> expected;
    };
    // The order matters: the steps share one note and each starts from the item the step before
    // left behind. Inserting or moving a step changes what the following ones expect.
    const Step steps[] = {
        {"a text is one entry", [&] { NSFItemSetText(note_, "Names", "Ann", 3); }, {"Ann"}},
        {"appended to", [&] { NSFItemAppendTextList(note_, "Names", "Bob", 3, TRUE); }, {"Ann", "Bob"}},
        {"appended again", [&] { NSFItemAppendTextList(note_, "Names", "Cy", 2, TRUE); }, {"Ann", "Bob", "Cy"}},
        {"a later item of the name is not read",
         [&] {
             // Appends a second item of the same name. Count and entries come from the first item,
             // so "Dee" does not appear.
             const std::string dee = TextListValue({"Dee"});
             NSFItemAppend(note_, 0, "Names", 5, TYPE_TEXT_LIST, dee.data(), static_cast<DWORD>(dee.size()));
         },
         {"Ann", "Bob", "Cy"}},
        {"replaced by a text", [&] { NSFItemSetText(note_, "Names", "Eve", 3); }, {"Eve"}},
        {"replaced by a number",
         [&] {
             NUMBER one = 1;
             NSFItemSetNumber(note_, "Names", &one);
         },
         {}},
        {"deleted and made a malformed list",
         [&] {
             NSFItemDelete(note_, "Names", 5);
             NSFItemAppend(note_, 0, "Names", 5, TYPE_TEXT_LIST, malformed.data(),
                           static_cast<DWORD>(malformed.size()));
         },
         {}},
        {"appended to, a malformed list starts anew",
         [&] { NSFItemAppendTextList(note_, "Names", "Fay", 3, FALSE); },
         {"Fay"}},
        {"a duplicate skipped, then allowed",
         [&] {
             // The first call finds "Fay" already present and adds nothing; the second allows
             // duplicates and gives the two entries expected.
             NSFItemAppendTextList(note_, "Names", "Fay", 3, FALSE);
             NSFItemAppendTextList(note_, "Names", "Fay", 3, TRUE);
         },
         {"Fay", "Fay"}},
        {"an empty text is one empty entry", [&] { NSFItemSetText(note_, "Names", "", 0); }, {""}},
    };
    for (const Step &step : steps) {
        step.change();
        EXPECT_EQ(entries(), step.expected) << step.what;
    }
}

namespace {

// The tests' own item encoding (tests/support/TypedItems.h) must agree with the storage: what it writes reads back
// through the API, and its list decoding keeps within a malformed value.
TEST_F(Items, TheTestsTypedItemsAgreeWithTheStorage) {
    // Covers the difference between a list without entries and a list with one empty entry, which
    // differ in count, and an empty entry between two others.
    const std::vector<std::vector<std::string>> lists = {{}, {""}, {"Ann"}, {"Ann", "", "Bob"}};
    for (const std::vector<std::string> &list : lists) {
        // Clears the list of the previous round, because AppendItem would otherwise leave two
        // items and stored.size() would not be 1. On the first round there is nothing to delete,
        // so the status is ignored.
        NSFItemDelete(note_, "L", 1);
        ASSERT_EQ(AppendItem(note_, ListItem("L", list)), NOERROR);
        EXPECT_EQ(NSFItemGetTextListEntries(note_, "L"), list.size());
        std::vector<TypedItem> stored;
        ASSERT_EQ(ReadItems(note_, stored), NOERROR);
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0], ListItem("L", list));
        EXPECT_EQ(TextListEntries(stored[0].value), list);
    }

    const TIMEDATE time = Utc(2024, 3, 15, 10, 0, 5);
    // SetItem replaces by name: "N" is a number first and a text two lines later, after which the
    // number reader must refuse it. "L" still holds the last list of the loop until it is set
    // again.
    ASSERT_EQ(SetItem(note_, NumberItem("N", 2.5)), NOERROR);
    ASSERT_EQ(SetItem(note_, TimeItem("T", time)), NOERROR);
    ASSERT_EQ(SetItem(note_, TextItem("N", "replaced")), NOERROR);
    ASSERT_EQ(SetItem(note_, ListItem("L", {"x", "x"})), NOERROR); // duplicates kept
    NUMBER number = 0;
    TIMEDATE read{};
    EXPECT_FALSE(NSFItemGetNumber(note_, "N", &number));
    EXPECT_EQ(Text(note_, "N"), "replaced");
    ASSERT_TRUE(NSFItemGetTime(note_, "T", &read));
    EXPECT_EQ(TimeValue(read), TimeValue(time));
    EXPECT_EQ(Text(note_, "L"), "x;x");

    // In the second row a count of 2 needs four bytes of lengths and only two follow. In the third
    // the lengths are 1 and 5 over the characters "AB": "A" is taken, one byte is left for an
    // entry of five, and decoding stops with what it has.
    const struct {
        std::string value;
        std::vector<std::string> entries;
    } malformed[] = {
        {std::string("\x01", 1), {}},                               // no whole count
        {std::string("\x02\x00\x01\x00", 4), {}},                   // lengths beyond the end
        {std::string("\x02\x00\x01\x00\x05\x00", 6) + "AB", {"A"}}, // second entry beyond the end
    };
    for (const auto &row : malformed)
        EXPECT_EQ(TextListEntries(row.value), row.entries) << row.value.size();
}

} // namespace
