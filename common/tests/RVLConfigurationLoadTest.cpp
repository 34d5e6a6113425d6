// Tests of reading the configuration document: the item readers, loading RURizi.zor, reload timing on the stand-in's
// clock, failed loads, the dump of what was read and the shared snapshots.
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "domino/api.h"
#include "domino/standin.h"

#include "common/DominoApiTools.h"
#include "common/NsfNote.h"
#include "common/ProductEnvironment.h"
#include "common/RVLConfiguration.h"
#include "common/SharedConfiguration.h"

#include "ConfigurationTestFixture.h"
#include "tests/support/DominoTestData.h"
#include "tests/support/FaultTable.h"
#include "tests/support/ProfileNotes.h"
#include "tests/support/TypedItems.h"

namespace {

using DumpLines = RVLConfiguration::DumpLines;
using test_support::ListItem;
using test_support::NumberItem;
using test_support::SetItem;
using test_support::TextItem;
using test_support::TimeItem;
using test_support::TypedItem;

// One fixed day serves every time item, so items built by HourItem differ in their hour alone.
constexpr DWORD kJulianDay = 2460000;

// A time item at the hour, on a fixed day.
TypedItem HourItem(std::string name, int hour) {
    // The first word of a TIMEDATE counts hundredths of a second since midnight, so hour 3 becomes
    // 3 * 3600 * 100 = 1,080,000. The largest hour used here, 23, gives 8,280,000, which fits a
    // DWORD easily.
    return TimeItem(std::move(name), TIMEDATE{{static_cast<DWORD>(hour) * 3600 * 100, kJulianDay}});
}

// Stores a document with the items in RURizi.zor, an active one led by ActiveConfiguration "Yes"; returns its note id.
NOTEID AddDocument(std::vector<TypedItem> items, bool active = true) {
    // A load passes over a document without this item. Passing false therefore gives either a
    // document that a load must ignore or one that a test opens by its note id and hands to the
    // readers directly.
    if (active)
        items.insert(items.begin(), TextItem("ActiveConfiguration", "Yes"));
    return profile_test::StoreDocument(kConfigDb, items);
}

// Rewrites the items of a stored document.
void ChangeDocument(NOTEID id, const std::function<void(NOTEHANDLE)> &change) {
    // The ASSERT macros return from the function they stand in, so they need one that returns
    // void. A failed one leaves this helper, and the calling test runs on.
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen(kConfigDb, &db), NOERROR);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
    change(note);
    // The change is made to the note in memory. Without this update the next load would read the
    // old items from the database.
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);
    NSFDbClose(db);
}

void RemoveItem(NOTEHANDLE note, const std::string &name) {
    // The C API takes the name together with its length in bytes. The item goes from the open
    // note, and ChangeDocument then stores the note.
    NSFItemDelete(note, name.c_str(), static_cast<WORD>(name.size()));
}

// Order and duplicates are kept, so comparing the result also checks the order in which the dump
// lines were written.
std::vector<std::wstring> Labels(const DumpLines &lines) {
    std::vector<std::wstring> labels;
    for (const auto &line : lines) {
        labels.push_back(line.first);
    }
    return labels;
}

// Returns the value of the first line with the label. When several active documents were read, a
// label can occur once per document and the later ones are not seen here. An absent label gives a
// marker text, so a test can tell it from a line whose value is empty, and the failure output
// names the label.
std::wstring DumpValue(const DumpLines &lines, const std::wstring &label) {
    for (const auto &line : lines) {
        if (line.first == label) {
            return line.second;
        }
    }
    return L"<no line " + label + L">";
}

bool HasLabel(const DumpLines &lines, const std::wstring &label) {
    for (const auto &line : lines) {
        if (line.first == label) {
            return true;
        }
    }
    return false;
}

// A note of RURizi.zor opened for the reader tests, closed at the end.
class OpenNote {
public:
    // A fatal ASSERT cannot be used in a constructor because it returns a value, so a failed open
    // is recorded with EXPECT.
    explicit OpenNote(NOTEID id) {
        EXPECT_EQ(NSFDbOpen(kConfigDb, &db_), NOERROR);
        EXPECT_EQ(NSFNoteOpen(db_, id, 0, &note_), NOERROR);
    }
    ~OpenNote() {
        // The note is closed before the database it was opened from. The tests declare their
        // NsfNote after this object, so it is destroyed first, while the handle is still open.
        NSFNoteClose(note_);
        NSFDbClose(db_);
    }
    NOTEHANDLE handle() const { return note_; }

private:
    DBHANDLE db_ = NULLHANDLE;
    NOTEHANDLE note_ = NULLHANDLE;
};

} // namespace

