/* FormulaTest.cpp - the selection-formula compiler and evaluator, on in-memory notes.
 *
 * The formulas the system's searches use, run against a small set of documents; value semantics (lists, absent
 * and malformed items, numbers, times, RFC 822 text, escapes, precedence); local hours under another time zone;
 * syntax errors with their positions; and compiled bytes that were cut, corrupted or forged. */
#include "../src/Formula.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domino/types.h"

#include "DominoTestEnvironment.h"
#include "tests/support/TypedItems.h"

namespace {

using standin::formula::Compile;
using standin::formula::Item;
using standin::formula::NoteItems;
using standin::formula::Selects;
using standin::formula::SyntaxError;
using namespace dominotest;
using namespace test_support;

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

class Doc : public NoteItems {
public:
    Doc &Add(std::string name, WORD type, std::string value) {
        items_.push_back({std::move(name), type, std::move(value)});
        return *this;
    }
    std::optional<Item> First(std::string_view name) const override {
        for (const Stored &item : items_)
            if (SameName(item.name, name))
                return Item{item.type, item.value};
        return std::nullopt;
    }

private:
    struct Stored {
        std::string name;
        WORD type;
        std::string value;
    };
    std::vector<Stored> items_;
};

std::string Compiled(const std::string &text) {
    std::string compiled;
    SyntaxError error;
    EXPECT_TRUE(Compile(text, compiled, error)) << text << " fails at offset " << error.offset;
    return compiled;
}

const TIMEDATE kNow = Utc(2024, 3, 15, 10, 0, 30);

TEST(Formula, TheSearchFormulasSelectTheirDocuments) {
    const std::string mail1 = "CN=Mail1/O=Acme";
    std::map<std::string, Doc> docs;
    docs["config"].Add("ActiveConfiguration", TYPE_TEXT, "Yes");
    docs["config-off"].Add("ActiveConfiguration", TYPE_TEXT, "No");
    docs["senderfilter"].Add("Form", TYPE_TEXT, "RVSenderFilter");
    docs["mainserver"].Add("FORM", TYPE_TEXT, "MainServer"); // item names match in any case
    docs["profile"].Add("Form", TYPE_TEXT, "RVProfile").Add("REPLICAID", TYPE_TEXT, "C1257A2B003D4E5F");
    docs["profile-lower"].Add("form", TYPE_TEXT, "rvprofile").Add("ReplicaId", TYPE_TEXT, "c1257a2b003d4e5f");
    docs["person"].Add("Type", TYPE_TEXT, "Person");
    docs["person-lower"].Add("Type", TYPE_TEXT, "person");
    docs["database"].Add("Type", TYPE_TEXT, "Database");
    docs["stat-now"]
        .Add("Form", TYPE_TEXT, "Statistic")
        .Add("Date", TYPE_TIME, TimeValue(Utc(2024, 3, 15, 10, 0, 5)))
        .Add("ServerName", TYPE_TEXT, mail1);
    docs["stat-previous-hour"] // ten seconds before the hour turned
        .Add("Form", TYPE_TEXT, "Statistic")
        .Add("Date", TYPE_TIME, TimeValue(Utc(2024, 3, 15, 9, 59, 50)))
        .Add("ServerName", TYPE_TEXT, mail1);
    docs["stat-yesterday"]
        .Add("Form", TYPE_TEXT, "Statistic")
        .Add("Date", TYPE_TIME, TimeValue(Utc(2024, 3, 14, 10, 0, 10)))
        .Add("ServerName", TYPE_TEXT, mail1);
    docs["stat-other-server"]
        .Add("Form", TYPE_TEXT, "Statistic")
        .Add("Date", TYPE_TIME, TimeValue(Utc(2024, 3, 15, 10, 0, 5)))
        .Add("ServerName", TYPE_TEXT, "CN=Mail2/O=Acme");
    docs["install"].Add("Form", TYPE_TEXT, "rvinstallationupdatenote");
    docs["event"].Add("Form", TYPE_TEXT, "rvEvent");
    docs["event-lower"].Add("Form", TYPE_TEXT, "rvevent");
    docs["log"]
        .Add("Form", TYPE_TEXT, "rvLog")
        .Add("LogFile", TYPE_TEXT, "rvsmtp.log")
        .Add("LogServer", TYPE_TEXT, mail1);
    docs["log-other-file"]
        .Add("Form", TYPE_TEXT, "rvLog")
        .Add("LogFile", TYPE_TEXT, "rvrouter.log")
        .Add("LogServer", TYPE_TEXT, mail1);
    docs["empty"];

    std::set<std::string> all;
    for (const auto &[name, doc] : docs)
        all.insert(name);

    const struct {
        std::string formula;
        std::set<std::string> selected;
    } cases[] = {
        {R"(SELECT ActiveConfiguration ="Yes")", {"config"}},
        {R"(SELECT @LowerCase(Form) ="rvsenderfilter")", {"senderfilter"}},
        {R"(SELECT Form="MainServer")", {"mainserver"}},
        {R"(SELECT @LowerCase(Form) = "rvprofile" & REPLICAID="C1257A2B003D4E5F")", {"profile"}},
        {R"(SELECT @LowerCase(Form) = "rvprofile")", {"profile", "profile-lower"}},
        {R"(SELECT Type="Person")", {"person"}},
        {R"(SELECT Type="Database")", {"database"}},
        {R"(SELECT Form="Statistic" & @Date(Date)=@Date(@Now) & @Hour(Date)=@Hour(@Now) & ServerName=")" + mail1 + "\"",
         {"stat-now"}},
        {R"(SELECT Form="Statistic" & @Hour(Date)=@Hour(@Now))", {"stat-now", "stat-yesterday", "stat-other-server"}},
        {R"(SELECT Form="Statistic" & @Date(Date)=@Date(@Now))",
         {"stat-now", "stat-previous-hour", "stat-other-server"}},
        {R"(SELECT Form="rvinstallationupdatenote")", {"install"}},
        {R"(SELECT Form="rvEvent")", {"event"}},
        {R"(SELECT Form ="rvLog" & LogFile="rvsmtp.log" & LogServer=")" + mail1 + "\"", {"log"}},
        {R"(SELECT @LowerCase(Type)="person")", {"person", "person-lower"}},
        {R"(SELECT @UpperCase(Form)="RVLOG")", {"log", "log-other-file"}},
        {R"(SELECT Form="rvEvent" | Form="MainServer")", {"event", "mainserver"}},
        {R"(SELECT Form="Statistic" & !(ServerName=")" + mail1 + "\")", {"stat-other-server"}},
        {"SELECT @All", all},
        {"select @true", all},
        {"SELECT @False", {}},
    };
    for (const auto &c : cases) {
        const std::string compiled = Compiled(c.formula);
        for (const auto &[name, doc] : docs)
            EXPECT_EQ(Selects(compiled, doc, kNow), c.selected.count(name) == 1) << c.formula << " on " << name;
    }
}

