/*
 * Checks how text becomes bytes and how those bytes replace a file on disk. Encode turns wide text
 * into UTF-8 with CR LF line ends; Replace and ReplaceFileAtomically take finished bytes and put
 * them in place of the target. The disk tests work in a scratch folder and look at content,
 * permissions and the number of entries left, so a forgotten temporary shows up. A replacement
 * that fails must leave what was there before.
 */
#include "common/TextFile.h"

#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/FileWrite.h"
#include "common/TextEncoding.h"

#include "tests/support/ScratchFolder.h"
#include "tests/support/TestFiles.h"

// Only an LF without a CR before it gains one, so text that already has CR LF is not doubled:
// "\n\r\n" becomes two CR LF, not three characters more. WideToNarrow at the end is the contrast,
// as it leaves line ends alone.
TEST(TextFile, EncodesUtf8WithCrLf) {
    struct Case {
        std::wstring text;
        std::string bytes;
    };
    const Case cases[] = {
        {L"", ""},
        {L"a\nb\n", "a\r\nb\r\n"},
        {L"a\r\nb", "a\r\nb"}, // a CR LF of the text stays one CR LF
        {L"\r\n\n\tx\r\n", "\r\n\r\n\tx\r\n"},
        {L"\n\r\n", "\r\n\r\n"},
        {L"a\rb\r", "a\rb\r"}, // a lone CR is kept
        {L"\u00e9\u0100\u4e2d\U0001F600", "\xc3\xa9\xc4\x80\xe4\xb8\xad\xf0\x9f\x98\x80"},
        {std::wstring(1, static_cast<wchar_t>(0xD800)) + L"x", "\xef\xbf\xbdx"}, // no scalar value: U+FFFD
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TextFile::Encode(c.text), c.bytes);
    }
    EXPECT_EQ(WideToNarrow(L"a\nb\u00e9"), "a\nb\xc3\xa9");
}

TEST(TextFile, ReplaceWritesWholeFileAndLeavesNoTemporary) {
    test_support::ScratchFolder folder;
    const std::string path = folder.File("profile-information.ini");
    // Widens byte by byte, which is right only while the path is plain ASCII.
    const std::wstring wide(path.begin(), path.end());
    ASSERT_TRUE(TextFile::Replace(wide, "first\r\nlonger content\r\n"));
    // Shorter than the first content, so writing over the old file in place would leave a tail of
    // it behind.
    ASSERT_TRUE(TextFile::Replace(wide, "second\r\n"));
    EXPECT_EQ(ReadWholeFile(path), "second\r\n");
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    int entries = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(folder.Path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST(ReplaceFileAtomically, WritesThePartsInOrderWithTheGivenMode) {
    test_support::ScratchFolder folder;
    const std::string path = folder.File("RV-last-scanned.eml");
    // An empty part adds nothing, not even a separator.
    ASSERT_TRUE(ReplaceFileAtomically(path, {"Subject: a\r\n", "", "\r\nbody"}, 0600));
    EXPECT_EQ(ReadWholeFile(path), "Subject: a\r\n\r\nbody");
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // No parts give an empty file. The mode changes from 0600 to 0640, so the file takes the mode
    // of this call and does not inherit the old one.
    ASSERT_TRUE(ReplaceFileAtomically(path, {}, 0640));
    EXPECT_EQ(ReadWholeFile(path), "");
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
}

// Three targets that cannot be written: a missing parent, which is not created, an empty path and
// an existing folder.
TEST(TextFile, ReplaceFailureKeepsTheOldFile) {
    test_support::ScratchFolder folder;
    const std::string missing = folder.File("absent/out.ini");
    EXPECT_FALSE(TextFile::Replace(std::wstring(missing.begin(), missing.end()), "x"));
    EXPECT_FALSE(std::filesystem::exists(folder.File("absent")));
    EXPECT_FALSE(TextFile::Replace(L"", "x"));

    // The target is a folder: the rename fails, the folder and the folder's content stay, no temporary is left.
    const std::string target = folder.File("taken");
    std::filesystem::create_directory(target);
    std::ofstream(target + "/inside") << "kept";
    EXPECT_FALSE(TextFile::Replace(std::wstring(target.begin(), target.end()), "x"));
    EXPECT_EQ(ReadWholeFile(target + "/inside"), "kept");
    int entries = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(folder.Path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}