TEST_F(ConfigurationTest, DocumentWithoutItemsGivesDefaultsAndTheirDump) {
    // The document still carries ActiveConfiguration, so it is found and read with every setting
    // absent. That differs from having no active document, where the log level and the threshold
    // stay 0.
    AddDocument({});
    RVLConfiguration configuration = Loaded();
    EXPECT_EQ(configuration.configurationName, L"Default");
    EXPECT_EQ(configuration.logLevel, 2);
    EXPECT_EQ(configuration.thresholdText, L"medium");
    EXPECT_EQ(configuration.spamThreshold, 50);
    EXPECT_FALSE(configuration.deleteSpamFlag);
    EXPECT_TRUE(configuration.languageList.empty());
    EXPECT_TRUE(configuration.languageNumberList.empty());
    // The threshold takes three lines: the text as read, the name of the level it resolved to and
    // the number in force, here medium, Medium and 50. The language action, the update schedule
    // and the wanted components have no line because their items are absent.
    const DumpLines expected = {
        {L"ConfigurationName", L"Default"},
        {L"SPAM probability threshold", L"medium"},
        {L"SPAM threshold: ", L"Medium"},
        {L"SPAM threshold actual:", L"50"},
        {L"Delete  if SPAM, otherwise move to Ravelin folder", L"No"},
        {L"Languages for language filter", L""},
        {L"Log level", L"2"},
        {L"Real loglevel", L"Normal"},
    };
    EXPECT_EQ(configuration.dumpLines, expected);
    const std::wstring dump = configuration.ToString();
    // ToString pads each label with dots to 52 characters before the colon. The longest label here
    // has 49 characters and gets three dots, "Log level" has 9 and gets 43. A label's own colon or
    // trailing blank stays in front of the dots.
    EXPECT_EQ(dump, L"\r\n\n\tRAVELIN CONFIGURATION"
                    L"\r\n\tConfigurationName...................................: Default"
                    L"\r\n\tSPAM probability threshold..........................: medium"
                    L"\r\n\tSPAM threshold: ....................................: Medium"
                    L"\r\n\tSPAM threshold actual:..............................: 50"
                    L"\r\n\tDelete  if SPAM, otherwise move to Ravelin folder...: No"
                    L"\r\n\tLanguages for language filter.......................: "
                    L"\r\n\tLog level...........................................: 2"
                    L"\r\n\tReal loglevel.......................................: Normal"
                    L"\r\n");
}

TEST_F(ConfigurationTest, ThresholdNeverFallsToZero) {
    struct Case {
        const char *text; // nullptr: item absent
        std::int32_t threshold;
        const wchar_t *name;
    };
    // A digit or a level name is accepted, and names match in any case, so "very HIGH" gives 85.
    // Text that is unknown, empty or absent gives the medium value 50. The digit "0" stands for
    // the lowest level and gives 20, not a threshold of zero.
    const Case cases[] = {
        {"3", 65, L"High"},       {"0", 20, L"Very low"},     {"4", 85, L"Very high"},
        {nullptr, 50, L"Medium"}, {"Medium", 50, L"Medium"},  {"very HIGH", 85, L"Very high"},
        {"low", 30, L"Low"},      {"garbage", 50, L"Medium"}, {"", 50, L"Medium"},
    };
    for (const Case &c : cases) {
        // Each case needs a fresh database. A document left from the case before would still be
        // active and be read first, and DumpValue would then return its line instead of the new
        // one.
        domino_test::RemoveDatabase(kConfigDb);
        domino_test::CreateDatabase(kConfigDb);
        AddDocument(c.text != nullptr ? std::vector<TypedItem>{TextItem("SpamProbabilityThreshold", c.text)}
                                      : std::vector<TypedItem>{});
        RVLConfiguration configuration = Loaded();
        // The absent case holds a null pointer, from which a std::string must not be built.
        const std::string label = c.text == nullptr ? "(absent)" : c.text;
        EXPECT_EQ(configuration.spamThreshold, c.threshold) << label;
        EXPECT_EQ(DumpValue(configuration.dumpLines, L"SPAM threshold: "), c.name) << label;
        EXPECT_EQ(DumpValue(configuration.dumpLines, L"SPAM threshold actual:"), std::to_wstring(c.threshold)) << label;
    }
}

