/* MimeImportTest.cpp - nsfctl import of a message file, read back through the API.
 *
 * A message with lone LF line ends becomes a mail note as the SMTP listener stores it: envelope items, one RFC 822
 * item per header field, the whole message (now CR LF) as Body; --truncated marks it. Usage and failures answer
 * their exit codes. */
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domino/mime.h"
#include "domino/nsf.h"
#include "domino/os.h"

#include "DominoTestEnvironment.h"
#include "tests/support/ScratchFolder.h"

namespace {

// Runs nsfctl with the arguments; answers the exit code and standard output.
int RunNsfctl(const std::vector<std::string> &arguments, std::string &output) {
    return dominotest::Nsfctl(arguments, &output);
}

// A mail.box and the message files in a scratch folder of each test (the binary's installation serves the API).
class MimeImportTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(NSFDbCreate(Db().c_str(), 0, TRUE), NOERROR); }
    std::string Db() const { return folder_.File("mail.box"); }
    std::string File(const std::string &name, const std::string &bytes) const { return folder_.Write(name, bytes); }
    const test_support::ScratchFolder folder_{"mimeimport-"};
};

TEST_F(MimeImportTest, MessageBecomesAMailNote) {
    const std::string eml =
        File("m.eml", "From: a@b.example\nTo: ann@acme.test\nSubject: Hi\n\nline one\nline two\r\n");
    std::string output;
    ASSERT_EQ(RunNsfctl({"import", Db(), eml, "--from", "a@b.example", "--to", "ann@acme.test, dave@acme.test",
                         "--truncated"},
                        output),
              0);
    const NOTEID id = static_cast<NOTEID>(std::strtoul(output.c_str(), nullptr, 16));
    ASSERT_NE(id, 0u);

    DBHANDLE db = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen(Db().c_str(), &db), NOERROR);
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
    char text[256];
    NSFItemGetText(note, "Form", text, sizeof text);
    EXPECT_STREQ(text, "Memo");
    NSFItemGetText(note, "SMTPOriginator", text, sizeof text);
    EXPECT_STREQ(text, "a@b.example");
    ASSERT_EQ(NSFItemGetTextListEntries(note, "Recipients"), 2);
    NSFItemGetTextListEntry(note, "Recipients", 1, text, sizeof text);
    EXPECT_STREQ(text, "dave@acme.test");
    EXPECT_EQ(NSFNoteHasMIME(note), TRUE);

    WORD type = 0;
    BLOCKID value{};
    DWORD length = 0;
    ASSERT_EQ(NSFItemInfo(note, "Subject", 7, nullptr, &type, &value, &length), NOERROR);
    EXPECT_EQ(type, TYPE_RFC822_TEXT);
    const char *subject = static_cast<const char *>(OSLockObject(value.pool)) + value.block;
    EXPECT_EQ(std::string(subject + length - 11, 11), "Subject: Hi"); // name, delimiter, body; no line end
    OSUnlockObject(value.pool);

    DHANDLE directory = NULLHANDLE;
    PMIMEENTITY root = nullptr;
    ASSERT_EQ(MIMEOpenDirectory(note, &directory), NOERROR);
    ASSERT_EQ(MIMEGetRootEntity(directory, &root), NOERROR);
    EXPECT_EQ(MIMEIsTruncated(root), 1u);
    DHANDLE data = NULLHANDLE;
    ASSERT_EQ(MIMEGetEntityData(note, root, MIME_DATA_BODY, 0, 1000, &data, &length), NOERROR);
    EXPECT_EQ(std::string(static_cast<const char *>(OSLockObject(data)), length), "line one\r\nline two\r\n");
    OSUnlockObject(data);
    OSMemFree(data);
    MIMEFreeDirectory(directory);
    NSFNoteClose(note);
    NSFDbClose(db);
}

TEST_F(MimeImportTest, UsageAndFailures) {
    std::string output;
    EXPECT_EQ(RunNsfctl({"import", Db(), File("x.eml", "Subject: x\n\nbody\n"), "--to"}, output), 1);
    EXPECT_EQ(RunNsfctl({"import", Db(), folder_.File("missing.eml")}, output), 2);
    EXPECT_EQ(RunNsfctl({"import", folder_.File("missing.nsf"), File("y.eml", "\n")}, output), 2);
}

} // namespace
