// The verdict parts of the SMTP extension on real mail notes: address extraction, the scan-result text, the item
// writers with their failures, the sender colour and the already-scanned test.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domino/standin.h"

#include "common/Logger.h"
#include "common/NsfNote.h"
#include "common/RVLConfiguration.h"
#include "common/SenderFilterCache.h"

#include "ExtensionTestSupport.h"
#include "MailTestSupport.h"
#include "smtp/ExtractAddress.h"
#include "smtp/GetSenderColor.h"
#include "smtp/MessageHandler.h"
#include "smtp/MessageScanResult.h"
#include "smtp/ScanResultWriters.h"
#include "tests/support/FaultTable.h"

namespace {

// A logger of its own folder at the given level, read back whole.
class TestLog {
public:
    explicit TestLog(std::int32_t level) {
        // The counter gives each object its own folder, log-0, log-1 and so on, so a test with two
        // logs, such as ValuesAndVerdictLines, never reads the lines of the other.
        folder = mailtest::Root() + "/log-" + std::to_string(counter++);
        std::filesystem::create_directories(folder);
        logger = std::make_unique<Logger>(std::filesystem::path(folder).wstring(), L"test-", L".log", L"Test",
                                          L"%d-%m-%Y %H:%M:%S", level, false);
        logger->Open();
    }
    // Reads the file while the logger is still open and gives all lines so far, so a text taken
    // earlier has to be fetched again to see later lines.
    std::string Text() const { return mailtest::ReadFile(std::filesystem::path(logger->GetFilePath()).string()); }
    std::string folder;
    std::unique_ptr<Logger> logger;
    static inline int counter = 0;
};

RVLConfiguration Configuration(std::int32_t threshold, bool move = false, bool remove = false) {
    RVLConfiguration configuration;
    // Init runs before the assignments, so it cannot overwrite the values the test asks for.
    configuration.Init();
    configuration.spamThreshold = threshold;
    configuration.languageMoveFlag = move;
    configuration.languageDeleteFlag = remove;
    return configuration;
}

// The names of the Ravelin items on a note, in a fixed order of the family.
std::string Items(NOTEHANDLE handle) {
    // The result follows this table and not the order of writing, so expected strings must list
    // the names in this order. RavelinReject is looked for although no row expects it: a writer
    // that set it would fail the comparison.
    static const char *const names[] = {
        "RavelinProcessed",    "RavelinScanned", "RavelinSPAMProbabilty",       "RavelinSPAM",
        "RavelinLanguage",     "RavelinMove",    "RavelinCaughtInSenderfilter", "RavelinFileInfection",
        "RavelinFileInfected", "RavelinReject"};
    NsfNote note(handle);
    std::string out;
    for (const char *name : names) {
        if (note.HasItem(name))
            out += std::string(out.empty() ? "" : " ") + name;
    }
    return out;
}

} // namespace