TEST_F(ConfigurationTest, GenericReadersFallBackToDefaultsWithTheirDumpLine) {
    // The document is stored as inactive because no load takes place here: the static readers get
    // the open note directly.
    const NOTEID id =
        AddDocument({TextItem("EmptyText", ""), NumberItem("Number", 3), TextItem("Flag_D", "D"),
                     TextItem("Flag_M", "M"), TextItem("FlagLowerD", "d"), TextItem("Flag_blankD", " D"),
                     TextItem("Flag_N", "N"), TextItem("Plain", "one"), ListItem("Three", {"a", "b", "c"})},
                    false);
    OpenNote open(id);
    NsfNote note(open.handle());
    DumpLines dump;

    // The text starts with a value that is neither in the note nor the default, so the checks show
    // that the reader overwrites its target. An item of the wrong type, such as Number, is treated
    // like an absent or empty one.
    std::wstring text = L"old";
    for (const char *name : {"Absent", "EmptyText", "Number"}) {
        dump.clear();
        RVLConfiguration::ReadTextItem(note, name, L"fallback", text, L"Label", dump);
        EXPECT_EQ(text, L"fallback") << name;
        EXPECT_EQ(dump, (DumpLines{{L"Label", L"fallback"}})) << name;
    }

    struct FlagCase {
        const char *item;
        const wchar_t *trueText;
        const wchar_t *falseText;
        bool defaultValue;
        bool expected;
    };
    // Only an exact match with one of the two texts decides the flag, and everything else leaves
    // the default. So "d" gives true or false as the default says, " D" is no match for "D", and
    // "D" read with the texts "" and "N" takes the default false.
    const FlagCase flags[] = {
        {"Flag_D", L"D", L"M", false, true},       {"Flag_M", L"D", L"M", true, false},
        {"FlagLowerD", L"D", L"M", true, true},    {"FlagLowerD", L"D", L"M", false, false},
        {"Flag_blankD", L"D", L"M", false, false}, {"Absent", L"D", L"M", true, true},
        {"Number", L"D", L"M", true, true},        {"Flag_N", L"", L"N", true, false},
        {"Flag_D", L"", L"N", false, false},       {"EmptyText", L"", L"N", true, true},
    };
    for (const FlagCase &c : flags) {
        dump.clear();
        // The target starts as the opposite of the expected result, so a reader that leaves it
        // untouched fails the case.
        bool target = !c.expected;
        RVLConfiguration::ReadFlagItem(note, c.item, c.defaultValue, target, L"F", dump, c.trueText, c.falseText,
                                       L"Yes", L"No");
        EXPECT_EQ(target, c.expected) << c.item;
        EXPECT_EQ(dump, (DumpLines{{L"F", c.expected ? L"Yes" : L"No"}})) << c.item;
    }

    struct ListCase {
        const char *item;
        std::vector<std::wstring> entries;
        const wchar_t *dumpValue;
    };
    // A plain text item is read as a list of one entry. An absent item or a number gives an empty
    // list, and the old content of the target is dropped in each case. The dump joins the entries
    // with a comma and a blank.
    const ListCase lists[] = {{"Absent", {}, L""},
                              {"Plain", {L"one"}, L"one"},
                              {"Three", {L"a", L"b", L"c"}, L"a, b, c"},
                              {"Number", {}, L""}};
    for (const ListCase &c : lists) {
        dump.clear();
        std::vector<std::wstring> target = {L"stale"};
        RVLConfiguration::ReadTextListItem(note, c.item, target, L"L", dump);
        EXPECT_EQ(target, c.entries) << c.item;
        EXPECT_EQ(dump, (DumpLines{{L"L", c.dumpValue}})) << c.item;
    }
}

TEST_F(ConfigurationTest, LanguagesResolveByNumberOrExactName) {
    AddDocument({ListItem("Languages", {"1031", "French", "french", "Klingon", " 1036x"}),
                 TextItem("LanguageFilterHandling", "M")});
    RVLConfiguration configuration = Loaded();
    // "1031" is taken as a number and "French" by its name as 1036. Names are case-sensitive, so
    // "french" gives 0, as does the unknown "Klingon". In " 1036x" the leading blank is skipped
    // and the number ends at the x. Unresolved entries keep their place as 0, so the numbers stay
    // in step with the entries read.
    EXPECT_EQ(configuration.languageNumberList, (std::vector<std::int32_t>{1031, 1036, 0, 0, 1036}));
    EXPECT_EQ(configuration.languageNumberTable.size(), 24u);
    EXPECT_TRUE(configuration.languageMoveFlag);
    EXPECT_FALSE(configuration.languageDeleteFlag);
    EXPECT_FALSE(configuration.languageCheckForSpamFlag);
    EXPECT_EQ(DumpValue(configuration.dumpLines, L"Languages for language filter"),
              L"1031, French, french, Klingon,  1036x");
    EXPECT_EQ(DumpValue(configuration.dumpLines, L"Languagefilter action: Move to Ravelin-folder"), L"Yes");

    // A second load gives the same list, not a doubled one.
    NSTANDIN_SetClock(1, kStart + 900);
    // The clock now stands exactly one reload interval of 900 seconds after the first load, the
    // earliest moment at which Reload reads again.
    bool reloaded = false;
    configuration.Reload(reloaded);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(configuration.languageNumberList.size(), 5u);
}

