// Tests of the verdict record, its trace text and the reason sentences (the removal of the verdict items is tested
// with their writers and reader, in tests/system).
#include "router/ScanResult.h"

#include <gtest/gtest.h>

#include "domino/api.h"

#include "common/NsfNote.h"
#include "common/RVLConfiguration.h"

#include "RouterTestData.h"
#include "router/ScanResultItems.h"
#include "router/ScanResultTrace.h"

namespace {

using namespace router_test;

// The suite shares one mail file, created before its first test and after the global environment
// has set up the installation. Each test builds an unstored note in it, wraps the handle in an
// NsfNote and gives that to a ScanResult. Nothing is stored, so tests leave no documents for each
// other. The declaration order matters: locals are destroyed in reverse, so the record and the
// wrapper go before IncomingNote closes the handle they refer to.
class ScanResultTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { mail_ = CreateMailFile("scanresult"); }
    static MailFile mail_;
};
MailFile ScanResultTest::mail_;

TEST_F(ScanResultTest, LoadReadsPresenceFlagsNumbersAndTexts) {
    IncomingNote incoming(mail_, {TextItem("RavelinSPAM", "No"), TextItem("RavelinScanned", ""),
                                  NumberItem("RavelinMove", 0), NumberItem("RavelinSPAMProbabilty", 85.9),
                                  NumberItem("RavelinLanguage", -1), TextItem("RavelinFrom", "Ann@Example.test"),
                                  TextItem("RavelinTo", ""), NumberItem("RavelinSPAMProbability", 99)});
    NsfNote note(incoming.Note());
    ScanResult result(note);
    result.Load();
    // A flag is the item's presence alone, whatever it holds.
    EXPECT_TRUE(result.spam);
    // An empty text sets this flag, just as "No" sets spam and the number 0 sets languageMove.
    EXPECT_TRUE(result.scanned);
    EXPECT_TRUE(result.languageMove);
    EXPECT_FALSE(result.infected);
    EXPECT_FALSE(result.sorted);
    EXPECT_FALSE(result.caughtInSenderFilter);
    // Comes from the 85.9 under RavelinSPAMProbabilty, with the fraction cut off and not rounded.
    // The 99 under RavelinSPAMProbability must have no effect, so the spelling of the item name is
    // part of what is tested.
    EXPECT_EQ(result.spamProbability, 85u);
    // The stored -1 wraps round to the largest 32-bit value, 2^32 - 1.
    EXPECT_EQ(result.language, 4294967295u);
    EXPECT_EQ(result.from, L"Ann@Example.test");
    EXPECT_EQ(result.to, L"");
    // None of the items above carries a colour, so this is the value without one, which ToString
    // shows as None.
    EXPECT_EQ(result.senderColor, 2);
}

TEST_F(ScanResultTest, NumbersAreTruncatedToTheirLowWord) {
    const struct {
        double stored;
        // Cut to a whole number first, then to the low 32 bits: 4294967297.5 is 2^32 + 1 and
        // leaves 1, while 2^32 itself leaves 0. A value as large as 1e30 has to give 0.
        std::uint32_t held;
    } rows[] = {{85.9, 85}, {-1, 4294967295u}, {4294967296.0, 0}, {4294967297.5, 1}, {1e30, 0}, {0.4, 0}};
    for (const auto &row : rows)
        EXPECT_EQ(TruncatedItemNumber(row.stored), row.held) << row.stored;
}

// Load reads the items in a fixed order and stops at the first of a wrong type, without undoing
// what it has set. The expectations depend on that order: scanned, then the probability, then the
// sender.
TEST_F(ScanResultTest, WrongItemTypesEndTheLoadAfterTheFieldsBefore) {
    {
        IncomingNote incoming(mail_, {TextItem("RavelinScanned", "Yes"), TextItem("RavelinSPAMProbabilty", "85"),
                                      TextItem("RavelinFrom", "a@b.test")});
        NsfNote note(incoming.Note());
        ScanResult result(note);
        try {
            result.Load();
            FAIL() << "a text probability must not load";
        } catch (NsfNote::NsfNoteInvalidItemType error) {
            EXPECT_EQ(error.Message(), L"Item is not type Number.");
        }
        EXPECT_TRUE(result.scanned);
        EXPECT_EQ(result.from, L"") << "the items after the failing one are not read";
    }
    {
        // Here the probability is good and the sender is a list, so 70 is already in the record
        // when the error is thrown.
        IncomingNote incoming(mail_, {NumberItem("RavelinSPAMProbabilty", 70), ListItem("RavelinFrom", {"a", "b"})});
        NsfNote note(incoming.Note());
        ScanResult result(note);
        EXPECT_THROW(result.Load(), NsfNote::NsfNoteError);
        EXPECT_EQ(result.spamProbability, 70u);
    }
}