TEST(Formula, ValuesFollowTheListAndTypeRules) {
    const struct {
        const char *what;
        Doc doc;
        std::string formula;
        bool selected;
    } cases[] = {
        // any element of a list
        {"list hit", Doc().Add("Tags", TYPE_TEXT_LIST, TextListValue({"a", "b", "c"})), R"(Tags="b")", true},
        {"list miss", Doc().Add("Tags", TYPE_TEXT_LIST, TextListValue({"a", "b", "c"})), R"(Tags="B")", false},
        {"list against list",
         Doc()
             .Add("Tags", TYPE_TEXT_LIST, TextListValue({"a", "b"}))
             .Add("Other", TYPE_TEXT_LIST, TextListValue({"x", "b"})),
         R"("zz"="q" | Tags=Other)", true},
        {"list lowered", Doc().Add("Tags", TYPE_TEXT_LIST, TextListValue({"X", "YY"})), R"(@LowerCase(Tags)="yy")",
         true},
        {"empty list is no element", Doc().Add("Tags", TYPE_TEXT_LIST, TextListValue({})), R"(Tags="")", false},
        {"second item of the name is not read", Doc().Add("Tags", TYPE_TEXT, "a").Add("tags", TYPE_TEXT, "b"),
         R"(Tags="b")", false},
        // absent, foreign and malformed items read as ""
        {"absent is empty text", Doc(), R"(Missing="")", true},
        {"absent is not false", Doc(), "!Missing", true},
        {"object item", Doc().Add("Obj", TYPE_OBJECT, std::string(20, '\1')), R"(Obj="")", true},
        {"text list count beyond value", Doc().Add("Tags", TYPE_TEXT_LIST, std::string("\x05\x00\x01\x00", 4)),
         R"(Tags="")", true},
        {"text list entry beyond value",
         Doc().Add("Tags", TYPE_TEXT_LIST,
                   std::string("\x01\x00\x09\x00"
                               "ab",
                               6)),
         R"(Tags="" & !(Tags="ab"))", true},
        {"short number", Doc().Add("Count", TYPE_NUMBER, "abcd"), R"(Count="")", true},
        {"short time", Doc().Add("Date", TYPE_TIME, "abc"), R"(Date="")", true},
        // numbers, truths and times
        {"number equal", Doc().Add("Count", TYPE_NUMBER, NumberValue(3)), "Count=3", true},
        {"number fraction", Doc().Add("Count", TYPE_NUMBER, NumberValue(3.5)), "Count=3.5", true},
        {"number is not text", Doc().Add("Count", TYPE_NUMBER, NumberValue(3)), R"(Count="3")", false},
        {"non-zero number is true", Doc().Add("Count", TYPE_NUMBER, NumberValue(2)), "SELECT Count", true},
        {"zero is false", Doc().Add("Count", TYPE_NUMBER, NumberValue(0)), "SELECT Count", false},
        {"text is not true", Doc().Add("Flag", TYPE_TEXT, "1"), "SELECT Flag", false},
        {"time equals the same moment", Doc().Add("Date", TYPE_TIME, TimeValue(kNow)), "Date=@Now", true},
        {"time differs by a hundredth",
         Doc().Add("Date", TYPE_TIME, TimeValue(TIMEDATE{{kNow.Innards[0] + 1, kNow.Innards[1]}})), "Date=@Now", false},
        {"date is not a time", Doc().Add("Date", TYPE_TIME, TimeValue(kNow)), "@Date(Date)=Date", false},
        {"date of text is empty", Doc().Add("Form", TYPE_TEXT, "x"), "@Date(Form)=@Date(Form)", false},
        {"hour is a number", Doc().Add("Date", TYPE_TIME, TimeValue(kNow)), "@Hour(Date)=10", true},
        {"no time has no date", Doc().Add("Date", TYPE_TIME, TimeValue(TIMEDATE{{0, 0}})), "@Date(Date)=@Date(Date)",
         false},
        // RFC 822 text: the body is the value
        {"rfc822 body", Doc().Add("Subject", TYPE_RFC822_TEXT, Rfc822Value("", "Subject", ": ", "Hello")),
         R"(Subject="Hello")", true},
        {"rfc822 after native bytes", Doc().Add("Subject", TYPE_RFC822_TEXT, Rfc822Value("nat", "Subject", ": ", "Hi")),
         R"(Subject="Hi")", true},
        {"rfc822 body cut short",
         Doc().Add("Subject", TYPE_RFC822_TEXT, Rfc822Value("", "Subject", ": ", "Hello").substr(0, 14 + 7 + 2 + 3)),
         R"(Subject="")", true},
        {"rfc822 descriptor cut short", Doc().Add("Subject", TYPE_RFC822_TEXT, std::string(13, '\0')), R"(Subject="")",
         true},
        // literals and syntax
        {"escaped quote", Doc().Add("Quote", TYPE_TEXT, "say \"hi\""), R"(Quote="say \"hi\"")", true},
        {"escaped backslash", Doc().Add("Path", TYPE_TEXT, "C:\\data"), R"(Path="C:\\data")", true},
        {"without SELECT", Doc().Add("Form", TYPE_TEXT, "x"), R"(Form="x")", true},
        {"item named select", Doc().Add("Select", TYPE_TEXT, "x"), R"(Select="x")", true},
        {"keywords in any case", Doc().Add("Form", TYPE_TEXT, "X"), R"(sElEcT @LOWERCASE(form)="x" & @ALL)", true},
        {"blanks and line ends", Doc().Add("Form", TYPE_TEXT, "x"), "SELECT\r\n\tForm\n=\t\"x\"\n", true},
        {"& binds tighter than |", Doc(), "@True | @True & @False", true},
        {"! binds tighter than &", Doc(), "!@False & @False", false},
        {"parentheses group", Doc(), "(@True | @True) & @False", false},
        {"deep nesting", Doc(), std::string(64, '(') + "@True" + std::string(64, ')'), true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Selects(Compiled(c.formula), c.doc, kNow), c.selected) << c.what << ": " << c.formula;
}

TEST(Formula, DateAndHourUseTheLocalTimeZone) {
    Doc doc;
    doc.Add("Date", TYPE_TIME, TimeValue(Utc(2024, 3, 15, 20, 30, 0)));
    const TIMEDATE now = Utc(2024, 3, 15, 21, 10, 0);
    const std::string sameDay = Compiled("@Date(Date)=@Date(@Now)");
    const std::string hour20 = Compiled("@Hour(Date)=20");
    const std::string hour23 = Compiled("@Hour(Date)=23");
    EXPECT_TRUE(Selects(sameDay, doc, now));
    EXPECT_TRUE(Selects(hour20, doc, now));
    {
        ZoneGuard zone("XYZ-3"); // three hours east: 23:30 on the 15th, while now is 00:10 on the 16th
        EXPECT_FALSE(Selects(sameDay, doc, now));
        EXPECT_FALSE(Selects(hour20, doc, now));
        EXPECT_TRUE(Selects(hour23, doc, now));
    }
    EXPECT_TRUE(Selects(sameDay, doc, now));
}

TEST(Formula, SyntaxErrorsPointAtTheOffendingText) {
    const struct {
        std::string text;
        WORD line, column, offset, length;
    } cases[] = {
        {R"(SELECT Form="abc)", 1, 13, 12, 4},                   // unterminated string
        {R"(SELECT Form="ab\")", 1, 13, 12, 5},                  // the escaped quote does not end it
        {R"(SELECT Form="a\nb")", 1, 15, 14, 2},                 // unknown escape
        {R"(SELECT @LowerCase(Form ="x")", 1, 28, 27, 0},        // missing ")" at the end
        {R"(SELECT (Form ="x" & Type="y")", 1, 29, 28, 0},       // missing ")" of a group
        {R"(SELECT @LowerCase Form)", 1, 19, 18, 4},             // missing "("
        {R"(SELECT @Foo(Form)="x")", 1, 8, 7, 4},                // unknown function
        {R"(SELECT @Now()", 1, 12, 11, 1},                       // @Now takes no argument list
        {R"(SELECT Form="x" Type)", 1, 17, 16, 4},               // trailing garbage
        {R"(SELECT Form="x"))", 1, 16, 15, 1},                   // trailing parenthesis
        {R"(SELECT A=B=C)", 1, 11, 10, 1},                       // "=" does not chain
        {"SELECT Form=\"x\" &\n  Type=#", 2, 8, 25, 1},          // stray character on line 2
        {"SELECT Form=\xC3\xA9", 1, 13, 12, 2},                  // a UTF-8 character is reported whole
        {"SELECT 1.", 1, 9, 8, 1},                               // a number needs digits after "."
        {"SELECT Form=", 1, 13, 12, 0},                          // missing operand
        {"", 1, 1, 0, 0},                                        // nothing at all
        {"SELECT " + std::string(100, '(') + "1", 1, 72, 71, 1}, // nested too deeply
    };
    for (const auto &c : cases) {
        std::string compiled = "untouched";
        SyntaxError error;
        EXPECT_FALSE(Compile(c.text, compiled, error)) << c.text;
        EXPECT_EQ(compiled, "untouched") << c.text;
        EXPECT_EQ(error.line, c.line) << c.text;
        EXPECT_EQ(error.column, c.column) << c.text;
        EXPECT_EQ(error.offset, c.offset) << c.text;
        EXPECT_EQ(error.length, c.length) << c.text;
    }

    // A valid text whose program would not fit the 16-bit compiled length is refused as a whole.
    std::string wide = "a";
    for (int i = 0; i < 20000; ++i)
        wide += "|a";
    std::string compiled;
    SyntaxError error;
    EXPECT_FALSE(Compile(wide, compiled, error));
    EXPECT_EQ(error.offset, 0);
    EXPECT_EQ(error.length, wide.size());
}

TEST(Formula, DamagedOrForgedProgramsSelectNothing) {
    Doc doc;
    doc.Add("Form", TYPE_TEXT, "Statistic")
        .Add("Date", TYPE_TIME, TimeValue(kNow))
        .Add("Tags", TYPE_TEXT_LIST, TextListValue({"a", "b"}));
    const std::string good =
        Compiled(R"(SELECT Form="Statistic" & @Hour(Date)=@Hour(@Now) & !(@LowerCase(Tags)="c" | 2=3))");
    ASSERT_TRUE(Selects(good, doc, kNow));

    // Bytes after the stated length are ignored: the program may sit in a larger block. Its index terms follow
    // it, so a cut among them leaves the program whole; reading them back must never crash either.
    EXPECT_TRUE(Selects(good + std::string(7, '\xFF'), doc, kNow));
    const size_t programEnd = 7 + (static_cast<unsigned char>(good[5]) | static_cast<unsigned char>(good[6]) << 8);
    ASSERT_LT(programEnd, good.size());
    EXPECT_EQ(standin::formula::IndexTerms(good).size(), 2u); // Form and Date; the rest may not hold
    for (size_t cut = 0; cut < good.size(); ++cut) {
        EXPECT_EQ(Selects(good.substr(0, cut), doc, kNow), cut >= programEnd) << "cut at " << cut;
        EXPECT_TRUE(standin::formula::IndexTerms(good.substr(0, cut)).empty()) << "cut at " << cut;
    }
    for (size_t at = 0; at < 5; ++at) { // magic and version
        std::string bad = good;
        bad[at] ^= 0x20;
        EXPECT_FALSE(Selects(bad, doc, kNow)) << "byte " << at;
    }

    // Every single-byte corruption of the program, and random programs behind a valid header, must run to an
    // answer without reading outside the bytes (the sanitizer build checks the reads).
    for (size_t at = 7; at < good.size(); ++at)
        for (int value = 0; value < 256; ++value) {
            std::string bad = good;
            bad[at] = static_cast<char>(value);
            Selects(bad, doc, kNow);
            standin::formula::IndexTerms(bad);
        }
    std::mt19937 random(20240315);
    for (int round = 0; round < 2000; ++round) {
        std::string forged = good.substr(0, 5);
        const size_t length = random() % 64;
        PutWord(forged, length);
        for (size_t i = 0; i < length; ++i)
            forged.push_back(static_cast<char>(random() % 20)); // mostly valid operation codes
        Selects(forged, doc, kNow);
    }

    // Forged programs built from real operation codes: a bad stack or a jump past the end is refused.
    const std::string header = good.substr(0, 5);
    auto program = [&](const std::string &code) {
        std::string out = header;
        PutWord(out, code.size());
        return out + code;
    };
    auto code = [](const std::string &compiled) { return compiled.substr(7); };
    const std::string opTrue = code(Compiled("@True"));
    const std::string equal = code(Compiled("@True=@True")).substr(2);
    const std::string andTrue = code(Compiled("@True & @True")); // true, jump, distance, true, truth
    ASSERT_EQ(opTrue.size(), 1u);
    ASSERT_EQ(equal.size(), 1u);
    ASSERT_EQ(andTrue.size(), 6u);
    EXPECT_TRUE(Selects(program(opTrue), doc, kNow)); // the forged header itself is sound
    EXPECT_TRUE(Selects(program(andTrue), doc, kNow));
    EXPECT_FALSE(Selects(program(equal), doc, kNow));                  // nothing to compare
    EXPECT_FALSE(Selects(program(opTrue + equal), doc, kNow));         // one operand only
    EXPECT_FALSE(Selects(program(opTrue + opTrue), doc, kNow));        // two values left
    EXPECT_FALSE(Selects(program(""), doc, kNow));                     // empty program
    EXPECT_FALSE(Selects(program(std::string(1, '\xEE')), doc, kNow)); // unknown operation
    std::string farJump = code(Compiled("@True | @True"));             // true, jump, distance, true, truth
    ASSERT_EQ(farJump.size(), 6u);
    farJump[2] = '\x40'; // the left side decides, and the jump leads past the end
    EXPECT_FALSE(Selects(program(farJump), doc, kNow));
    const std::string text = code(Compiled(R"(@True="abc")")).substr(1, 6); // text operation with its length
    ASSERT_EQ(text.size(), 6u);
    EXPECT_FALSE(Selects(program(opTrue + text.substr(0, 4)), doc, kNow)); // text length beyond the program
}

} // namespace