// A language entry longer than the 1,023 bytes a read hands out is cut, before a character of any width: a cut entry,
// no failed read, so the configuration loads (and names no language by it).
TEST_F(ConfigurationTest, ALanguageEntryCutToTheBufferLoads) {
    // 1,025 bytes of one- to four-byte characters behind as many ASCII letters as the width leaves over, and the
    // 600 "é" of 1,200 bytes that a directory or a configuration may well hold.
    std::vector<std::string> entries{"German"};
    for (const char *character : {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
        const std::size_t width = std::strlen(character);
        // The leading letters bring each entry to exactly 1,025 bytes: none, one, two and one for
        // widths of one to four. The limit of 1,023 bytes then falls inside the last character for
        // three bytes (1,022 kept) and four bytes (1,021 kept), and exactly between two characters
        // for two bytes (1 + 2 * 511).
        std::string entry(1025 % width, 'a');
        while (entry.size() < 1025)
            entry += character;
        entries.push_back(entry);
    }
    // Without a leading letter the two-byte characters end at even offsets, so here the limit of
    // 1,023 falls inside one of them and 1,022 bytes remain. This adds the two-byte case that the
    // loop above does not reach.
    std::string accents;
    for (int i = 0; i < 600; ++i)
        accents += "\xC3\xA9";
    entries.push_back(accents);
    AddDocument({ListItem("Languages", entries), TextItem("LanguageFilterHandling", "M")});
    RVLConfiguration configuration;
    configuration.Init();
    bool reloaded = false;
    // Init and Reload are called here by hand so that a throw is reported as a failure of this
    // very step.
    EXPECT_NO_THROW(configuration.Reload(reloaded));
    EXPECT_TRUE(reloaded);
    // "German" resolves to 1031 and the five cut entries give 0 each, which shows that they are
    // kept in the list and not dropped.
    EXPECT_EQ(configuration.languageNumberList, (std::vector<std::int32_t>{1031, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(configuration.languageMoveFlag);
}

TEST_F(ConfigurationTest, LanguageFilterHandlingSetsOneAction) {
    struct Case {
        const char *handling;
        bool move;
        bool remove;
    };
    for (const Case &c : {Case{"M", true, false}, Case{"D", false, true}, Case{"N", false, false}}) {
        domino_test::RemoveDatabase(kConfigDb);
        domino_test::CreateDatabase(kConfigDb);
        // The language entry is needed: the handling item has no effect in a document without
        // languages, and the "M" and "D" cases would then fail.
        AddDocument({ListItem("Languages", {"German"}), TextItem("LanguageFilterHandling", c.handling)});
        RVLConfiguration configuration = Loaded();
        EXPECT_EQ(configuration.languageMoveFlag, c.move) << c.handling;
        EXPECT_EQ(configuration.languageDeleteFlag, c.remove) << c.handling;
        EXPECT_FALSE(configuration.languageCheckForSpamFlag) << c.handling;
        EXPECT_FALSE(configuration.languageRejectFlag) << c.handling;
    }
}

TEST_F(ConfigurationTest, SpamHandlingAndLogLevelItems) {
    struct Case {
        const char *spamHandling;
        const char *logLevel;
        bool deleteSpam;
        std::int32_t level;
        const wchar_t *dumped; // the "Log level" dump line: the text as read, or the default for an empty one
        const wchar_t *levelName;
    };
    // Only the bare digit names a level; an empty item takes the default, a level's name or a blank beside the
    // digit the lowest level.
    const Case cases[] = {{"D", "4", true, 4, L"4", L"Debug"},     {"d", "9", false, 0, L"9", L"Minimal"},
                          {"M", "0", false, 0, L"0", L"Minimal"},  {"X", "3", false, 3, L"3", L"High"},
                          {"M", "", false, 2, L"2", L"Normal"},    {"M", "high", false, 0, L"high", L"Minimal"},
                          {"M", " 3", false, 0, L" 3", L"Minimal"}};
    for (const Case &c : cases) {
        domino_test::RemoveDatabase(kConfigDb);
        domino_test::CreateDatabase(kConfigDb);
        AddDocument({TextItem("SpamHandling", c.spamHandling), TextItem("LogLevel", c.logLevel)});
        RVLConfiguration configuration = Loaded();
        EXPECT_EQ(configuration.deleteSpamFlag, c.deleteSpam) << c.spamHandling;
        EXPECT_EQ(configuration.logLevel, c.level) << '"' << c.logLevel << '"';
        // This line keeps the text of the item while "Real loglevel" names the level that came of
        // it. For "9" they read "9" and "Minimal", because a digit outside the known levels gives
        // level 0. A leading blank is not skipped here, unlike in a language entry.
        EXPECT_EQ(DumpValue(configuration.dumpLines, L"Log level"), c.dumped);
        EXPECT_EQ(DumpValue(configuration.dumpLines, L"Real loglevel"), c.levelName);
    }

    // A log level of the wrong item type takes its default, "2".
    domino_test::RemoveDatabase(kConfigDb);
    domino_test::CreateDatabase(kConfigDb);
    // The number 4 would itself be a valid level, so a result of 2 shows that the item was not
    // converted but replaced by the default.
    AddDocument({NumberItem("LogLevel", 4)});
    RVLConfiguration configuration = Loaded();
    EXPECT_EQ(configuration.logLevel, 2);
    EXPECT_EQ(DumpValue(configuration.dumpLines, L"Log level"), L"2");
}

TEST_F(ConfigurationTest, UpdateScheduleAndWantedComponents) {
    AddDocument({ListItem("install_updates_day", {"2", "4"}), HourItem("install_updates_time", 3),
                 ListItem("wanted_updates", {"2", "1"})});
    RVLConfiguration configuration = Loaded();
    // The lists keep the order of the items, and so do the texts built from them: components 2 and
    // 1 read "Domino Module, Scanning Engine". Days count from Sunday as 1, so 2 is Monday and 4
    // is Wednesday.
    EXPECT_EQ(configuration.updateDayList, (std::vector<std::int32_t>{2, 4}));
    EXPECT_EQ(configuration.updateHour, 3);
    EXPECT_EQ(configuration.wantedComponentList, (std::vector<std::int32_t>{2, 1}));
    EXPECT_EQ(configuration.UpdateDaysText(), L"Monday, Wednesday");
    EXPECT_EQ(configuration.UpdateComponentsText(), L"Domino Module, Scanning Engine");
    // The three update lines stand between the languages and the log level, and they appear
    // because the document has the items. The whole list is compared, so a line in another place
    // fails the test too.
    EXPECT_EQ(Labels(configuration.dumpLines),
              (std::vector<std::wstring>{
                  L"ConfigurationName", L"SPAM probability threshold", L"SPAM threshold: ", L"SPAM threshold actual:",
                  L"Delete  if SPAM, otherwise move to Ravelin folder", L"Languages for language filter",
                  L"Update day(s)", L"Update hour", L"Components to update", L"Log level", L"Real loglevel"}));
    EXPECT_EQ(DumpValue(configuration.dumpLines, L"Update hour"), L"3");
}

TEST_F(ConfigurationTest, FixedReadersOnOddItems) {
    const NOTEID id = AddDocument({ListItem("install_updates_day", {"Monday", "7"}),
                                   HourItem("install_updates_time", 23), ListItem("wanted_updates", {"1", "1", "3"})});
    OpenNote open(id);
    NsfNote note(open.handle());
    RVLConfiguration configuration;
    configuration.Init();
    EXPECT_EQ(configuration.ReadUpdateSchedule(note), NOERROR);
    // Days are read as numbers, so the name "Monday" gives 0, and 7 is the last day of the week.
    // The entry is kept even though it names no day.
    EXPECT_EQ(configuration.updateDayList, (std::vector<std::int32_t>{0, 7}));
    EXPECT_EQ(configuration.updateHour, 23);
    // A day of 0 has no name but still takes its place in the text, so the separator comes first.
    EXPECT_EQ(configuration.UpdateDaysText(), L", Saturday");
    EXPECT_EQ(configuration.ReadWantedUpdates(note), NOERROR);
    // Component 3 is unknown and becomes 0, while the repeated 1 is kept twice. The text below
    // therefore repeats the name and ends with a separator and an empty name.
    EXPECT_EQ(configuration.wantedComponentList, (std::vector<std::int32_t>{1, 1, 0}));
    EXPECT_EQ(configuration.UpdateComponentsText(), L"Scanning Engine, Scanning Engine, ");
}

TEST_F(ConfigurationTest, FixedReaderFailures) {
    const NOTEID id = AddDocument(
        {NumberItem("install_updates_day", 2), HourItem("install_updates_time", 3), NumberItem("wanted_updates", 1)});
    const NOTEID goodSchedule =
        AddDocument({ListItem("install_updates_day", {"2"}), TextItem("install_updates_time", "03:00")});
    const NOTEID onlyDays = AddDocument({ListItem("install_updates_day", {"2"})});

    // Turns a thrown error into its text, so that each call is one comparison. A call that does
    // not throw gives a marker that no message equals.
    auto messageOf = [](const std::function<void()> &read) {
        try {
            read();
        } catch (RVLConfiguration::ConfigurationError error) {
            return error.Message();
        }
        return std::wstring(L"<no error>");
    };
    RVLConfiguration configuration;
    configuration.Init();
    // These values differ from those in the documents below, so any write by a failing reader
    // shows.
    configuration.updateDayList = {5};
    configuration.updateHour = 7;
    configuration.wantedComponentList = {2};
    {
        OpenNote open(id);
        NsfNote note(open.handle());
        // Searching backwards from position 0 finds the text only at the very start, so 0 means
        // the message begins with it. The rest of the message is left open.
        EXPECT_EQ(messageOf([&] {
                      configuration.ReadUpdateSchedule(note);
                  }).rfind(L"Could not read item: Item \"install_updates_day\"", 0),
                  0u);
        EXPECT_EQ(messageOf([&] {
                      configuration.ReadWantedUpdates(note);
                  }).rfind(L"Could not read item: Item \"wanted_updates\"", 0),
                  0u);
    }
    {
        OpenNote open(goodSchedule);
        NsfNote note(open.handle());
        // The days of this document are valid and only the time has the wrong type. The day list
        // must still be {5} afterwards, so both items have to be checked before the first value is
        // replaced.
        EXPECT_EQ(messageOf([&] { configuration.ReadUpdateSchedule(note); }),
                  L"Could not read item: Item \"install_updates_time\" is not type Time.");
        // An absent item is an error for this reader when it is called directly. A load of a
        // document without the item succeeds, as the test of the defaults shows, so a load must
        // not let this error through.
        EXPECT_EQ(messageOf([&] { configuration.ReadWantedUpdates(note); }),
                  L"Could not read item: Item is not present in Note.");
    }
    EXPECT_EQ(configuration.updateDayList, std::vector<std::int32_t>{5});
    EXPECT_EQ(configuration.updateHour, 7);
    EXPECT_EQ(configuration.wantedComponentList, std::vector<std::int32_t>{2});
    {
        // Days without a time: nothing changes and nothing is reported.
        OpenNote open(onlyDays);
        NsfNote note(open.handle());
        EXPECT_EQ(messageOf([&] { configuration.ReadUpdateSchedule(note); }), L"<no error>");
        EXPECT_EQ(configuration.updateDayList, std::vector<std::int32_t>{5});
    }
    {
        OpenNote open(AddDocument({ListItem("install_updates_day", {"2"}), HourItem("install_updates_time", 3)}));
        NsfNote note(open.handle());
        // The fault is set after the document has been stored, so it meets the reader's own
        // conversion. TimeGMToLocal reports failure by a nonzero result, hence the 1 in place of a
        // status code.
        NSTANDIN_Inject("TimeGMToLocal", nullptr, 1, 0, 1);
        EXPECT_EQ(messageOf([&] { configuration.ReadUpdateSchedule(note); }),
                  L"Could not read item: Could not convert binary date-format into it's individual components");
        // At the conversion the old days have already been cleared, but the hour is written only
        // after it succeeds. A failure here thus leaves an empty day list beside the old hour,
        // unlike the type errors above, which change nothing.
        EXPECT_TRUE(configuration.updateDayList.empty());
        EXPECT_EQ(configuration.updateHour, 7);
    }
}

TEST_F(ConfigurationTest, ReloadWaitsForTheIntervalOnTheApiClock) {
    AddDocument({TextItem("LogLevel", "3")});
    RVLConfiguration configuration;
    configuration.Init();
    bool reloaded = false;
    configuration.Reload(reloaded);
    EXPECT_TRUE(reloaded);
    EXPECT_EQ(configuration.lastLoadTime, kStart);
    EXPECT_EQ(configuration.logLevel, 3);

    // The number of searches shows whether the database was really left alone, which the reload
    // flag by itself would not prove.
    const DWORD searchesAfterFirst = NSTANDIN_CallCount("NSFSearch");
    for (long long later : {1LL, 899LL}) {
        NSTANDIN_SetClock(1, kStart + later);
        // The flag is set beforehand so that Reload has to write false itself when the interval
        // has not passed.
        reloaded = true;
        configuration.Reload(reloaded);
        EXPECT_FALSE(reloaded) << later;
    }
    EXPECT_EQ(NSTANDIN_CallCount("NSFSearch"), searchesAfterFirst);

    // The limit is inclusive: 899 seconds are too early, 900 are enough. The load time is then
    // taken from the clock and starts the next interval.
    NSTANDIN_SetClock(1, kStart + 900);
    configuration.Reload(reloaded);
    EXPECT_TRUE(reloaded);
    EXPECT_EQ(configuration.lastLoadTime, kStart + 900);
}

TEST_F(ConfigurationTest, LoadStartsFromDefaultsEveryTime) {
    const NOTEID id = AddDocument({ListItem("Languages", {"German"}), TextItem("LanguageFilterHandling", "D"),
                                   ListItem("install_updates_day", {"2"}), HourItem("install_updates_time", 3),
                                   ListItem("wanted_updates", {"1"}), TextItem("LogLevel", "4")});
    RVLConfiguration configuration = Loaded();
    ASSERT_TRUE(configuration.languageDeleteFlag);
    ASSERT_EQ(configuration.updateDayList, std::vector<std::int32_t>{2});

    // LanguageFilterHandling and install_updates_time stay in the document on purpose. The
    // handling "D" without languages must not set the delete flag again, and a time without days
    // must not give a schedule.
    ChangeDocument(id, [](NOTEHANDLE note) {
        for (const char *name : {"Languages", "install_updates_day", "wanted_updates", "LogLevel"}) {
            RemoveItem(note, name);
        }
    });
    NSTANDIN_SetClock(1, kStart + 900);
    bool reloaded = false;
    configuration.Reload(reloaded);
    ASSERT_TRUE(reloaded);
    EXPECT_TRUE(configuration.languageList.empty());
    EXPECT_FALSE(configuration.languageDeleteFlag);
    EXPECT_TRUE(configuration.updateDayList.empty());
    EXPECT_TRUE(configuration.wantedComponentList.empty());
    EXPECT_EQ(configuration.logLevel, 2);
    EXPECT_FALSE(HasLabel(configuration.dumpLines, L"Languagefilter action: Delete"));
    EXPECT_FALSE(HasLabel(configuration.dumpLines, L"Update day(s)"));
}

TEST_F(ConfigurationTest, TwoActiveDocumentsAreReadInOrder) {
    AddDocument({TextItem("ConfigurationName", "First"), ListItem("Languages", {"German"}),
                 TextItem("LanguageFilterHandling", "M")});
    AddDocument({TextItem("ConfigurationName", "Second")});
    AddDocument({TextItem("ConfigurationName", "Inactive")}, false);
    RVLConfiguration configuration = Loaded();
    EXPECT_EQ(configuration.configurationName, L"Second");
    // The second document has no languages, and reading it empties the list that the first one
    // filled. The name is replaced in the same way, while the dump lines of both documents are
    // kept one after the other.
    EXPECT_TRUE(configuration.languageList.empty());
    EXPECT_TRUE(configuration.languageNumberList.empty());
    EXPECT_TRUE(configuration.languageMoveFlag); // only a document with languages sets the flags
    std::vector<std::wstring> names;
    for (const auto &[label, value] : configuration.dumpLines) {
        // DumpValue would stop at the first document, so all lines with the label are collected.
        // The inactive document must add none.
        if (label == L"ConfigurationName") {
            names.push_back(value);
        }
    }
    EXPECT_EQ(names, (std::vector<std::wstring>{L"First", L"Second"}));
}

TEST_F(ConfigurationTest, NoActiveDocumentIsACompletedLoad) {
    AddDocument({TextItem("ConfigurationName", "Inactive")}, false);
    RVLConfiguration configuration = Loaded();
    EXPECT_EQ(configuration.ToString(), L"\r\n\n\tRAVELIN CONFIGURATION\r\n");
    // The load counts as done although nothing was read, so the next one waits a full interval.
    EXPECT_EQ(configuration.lastLoadTime, kStart);
    // The defaults 2 and 50 are applied while a document is read. With no document to read, both
    // values stay at the 0 they had before.
    EXPECT_EQ(configuration.logLevel, 0);
    EXPECT_EQ(configuration.spamThreshold, 0);
}

TEST_F(ConfigurationTest, FailedLoadKeepsTheLastGoodConfigurationAndRetries) {
    AddDocument({TextItem("LogLevel", "4"), TextItem("SpamProbabilityThreshold", "3")});
    RVLConfiguration configuration = Loaded();
    const DumpLines goodDump = configuration.dumpLines;
    // A reload is due from here on. Each failure leaves the load time at kStart, so every case
    // below is due again without moving the clock.
    NSTANDIN_SetClock(1, kStart + 900);

    struct Case {
        test_support::Fault fault;
        std::wstring message;
    };
    const std::wstring prefix = L"Configuration load failed: Could not read configuration: ";
    const Case cases[] = {
        {{"NSFSearch"},
         prefix + L"Could not complete search for configuration: " + DominoApiTools::GetStatusText(ERR_SI_DB_IO)},
        {{"NSFFormulaCompile"},
         prefix + L"Could not compile configuration-search-formula: " + DominoApiTools::GetStatusText(ERR_SI_DB_IO)},
        {{"NSFNoteOpen"},
         prefix + L"Could not complete search for configuration: " + DominoApiTools::GetStatusText(ERR_SI_DB_IO)},
        // The test connection and the search's connection open; the document's own connection does not. The
        // document must not be passed over in silence, as if it had no items.
        {{"NSFDbOpen", nullptr, 2},
         prefix + L"Could not open the database: RURizi.zor: " + DominoApiTools::GetStatusText(ERR_SI_DB_IO) + L"."},
    };
    test_support::RunFaultTable(cases, [&](const auto &c, const test_support::FaultSwitch &fault) {
        // The fault is armed just before the reload and cleared right after it, so it does not
        // reach the checks or the next case.
        fault.Arm();
        EXPECT_EQ(ReloadError(configuration), c.message);
        fault.Clear();
        // These failures leave reloading switched on, so a later call tries again. A database that
        // cannot be opened at all switches it off, as the next test shows.
        EXPECT_TRUE(configuration.reloadSwitch);
        EXPECT_EQ(configuration.lastLoadTime, kStart);
        // The values 4 and 65 differ from the defaults 2 and 50. A failed load that had already
        // reset the configuration would therefore be noticed.
        EXPECT_EQ(configuration.logLevel, 4);
        EXPECT_EQ(configuration.spamThreshold, 65);
        EXPECT_EQ(configuration.dumpLines, goodDump);
    });
    // The next call loads without waiting for another interval.
    bool reloaded = false;
    configuration.Reload(reloaded);
    EXPECT_TRUE(reloaded);
    EXPECT_EQ(configuration.lastLoadTime, kStart + 900);
}

TEST_F(ConfigurationTest, MissingDatabaseStopsReloadingUntilInitRunsAgain) {
    domino_test::RemoveDatabase(kConfigDb);
    RVLConfiguration configuration;
    configuration.Init();
    EXPECT_EQ(ReloadError(configuration),
              L"Could not open or read configuration database \"RURizi.zor\". Check that the file exists: "
              L"Could not open the database: RURizi.zor: " +
                  DominoApiTools::GetStatusText(ERR_SI_FILE_NOT_FOUND) + L".");
    EXPECT_FALSE(configuration.reloadSwitch);
    // The defaults stay in force and the program goes on.
    EXPECT_EQ(configuration.reloadInterval, 900);
    EXPECT_EQ(configuration.MimeHeaderNames.size(), 11u);

    domino_test::CreateDatabase(kConfigDb);
    AddDocument({TextItem("LogLevel", "1")});
    NSTANDIN_SetClock(1, kStart + 3600);
    // Four intervals have passed and the database exists again, so a reload would succeed if it
    // were tried. The unchanged number of opens shows that the switch stops it before any access.
    const DWORD opens = NSTANDIN_CallCount("NSFDbOpen");
    bool reloaded = true;
    configuration.Reload(reloaded);
    EXPECT_FALSE(reloaded);
    EXPECT_EQ(NSTANDIN_CallCount("NSFDbOpen"), opens);

    // Init switches reloading on again, and the first Reload after it reads at once.
    configuration.Init();
    configuration.Reload(reloaded);
    EXPECT_TRUE(reloaded);
    EXPECT_EQ(configuration.logLevel, 1);
}

TEST_F(ConfigurationTest, FailedCloseOfTheTestConnectionKeepsTheLoad) {
    AddDocument({TextItem("LogLevel", "3")});
    RVLConfiguration configuration;
    configuration.Init();
    // The test connection is the first opened and the last closed.
    const DWORD closesPerLoad = [] {
        // A separate object measures how many connections one load closes, so the test does not
        // depend on a fixed number. It keeps its own load time, which leaves the first load of the
        // tested object still due.
        RVLConfiguration probe;
        probe.Init();
        const DWORD before = NSTANDIN_CallCount("NSFDbClose");
        bool ignored = false;
        probe.Reload(ignored);
        return NSTANDIN_CallCount("NSFDbClose") - before;
    }();
    // All closes but the last succeed and then one fails. If a load closed three connections, two
    // would pass and the third would fail.
    NSTANDIN_Inject("NSFDbClose", nullptr, ERR_SI_DB_IO, closesPerLoad - 1, 1);
    bool reloaded = false;
    try {
        configuration.Reload(reloaded);
        ADD_FAILURE() << "no error";
    } catch (RVLConfiguration::ConfigurationError error) {
        EXPECT_EQ(error.Message().rfind(L"Could not open or read configuration database \"RURizi.zor\". Check that the "
                                        L"file exists: ",
                                        0),
                  0u);
    }
    // The flag is a reference parameter, so it reaches the caller even though Reload leaves by an
    // exception. The new values are in force by then, yet reloading is switched off as after any
    // failure of the test connection.
    EXPECT_TRUE(reloaded);
    EXPECT_EQ(configuration.logLevel, 3);
    EXPECT_EQ(configuration.lastLoadTime, kStart);
    EXPECT_FALSE(configuration.reloadSwitch);
}

TEST_F(ConfigurationTest, SharedSnapshotsNeverChangeUnderTheirReaders) {
    const NOTEID id = AddDocument({TextItem("LogLevel", "1")});
    SharedConfiguration shared;
    // Even before Init there is a snapshot to read, with reloading switched off.
    EXPECT_FALSE(shared.Get()->reloadSwitch);
    shared.Init();
    bool reloaded = false;
    shared.Reload(reloaded);
    ASSERT_TRUE(reloaded);
    // The shared pointer keeps this snapshot alive while later reloads publish others, so it can
    // be compared at the end.
    const std::shared_ptr<const RVLConfiguration> first = shared.Get();
    EXPECT_EQ(first->logLevel, 1);

    // Readers check that every snapshot they take is whole: its level agrees with its own dump.
    std::atomic<bool> stop{false};
    // Counted by the readers and checked after they have been joined. The levels used are 1 and 3,
    // whose dumped text equals the number, so any difference means that a snapshot mixes two
    // loads.
    std::atomic<int> torn{0};
    std::atomic<long> reads{0};
    std::atomic<int> readersStarted{0};
    constexpr int kReaders = 4;
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        // The threads hold references to the locals of this test and must be joined before it
        // returns. A fatal ASSERT at the level of the test body would return with running threads
        // and end the program, so EXPECT is used there until the join.
        readers.emplace_back([&] {
            bool started = false;
            while (!stop) {
                std::shared_ptr<const RVLConfiguration> snapshot = shared.Get();
                const std::wstring text = DumpValue(snapshot->dumpLines, L"Log level");
                if (text != std::to_wstring(snapshot->logLevel)) {
                    ++torn;
                }
                ++reads;
                // A reader counts itself once, after its first complete look, so the count cannot
                // reach kReaders through one fast reader.
                if (!started) {
                    started = true;
                    ++readersStarted;
                }
            }
        });
    }
    // The reloads must overlap the readers' look-ups, also on a loaded machine where a thread may not run at all
    // before twenty reloads are over: every reader has looked once before the first reload, and the readers look
    // again after each reload before the next one begins.
    while (readersStarted.load() < kReaders) {
        std::this_thread::yield();
    }
    for (int round = 1; round <= 20; ++round) {
        ChangeDocument(id, [&](NOTEHANDLE note) {
            // The levels go 3, 1, 3 and so on, starting from 1, so every reload publishes a value
            // that differs from the one before. The ASSERT leaves only this lambda, not the test.
            ASSERT_EQ(SetItem(note, TextItem("LogLevel", round % 2 == 0 ? "1" : "3")), NOERROR);
        });
        // Each round moves the clock by exactly one interval, up to kStart + 18,000 in round 20,
        // so every reload is due.
        NSTANDIN_SetClock(1, kStart + 900LL * round);
        shared.Reload(reloaded);
        EXPECT_TRUE(reloaded);
        EXPECT_EQ(shared.Get()->logLevel, round % 2 == 0 ? 1 : 3);
        const long readsAtPublish = reads.load();
        while (reads.load() <= readsAtPublish) {
            std::this_thread::yield();
        }
    }
    // The readers loop until this is set, so joining them first would wait forever.
    stop = true;
    for (std::thread &reader : readers) {
        reader.join();
    }
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(first->logLevel, 1); // a snapshot taken earlier is untouched
    EXPECT_EQ(first->lastLoadTime, kStart);

    // A failed reload keeps the values and publishes only that reloading is off.
    domino_test::RemoveDatabase(kConfigDb);
    // Thirty intervals after the start lie beyond the last load at twenty, so the reload is due
    // and really meets the removed database.
    NSTANDIN_SetClock(1, kStart + 900LL * 30);
    EXPECT_THROW(shared.Reload(reloaded), RVLConfiguration::ConfigurationError);
    EXPECT_FALSE(shared.Get()->reloadSwitch);
    // Round 20 was an even one, so the last level loaded is 1.
    EXPECT_EQ(shared.Get()->logLevel, 1);
}
