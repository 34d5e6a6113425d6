// ProcessAndTextHelpers: the cut of recipient texts, the flag words and the running program's name.
#include "common/ProcessAndTextHelpers.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

TEST(SplitText, TakesPiecesOfMoreThanThreeBytesThatASeparatorCloses) {
    struct Case {
        std::string text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"", {}},
        {"abc,abcd,", {"abcd"}},                   // three bytes are not taken, four are
        {"ann@a.test,bob@b.test", {"ann@a.test"}}, // nothing closes the last piece
        {"ann@a.test\r\nbob@b.test\r\n", {"ann@a.test", "bob@b.test"}},
        {",,,\r\n\r\n", {}}, // empty pieces between separators
        {" ab ,", {" ab "}}, // blanks count and stay
    };
    for (const Case &c : cases) {
        std::vector<std::string> pieces{"kept"};
        EXPECT_TRUE(SplitText(c.text, pieces));
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(pieces, expected) << c.text;
    }
}

TEST(ProcessHelpers, FlagWordsAndProgramName) {
    EXPECT_EQ(YesNoText(true), L"Yes");
    EXPECT_EQ(YesNoText(false), L"No");
    EXPECT_EQ(ExecutableFileName(), L"common_tests");
    const std::wstring path = ExecutablePath();
    ASSERT_GT(path.size(), 13u);
    EXPECT_EQ(path.front(), L'/');
    EXPECT_EQ(path.substr(path.size() - 13), L"/common_tests");
}