// The rows fix where the cut ends. Backward from the first '@' a space, '<' or double quote stops
// it; forward a space, comma, '>' or line feed does, but a quote, a carriage return or a second
// '@' does not. Without '@' the result is empty, while a lone "@" is returned as it is, since
// neither side of it is checked.
TEST(ExtractAddress, CutsTheAddressAroundTheFirstAt) {
    struct Case {
        const char *value;
        const char *address;
    } cases[] = {
        {"", ""},
        {"no address here", ""},
        {"ann@acme.test", "ann@acme.test"},
        {"Ann Lee <ann@acme.test>", "ann@acme.test"},
        {"Ann Lee<ann@acme.test>", "ann@acme.test"},
        {"Ann Lee ann@acme.test", "ann@acme.test"},
        {"  ann@acme.test", "ann@acme.test"},
        {"Ann\tLee\nann@acme.test", "Ann\tLee\nann@acme.test"}, // tab and line feed do not end the backward walk
        {"a@x.test, b@y.test", "a@x.test"},
        {"a@x.test b@y.test", "a@x.test"},
        {"\"odd@word\" <real@acme.test>", "odd@word\""},
        {"ann@acme.test\r\n", "ann@acme.test\r"},
        {"@", "@"},
        {"@acme.test", "@acme.test"},
        {"ann@", "ann@"},
        {"a@b@c.test", "a@b@c.test"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ExtractAddress(c.value), c.address) << c.value;
}

TEST(MessageScanResult, TextShowsUnsignedNumbersAndColourNames) {
    struct Case {
        // The values are probability, language, infected file, infection, infected flag and
        // colour. Colour 0 is Black, 1 is White, and both 2 and -1 show as None. A -1 in the
        // numbers prints as 4294967295, which is 2^32 - 1, and the names go in unescaped, as
        // "Worm), x" shows.
        MessageScanResult result;
        const wchar_t *text;
    } cases[] = {
        {{0, 0, L"", L"", false, 2},
         L"SPAM-probability(0), Infected(No), Infected file(), VirusInfection(), Language(0), SenderFilterColor(None)"},
        {{87, 1031, L"a.exe", L"Worm), x", true, 0},
         L"SPAM-probability(87), Infected(Yes), Infected file(a.exe), VirusInfection(Worm), x), Language(1031), "
         L"SenderFilterColor(Black)"},
        {{-1, -1, L"", L"", false, 1},
         L"SPAM-probability(4294967295), Infected(No), Infected file(), VirusInfection(), Language(4294967295), "
         L"SenderFilterColor(White)"},
        {{0, 0, L"", L"", false, -1},
         L"SPAM-probability(0), Infected(No), Infected file(), VirusInfection(), Language(0), SenderFilterColor(None)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result.ToString(), c.text);
    MessageScanResult order(40, 1031, L"", L"", false, 2); // the second argument is the language
    EXPECT_EQ(order.probability, 40);
    EXPECT_EQ(order.language, 1031);
}

TEST(WriteScanResult, ItemsOfEachOutcome) {
    mailtest::Root(); // the installation before the first API call of the configurations below
    struct Case {
        const char *name;
        // The rows show which rule wins. A language with a move or delete action leaves the
        // probability of 90 unjudged; without an action it is judged, and the colour 0 of that row
        // sets no sender filter item. Colour 0 without a language skips the probability, and
        // colour 1 leaves only the infection items.
        MessageScanResult result;
        RVLConfiguration configuration;
        std::string items;
    } cases[] = {
        {"spam at threshold",
         {50, 0, L"", L"", false, 2},
         Configuration(50),
         "RavelinProcessed RavelinScanned RavelinSPAMProbabilty RavelinSPAM"},
        {"below threshold",
         {49, 0, L"", L"", false, 2},
         Configuration(50),
         "RavelinProcessed RavelinScanned RavelinSPAMProbabilty"},
        {"black", {0, 0, L"", L"", false, 0}, Configuration(50), "RavelinScanned RavelinCaughtInSenderfilter"},
        {"white", {0, 0, L"", L"", false, 1}, Configuration(50), ""},
        {"white infected",
         {0, 0, L"f.exe", L"Virus", true, 1},
         Configuration(50),
         "RavelinFileInfection RavelinFileInfected"},
        {"language, move",
         {90, 1031, L"", L"", false, 2},
         Configuration(50, true),
         "RavelinScanned RavelinLanguage RavelinMove"},
        {"language, delete",
         {90, 1031, L"", L"", false, 2},
         Configuration(50, false, true),
         "RavelinScanned RavelinLanguage RavelinMove"},
        {"language, no action: judged on probability too",
         {90, 1031, L"", L"", false, 0},
         Configuration(50),
         "RavelinProcessed RavelinScanned RavelinSPAMProbabilty RavelinSPAM RavelinLanguage"},
    };
    for (Case &c : cases) {
        mailtest::MailBox box;
        NOTEHANDLE handle = box.NewNote();
        NsfNote note(handle);
        TestLog log(2);
        // Caught here so that the failure names its row and the loop goes on to the next one.
        try {
            WriteScanResult(note, c.result, c.configuration, *log.logger);
        } catch (NsfNote::DominoApiError error) {
            // Each wide character is narrowed to one char, which is good enough for a failure
            // message but no real conversion.
            const std::wstring text = error.Message();
            ADD_FAILURE() << c.name << ": " << std::string(text.begin(), text.end());
        }
        EXPECT_EQ(Items(handle), c.items) << c.name;
    }
}

TEST(WriteScanResult, ValuesAndVerdictLines) {
    mailtest::MailBox box;
    NOTEHANDLE handle = box.NewNote();
    NsfNote note(handle);
    TestLog log(3);
    RVLConfiguration configuration = Configuration(50);
    configuration.languageCheckForSpamFlag = true;
    // Both numbers are -1 to show the signs apart: the probability is compared as signed, so -1 <
    // 50 is no spam, and stored as -1, while the language is stored as unsigned.
    WriteScanResult(note, MessageScanResult(-1, -1, L"", L"", false, 2), configuration, *log.logger);
    EXPECT_EQ(note.GetTextItem("RavelinScanned"), L"Yes");
    EXPECT_EQ(note.GetNumberItem("RavelinSPAMProbabilty"), -1.0);
    EXPECT_EQ(note.GetNumberItem("RavelinLanguage"), 4294967295.0); // never stored as -1
    const std::string text = log.Text();
    EXPECT_NE(text.find("Message is written in \r\n"), std::string::npos); // no name for that id
    // The spelling "Threhold" is the one the writer logs when the probability is below the
    // threshold; the line for the other case further down has "Threshold". Both are matched letter
    // by letter.
    EXPECT_NE(text.find("SPAM-probability(-1) < Threhold(50). SPAM(No)."), std::string::npos);
    EXPECT_NE(text.find("Setting SPAM-probability to: 4294967295"), std::string::npos);

    NOTEHANDLE spam = box.NewNote();
    NsfNote spamNote(spam);
    // The threshold itself counts as spam: 85 against 85 gives SPAM(Yes).
    WriteSpamResult(spamNote, 85, Configuration(85), *log.logger);
    EXPECT_NE(log.Text().find("SPAM-probability(85) >= Threshold(85). SPAM(Yes)."), std::string::npos);

    // At level 1 the items must be written as before while the verdict line stays out of the log.
    TestLog quiet(1);
    NOTEHANDLE silent = box.NewNote();
    NsfNote silentNote(silent);
    WriteSpamResult(silentNote, 85, Configuration(20), *quiet.logger);
    EXPECT_EQ(Items(silent), "RavelinProcessed RavelinScanned RavelinSPAMProbabilty RavelinSPAM");
    EXPECT_EQ(quiet.Text().find("SPAM-probability"), std::string::npos);
}

TEST(WriteScanResult, RefusedItemStopsTheWriterAndLeavesEarlierItems) {
    // Every write of the row's item is refused, as text or as number.
    const auto refusing = [](const char *item) {
        // Both calls are refused because the table has text items and a number item, and the
        // writer picks the call that fits the item.
        return std::vector<test_support::Fault>{{.call = "NSFItemSetText", .filter = item, .count = 0},
                                                {.call = "NSFItemSetNumber", .filter = item, .count = 0}};
    };
    // Each row refuses one item. Those listed in items were written before it and stay on the
    // note; anything the writer would set after it must be absent.
    const struct Case {
        MessageScanResult result;
        std::vector<test_support::Fault> faults;
        const char *line;
        std::string items;
    } cases[] = {
        {.result = {90, 0, L"", L"", false, 2},
         .faults = refusing("RavelinSPAMProbabilty"),
         .line = "Could not set scan-results: ",
         .items = "RavelinProcessed RavelinScanned"},
        {.result = {0, 0, L"", L"", false, 0},
         .faults = refusing("RavelinCaughtInSenderfilter"),
         .line = "Could not set sender-filter result: ",
         .items = "RavelinScanned"},
        {.result = {0, 1031, L"", L"", false, 2},
         .faults = refusing("RavelinLanguage"),
         .line = "Could not set language-filter result: ",
         .items = "RavelinScanned"},
        {.result = {0, 0, L"f", L"v", true, 1},
         .faults = refusing("RavelinFileInfected"),
         .line = "Could not set virus-scan result: ",
         .items = "RavelinFileInfection"},
    };
    test_support::RunFaultTable(
        cases,
        [](const Case &c, const test_support::FaultSwitch &faults) {
            mailtest::MailBox box;
            NOTEHANDLE handle = box.NewNote();
            NsfNote note(handle);
            TestLog log(0);
            // Armed after the box, the note and the log exist, so only the writer meets the
            // refusal.
            faults.Arm();
            std::wstring message;
            try {
                // The move flag is on for all rows but matters only to the one with language 1031,
                // which thereby takes the path that sets no probability items.
                WriteScanResult(note, c.result, Configuration(50, true), *log.logger);
            } catch (NsfNote::DominoApiError error) {
                message = error.Message();
            }
            // Cleared before Items reads the note, so the check itself runs without faults. An
            // empty message then means that nothing was thrown.
            faults.Clear();
            EXPECT_FALSE(message.empty());
            EXPECT_EQ(Items(handle), c.items);
            EXPECT_NE(log.Text().find(c.line), std::string::npos); // written at level 0
        },
        ERR_SI_ARGUMENT);
}

TEST(WriteVirusResult, NamesAreStoredAsUtf8) {
    mailtest::MailBox box;
    NOTEHANDLE handle = box.NewNote();
    NsfNote note(handle);
    TestLog log(2);
    // The file name comes first and the infection second; an empty infection is accepted and reads
    // back as empty text.
    WriteVirusResult(note, L"r\u00e9sum\u00e9.exe", L"", *log.logger);
    EXPECT_EQ(note.GetTextItem("RavelinFileInfected"), L"r\u00e9sum\u00e9.exe");
    EXPECT_EQ(note.GetTextItem("RavelinFileInfection"), L"");
    // The log holds each é as the two bytes C3 A9. The hex escapes end correctly only because 's'
    // and '.' are no hex digits; a following letter from a to f would be taken into the escape.
    EXPECT_NE(log.Text().find("Message infected. File: r\xc3\xa9sum\xc3\xa9.exe with infection: "), std::string::npos);
}

TEST(GetSenderColor, AddressWinsOverDomainAndCaseIsIgnored) {
    exttest::Settings settings;
    // The first flag marks an entry as a domain, the second as black. Two addresses get the
    // opposite colour of their own domain, so the address has to win for both colours.
    settings.filter = {{"white@evil.test", false, false}, {"evil.test", true, true}, {"black@good.test", false, true},
                       {"good.test", true, false},        {"Spam.Test", true, true}, {"b@c.test", false, true},
                       {"user+tag@x.test", false, true}};
    exttest::Prepare(settings);
    SenderFilterCache filter(3600);
    bool reloaded = false;
    filter.Reload(reloaded);
    // Without loaded entries the rows expecting 2 would still pass, so the test stops here if
    // nothing was loaded.
    ASSERT_TRUE(reloaded);
    struct Case {
        std::string sender;
        std::int32_t colour;
    } cases[] = {
        {"white@evil.test", 1},
        {"black@good.test", 0},
        {"anyone@spam.test", 0},
        {"Anyone@SPAM.Test", 0},
        {"spam.test", 0},
        {"a@b@c.test", 0},
        {"ends@", 2},
        {"", 2},
        {"other@else.test", 2},
        {"user+tag@x.test", 0},
    };
    TestLog log(4);
    for (const Case &c : cases) {
        // Set again for each row, since the colour is passed in and changed in place; otherwise
        // the result of the row before could pass for this one. A row expecting 2 cannot tell an
        // untouched value from one set to 2.
        std::int32_t colour = 2;
        GetSenderColor(c.sender, colour, filter, *log.logger);
        EXPECT_EQ(colour, c.colour) << c.sender;
    }
    const std::string text = log.Text();
    EXPECT_NE(text.find("The color of the message was: White"), std::string::npos);
    EXPECT_NE(text.find("The color of the message was: Black"), std::string::npos);
    EXPECT_NE(text.find("The color of the message was: None"), std::string::npos);
}

TEST(IsScanned, OnlyTheExactYesCounts) {
    // The comparison is exact: another case or a space on either side makes the note count as not
    // scanned.
    struct Case {
        const char *value;
        bool scanned;
    } cases[] = {{"Yes", true}, {"yes", false}, {"YES", false}, {" Yes", false}, {"Yes ", false}, {"", false}};
    mailtest::MailBox box;
    TestLog log(3);
    for (const Case &c : cases) {
        NsfNote note(box.NewNote());
        note.SetTextItem("RavelinScanned", c.value);
        EXPECT_EQ(IsScanned(note, *log.logger), c.scanned) << c.value;
    }
    // A note that lacks the item is simply not scanned; this is an ordinary answer and no error.
    NsfNote without(box.NewNote());
    EXPECT_FALSE(IsScanned(without, *log.logger));
    const std::string text = log.Text();
    EXPECT_NE(text.find("Scanned(Yes)."), std::string::npos);
    EXPECT_NE(text.find("Scanned(No)."), std::string::npos);

    NsfNote number(box.NewNote());
    // An item of that name with another type is different: it ends in an exception and is not
    // answered as false.
    number.SetNumberItem("RavelinScanned", 1);
    EXPECT_THROW(IsScanned(number, *log.logger), NsfNote::NsfNoteError);
}