TEST_F(ScanResultTest, ToStringListsEveryFieldButTheSenderFilterFlag) {
    IncomingNote incoming(mail_, {});
    NsfNote note(incoming.Note());
    ScanResult result(note);
    result.Load();
    // The whole text is compared, spelling included, so any change of wording or order in ToString
    // must be made here too. It has no line for caughtInSenderFilter.
    EXPECT_EQ(result.ToString(0), L"\nScan result:\nFrom()\nTo()\nMessage marked as SPAM(No)\nMessage is infected(No)"
                                  L"\nMove beacause of language(No)\nMessage scanned by Ravelin(No)\nHandled by "
                                  L"router(No)\nMessage Spamprobability(0)\nLanguage(0)\nColor(None)");
    result.caughtInSenderFilter = true;
    result.spamProbability = 4294967295u;
    result.from = L"x@y";
    // The argument of ToString is the number of tabs after each line break.
    const std::wstring six = L"\n\t\t\t\t\t\t";
    const std::wstring text = result.ToString(6);
    // The line break and six tabs make 7 characters, and "Scan result:" is 12.
    EXPECT_EQ(text.substr(0, 7 + 12), six + L"Scan result:");
    EXPECT_NE(text.find(six + L"From(x@y)"), std::wstring::npos);
    EXPECT_NE(text.find(L"Message Spamprobability(4294967295)"), std::wstring::npos);
    // Only 0 and 1 have names of their own; every other value tried, even a negative one, is shown
    // as None.
    for (const auto &[color, name] : std::vector<std::pair<std::int32_t, std::wstring>>{
             {0, L"Black"}, {1, L"White"}, {2, L"None"}, {3, L"None"}, {-1, L"None"}}) {
        result.senderColor = color;
        EXPECT_NE(result.ToString(0).find(L"\nColor(" + name + L")"), std::wstring::npos) << color;
    }
}

TEST_F(ScanResultTest, ReasonTextFollowsTheFirstRuleThatHolds) {
    RVLConfiguration configuration;
    configuration.Init();
    IncomingNote incoming(mail_, {});
    NsfNote note(incoming.Note());
    // The captured note must outlive the records made here. The probability, language and sender
    // are the same in every record, so only the arguments choose the rule.
    auto make = [&](bool spam, bool infected, bool language, std::int32_t color, bool caught) {
        ScanResult result(note);
        result.spam = spam;
        result.infected = infected;
        result.languageMove = language;
        result.senderColor = color;
        result.caughtInSenderFilter = caught;
        result.spamProbability = 87;
        result.language = 1031;
        result.from = L"bad@evil.test";
        return result;
    };
    // Each row switches off the reason that won in the row before while later ones still hold,
    // which pins down the order: spam, infection, language, then colour. Rows four and five differ
    // only in colour, 0 naming the user's blacklist and 1 the global filter.
    const struct {
        ScanResult result;
        std::wstring text;
    } rows[] = {
        {make(true, true, true, 0, true), L"the message is considered SPAM, and the probability 87 points."},
        {make(false, true, true, 0, true), L"the message has a virus-infection."},
        {make(false, false, true, 0, true), L"the message is written in German."},
        {make(false, false, false, 0, true), L"the email or domain(\"bad@evil.test\") is on the users blacklist."},
        {make(false, false, false, 1, true), L"The email or domain(\"bad@evil.test\") is in the Global SenderFilter."},
        {make(false, false, false, 2, false), L"the message should not be moved."},
    };
    for (const auto &row : rows)
        EXPECT_EQ(MoveReasonText(row.result, configuration), row.text);
    // A language number without a name leaves the name empty instead of failing, which is why the
    // sentence ends in a blank and a full stop. The table must also be unchanged, as a lookup with
    // operator[] would insert an entry.
    ScanResult unknown = make(false, false, true, 2, false);
    unknown.language = 4242;
    EXPECT_EQ(MoveReasonText(unknown, configuration), L"the message is written in .");
    EXPECT_EQ(configuration.languageNameTable.count(4242), 0u) << "the lookup adds nothing";
}

TEST_F(ScanResultTest, TraceHoldsTheRecordAndBothFlagTexts) {
    IncomingNote incoming(mail_, {TextItem("RavelinScanned", "Yes")});
    NsfNote note(incoming.Note());
    ScanResult result(note);
    result.Load();
    // The record's own text follows the heading directly. Of the two flag lines only the labels
    // are checked, not how 0x8001 is spelled out.
    const std::wstring trace = TraceScanResult(incoming.Note(), 0x8001, result, 0);
    EXPECT_EQ(trace.rfind(L"\nTRACE INFO:\nScan result:", 0), 0u);
    EXPECT_NE(trace.find(L"\nNoteflags: "), std::wstring::npos);
    EXPECT_NE(trace.find(L"\nUpdateflags: "), std::wstring::npos);
    EXPECT_NE(trace.find(L"Message scanned by Ravelin(Yes)"), std::wstring::npos);
}

} // namespace
