// MimeNoteTest - the message text of mail notes stored as the SMTP listener stores them.
//
// Real-world shapes from tests/data give the configured headers followed by the whole message; damaged messages
// give a best-effort text; header items of each type contribute in their own form; nesting beyond the bound, a
// damaged RFC 822 item and every refused API call end in the typed errors with their exact messages.
#include "smtp/MimeNote.h"

#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "domino/nsf.h"
#include "domino/standin.h"

#include "smtp/tests/MailTestSupport.h"
#include "tests/support/FaultTable.h"
#include "tests/support/TypedItems.h"

namespace {

using mailtest::Eml;
using mailtest::MailBox;

using mailtest::kHeaderNames;
using test_support::AppendItem;
using test_support::ListItem;
using test_support::NumberValue;
using test_support::Rfc822Value;
using test_support::SetItem;
using test_support::TextItem;
using test_support::TypedItem;

// Each row of RefusedCallsEndInTheTypedErrors ends its expected message in this text, so the
// wording of the refused status is kept in one place.
const std::wstring kDbIoText = L"Database could not be read or written";

// gtest builds a new fixture object for each TEST_F, so the notes of one test never share a
// MailBox with those of another.
class MimeNoteTest : public ::testing::Test {
protected:
    // Runs even after a fatal assertion has ended the test body, and before box is destroyed, so
    // an injection that a test armed but never used up reaches neither the cleanup of the box nor
    // the next test.
    void TearDown() override { NSTANDIN_ClearInjections(); }
    MailBox box;
};

// The message of one nesting depth: each level a multipart holding the next one; the innermost is plain text.
std::string Nested(std::size_t levels) {
    // head grows at its end and tail at its front, so the part opened last is closed first. With
    // levels = 2 the boundaries open as b0, b1 and tail becomes "--b1--" followed by "--b0--";
    // with 0 the result is a single plain text message.
    std::string head, tail;
    for (std::size_t i = 0; i < levels; ++i) {
        const std::string b = "b" + std::to_string(i);
        head += "Content-Type: multipart/mixed; boundary=" + b + "\r\n\r\n--" + b + "\r\n";
        tail = "--" + b + "--\r\n" + tail;
    }
    return head + "Content-Type: text/plain\r\n\r\ninnermost\r\n" + tail;
}

TEST_F(MimeNoteTest, RealWorldShapesGiveTheHeadersThenTheWholeMessage) {
    struct Case {
        const char *file;
        std::string from, to;
    } cases[] = {
        {"plain.eml", "Bob Sender <bob@example.org>", "ann@acme.test"},
        {"alternative.eml", "news@shop.example", "ann@acme.test"},
        {"mixed-attachment.eml", "carol@partner.example", "ann@acme.test, dave@acme.test"},
        {"nested.eml", "frank@example.net", "ann@acme.test"},
        {"forwarded-rfc822.eml", "gina@acme.test", "ann@acme.test"},
        {"8bit-qp.eml", "hanna@example.de", "ann@acme.test"},
        {"folded-encoded.eml", "=?UTF-8?B?SsO8cmdlbiBNw7xsbGVy?= <juergen@example.jp>",
         "\"Ann Lee\" <ann@acme.test>,\r\n \"Dave Kim\" <dave@acme.test>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string message = Eml(c.file);
        // An empty message would match the end of any text, so the comparison below would prove
        // nothing.
        ASSERT_FALSE(message.empty());
        MimeNote note(box.Mail(message), kHeaderNames);
        EXPECT_EQ(note.IsMime(), 1);
        note.Read(false);
        const std::string &text = note.FullText();
        // Ends the test when the text is too short: the unsigned difference below would wrap
        // around and substr would throw std::out_of_range.
        ASSERT_GE(text.size(), message.size());
        // No preamble or epilogue in these messages: the body text is the message, byte for byte.
        EXPECT_EQ(text.substr(text.size() - message.size()), message);
        // Both values come back as they stand in the message: the row of folded-encoded.eml
        // expects the encoded word undecoded and the line break inside the To list kept.
        EXPECT_EQ(note.GetFrom(), c.from);
        EXPECT_EQ(note.GetTo(), c.to);
    }
}

TEST_F(MimeNoteTest, HeaderTextFollowsTheConfiguredOrder) {
    const std::string plain = Eml("plain.eml");
    MimeNote note(box.Mail(plain), kHeaderNames);
    note.Read(false);
    // A folded header keeps its inner line break, but nothing is put between one header and the
    // next, so "To:" follows "+0000" directly.
    EXPECT_EQ(note.FullText(), "Received: from client.example (client.example [192.0.2.10])\r\n"
                               "\tby mail1.acme.test with ESMTP; Wed, 16 Dec 2026 06:30:00 +0000"
                               "To: ann@acme.test"
                               "From: Bob Sender <bob@example.org>"
                               "Subject: Lunch on Friday"
                               "Content-Type: text/plain; charset=us-ascii"
                               "Message-ID: <plain-1@example.org>" +
                                   plain);

    const std::string folded = Eml("folded-encoded.eml");
    // The order of this list decides, and names left out of it give nothing. A header that occurs
    // twice in the message, as Received does here, is given twice at the one place of its name.
    const std::vector<std::string> names = {"X-MimeOLE", "Received", "Subject"};
    MimeNote two(box.Mail(folded), names);
    two.Read(false);
    EXPECT_EQ(two.FullText(),
              "X-MimeOLE: Produced By Some Client V6.00"
              "Received: from relay2.example.net (relay2.example.net [198.51.100.7])\r\n"
              "\tby mail1.acme.test with ESMTPS; Wed, 16 Dec 2026 06:31:02 +0000"
              "Received: from origin.example.jp (origin.example.jp [203.0.113.5])\r\n"
              "\tby relay2.example.net with ESMTP; Wed, 16 Dec 2026 06:31:00 +0000"
              "Subject: =?ISO-8859-1?Q?Caf=E9_meeting?= and a subject that is folded\r\n over two lines" +
                  folded);

    const std::vector<std::string> noNames;
    MimeNote none(box.Mail(plain), noNames);
    none.Read(false);
    EXPECT_EQ(none.FullText(), plain);
    // The sender does not depend on the configured names: it is answered although the list is
    // empty and the header text has no From.
    EXPECT_EQ(none.GetFrom(), "Bob Sender <bob@example.org>");
}

TEST_F(MimeNoteTest, DamagedMessagesGiveABestEffortText) {
    // 70000 is above 65535, the most that the two-byte length fields written by ForgedRfc822 can
    // express; the row using it expects no header text at all, even though X-Huge is a configured
    // name.
    const std::string hugeValue(70000, 'x');
    struct Case {
        const char *name;
        // A std::string because one row holds a NUL byte. That row passes the length 21 itself;
        // built from the bare literal, the string would end after the 17 bytes before the NUL.
        std::string message;
        std::string headers; // the header text for the names X-Huge and X-Empty
        std::string body;    // the body text; empty: the message itself
    } cases[] = {
        {"multipart without boundary parameter", "Content-Type: multipart/mixed\r\n\r\n--b\r\n\r\nx\r\n", "", ""},
        {"boundary never used", "Content-Type: multipart/mixed; boundary=q\r\n\r\nonly text\r\n", "", ""},
        {"unterminated part gets its closing delimiter",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\ncut off", "",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\ncut off--b--\r\n"},
        {"headers without values", "Subject:\r\nX-Empty:   \r\n\r\nbody\r\n", "X-Empty:   ", ""},
        {"no empty line at all", "Subject: only a header", "", ""},
        {"huge header stays in the body only", "X-Huge: " + hugeValue + "\r\n\r\nbody\r\n", "", ""},
        {"lone CR and NUL bytes", std::string("Subject: a\rb\r\n\r\nx\0y\r\n", 21), "", ""},
    };
    const std::vector<std::string> names = {"X-Huge", "X-Empty"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MimeNote note(box.Mail(c.message), names);
        note.Read(false);
        // An empty body column stands for the message unchanged. Only the unterminated part
        // differs: its closing delimiter is put straight after "cut off", with no line break
        // before it.
        EXPECT_EQ(note.FullText(), c.headers + (c.body.empty() ? c.message : c.body));
    }
}

TEST_F(MimeNoteTest, NestingIsBounded) {
    // The bound is inclusive: kMaxNesting multiparts around the plain text part are still read
    // down to the innermost text.
    MimeNote deepest(box.Mail(Nested(MimeNote::kMaxNesting)), kHeaderNames);
    deepest.Read(false);
    EXPECT_NE(deepest.FullText().find("innermost"), std::string::npos);

    // One level more is the smallest depth that must be refused. The depth of 10000 must end in
    // the same error, which a reader that descended to the bottom before checking might not live
    // to report.
    for (std::size_t levels : {MimeNote::kMaxNesting + 1, std::size_t{10000}}) {
        SCOPED_TRACE(levels);
        MimeNote note(box.Mail(Nested(levels)), kHeaderNames);
        try {
            note.Read(false);
            ADD_FAILURE() << "no error";
        } catch (MimeNote::MimeNoteError error) {
            EXPECT_EQ(error.Message(), L"Could not read mime-headers or mime-parts: MIME nesting too deep.");
        }
        EXPECT_EQ(note.FullText(), "");
    }
}

// A note with a Body and the given items, as a sender-side tool might write them.
NOTEHANDLE ItemNote(MailBox &box, const std::string &body = "X: y\r\n\r\nbody") {
    NOTEHANDLE note = box.NewNote();
    // Written beside the Body so that the note is taken as MIME; the note in
    // NoteWithoutMimeContent has neither item and answers 0 to IsMime.
    SetItem(note, TextItem("$NoteHasNativeMIME", "1"));
    AppendItem(note, {"Body", TYPE_MIME_PART, body, 0});
    return note;
}

// A header field whose body length claims `claimedBody` bytes, however many follow.
std::string ForgedRfc822(const std::string &name, const std::string &delimiter, const std::string &body,
                         std::size_t claimedBody) {
    // Eight leading bytes come first, then the lengths of name, delimiter and body, two bytes
    // each, and the text from byte 14 on. "Subject", ": ", "abc" with a claim of 6 gives 26 bytes,
    // whose lengths promise 15 bytes of text where 12 follow.
    std::string value = {1, 0, 0, 0, 0, 0, 0, 0};
    // Each length is written low byte first, so a value must not exceed 0xFFFF; the third one is
    // the caller's claim and not body.size().
    for (std::size_t n : {name.size(), delimiter.size(), claimedBody}) {
        value += static_cast<char>(n & 0xFF);
        value += static_cast<char>(n >> 8);
    }
    return value + name + delimiter + body;
}

TEST_F(MimeNoteTest, EachItemTypeContributesInItsOwnForm) {
    NOTEHANDLE handle = ItemNote(box);
    // In this order; the items that share a name are added one after another, without the summary flag.
    for (const TypedItem &item :
         {TextItem("Subject", "Hi"), ListItem("To", {"a", "b", "c"}), TypedItem{"CC", TYPE_NUMBER, NumberValue(7), 0},
          TypedItem{"CC", TYPE_TEXT, "later", 0}, TypedItem{"CC", TYPE_TEXT, "third", 0}, TextItem("From", "x@y.z"),
          TypedItem{"Received", TYPE_RFC822_TEXT, Rfc822Value("", "Received", ": ", "hop one"), 0},
          TypedItem{"Received", TYPE_RFC822_TEXT, Rfc822Value("", "Received", ": ", "hop two"), 0},
          TypedItem{"Message-ID", TYPE_RFC822_TEXT, Rfc822Value("", "Message-ID", ": ", ""), 0},
          TextItem("X-MimeOLE", std::string(1500, 'L'))})
        AppendItem(handle, item);

    // "subject" is spelt unlike the item "Subject" on purpose: the item is still found, and the
    // header text shows the configured spelling. From is left out, yet GetFrom must answer it.
    const std::vector<std::string> names = {"subject", "To", "CC", "Received", "Message-ID", "X-MimeOLE", "Absent"};
    MimeNote note(handle, names);
    note.Read(false);
    // A text item gives name, value and a line break, its value cut from 1500 to 1023 characters.
    // A list gives its bare entries run together, and an RFC 822 item its own name, delimiter and
    // body without a line break. The number item under CC and the name Absent give nothing.
    EXPECT_EQ(note.FullText(), "subject: Hi\r\n"
                               "abc"
                               "CC: later\r\nCC: third\r\n"
                               "Received: hop oneReceived: hop two"
                               "Message-ID: "
                               "X-MimeOLE: " +
                                   std::string(1023, 'L') +
                                   "\r\n"
                                   "X: y\r\n\r\nbody");
    // The value drops the name but keeps the line break that the text form adds, unlike the list
    // value of To below.
    EXPECT_EQ(note.GetFrom(), "x@y.z\r\n");
    EXPECT_EQ(note.GetTo(), "abc");
}

TEST_F(MimeNoteTest, Rfc822ItemOverrunningItsValueIsRefused) {
    // The body has 3 bytes, so 6 is a small overrun and 0xFFFF the largest claim two bytes can
    // make.
    for (std::size_t claimed : {std::size_t{6}, std::size_t{0xFFFF}}) {
        SCOPED_TRACE(claimed);
        NOTEHANDLE handle = ItemNote(box);
        const std::string value = ForgedRfc822("Subject", ": ", "abc", claimed);
        NSFItemAppend(handle, 0, "Subject", 7, TYPE_RFC822_TEXT, value.data(), static_cast<DWORD>(value.size()));
        MimeNote note(handle, kHeaderNames);
        try {
            note.Read(false);
            ADD_FAILURE() << "no error";
        } catch (MimeNote::MimeNoteError error) {
            EXPECT_EQ(error.Message(), L"Could not read mime-headers or mime-parts: Invalid RFC822 item.");
        }
    }
    // Three bytes cannot even hold the fixed 14 bytes in front of the text, so the lengths
    // themselves must not be read.
    NOTEHANDLE shortValue = ItemNote(box);
    NSFItemAppend(shortValue, 0, "Subject", 7, TYPE_RFC822_TEXT, "\1\0\0", 3);
    MimeNote note(shortValue, kHeaderNames);
    EXPECT_THROW(note.Read(false), MimeNote::MimeNoteError);
}

TEST_F(MimeNoteTest, NoteWithoutMimeContent) {
    NOTEHANDLE handle = box.NewNote();
    SetItem(handle, TextItem("Subject", "plain note"));
    // The counts run on across calls and notes, so the tests compare a value taken before with one
    // taken after.
    const DWORD opensBefore = NSTANDIN_CallCount("MIMEOpenDirectory");
    {
        MimeNote note(handle, kHeaderNames);
        EXPECT_EQ(note.IsMime(), 0);
        try {
            note.Read(false);
            ADD_FAILURE() << "no error";
        } catch (MimeNote::MessageTypeNotMime error) {
            EXPECT_EQ(error.Message(), L"This is not a MIME-formatted message.");
        }
        // After the refused Read the getters answer empty strings and do not throw, although the
        // note has a Subject item.
        EXPECT_EQ(note.GetFrom(), "");
        EXPECT_EQ(note.FullText(), "");
    }
    EXPECT_EQ(NSTANDIN_CallCount("MIMEOpenDirectory"), opensBefore);
}

TEST_F(MimeNoteTest, CompletenessIsAskedOnlyWhenWanted) {
    // The boundary b is opened but never closed. Read(false) accepts this message, as the damaged
    // ones above, and only Read(true) refuses it.
    const std::string unclosed = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\npart\r\n";
    const char *questions[] = {"MIMEIsPartialMessage", "MIMEIsTruncated", "MIMEIsComplete"};
    DWORD before[3];
    for (int i = 0; i < 3; ++i)
        before[i] = NSTANDIN_CallCount(questions[i]);
    MimeNote unchecked(box.Mail(unclosed), kHeaderNames);
    unchecked.Read(false);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(NSTANDIN_CallCount(questions[i]), before[i]) << questions[i];

    MimeNote checked(box.Mail(unclosed), kHeaderNames);
    try {
        checked.Read(true);
        ADD_FAILURE() << "no error";
    } catch (MimeNote::MimeNoteError error) {
        EXPECT_EQ(error.Message(), L"This is an incomplete MIME-message.");
    }

    // Answers other than exactly 1 from the first two questions do not make a message incomplete.
    NSTANDIN_Inject("MIMEIsPartialMessage", nullptr, 2, 0, 1);
    NSTANDIN_Inject("MIMEIsTruncated", nullptr, 3, 0, 1);
    MimeNote complete(box.Mail(Eml("alternative.eml")), kHeaderNames);
    EXPECT_NO_THROW(complete.Read(true));
    NSTANDIN_Inject("MIMEIsTruncated", nullptr, 1, 0, 1);
    // The injected answer 1 of the second question settles the matter, so the third must not be
    // asked any more.
    const DWORD thirdBefore = NSTANDIN_CallCount("MIMEIsComplete");
    MimeNote truncated(box.Mail(Eml("alternative.eml")), kHeaderNames);
    EXPECT_THROW(truncated.Read(true), MimeNote::MimeNoteError);
    EXPECT_EQ(NSTANDIN_CallCount("MIMEIsComplete"), thirdBefore);
}

TEST_F(MimeNoteTest, RefusedCallsEndInTheTypedErrors) {
    // The two prefixes tell the phases apart: a refused directory or root entity gets this one,
    // everything later the one below. A refused name translation adds a further text between
    // prefix and status.
    const std::wstring open = L"Could not open MIME-directory/Could not get root-entity. Notehandle probably invalid: ";
    const std::wstring read = L"Could not read mime-headers or mime-parts: ";
    struct Case {
        test_support::Fault fault;
        std::wstring message;
    } cases[] = {
        {{"MIMEOpenDirectory"}, open + kDbIoText},
        {{"MIMEGetRootEntity"}, open + kDbIoText},
        {{"MIMEHeaderNameToItemName", "Subject"},
         read + L"Could not translate MIME headername to a Notes-item-name: " + kDbIoText},
        {{"NSFItemInfo", "From"}, read + kDbIoText},
        {{"MIMEGetEntityData", nullptr, 5}, read + kDbIoText},
        {{"MIMEGetFirstSubpart", nullptr, 2}, read + kDbIoText},
        {{"MIMEGetNextSibling", nullptr, 1}, read + kDbIoText},
    };
    test_support::RunFaultTable(cases, [&](const auto &c, const test_support::FaultSwitch &fault) {
        // The mail is stored before the fault is armed, so only the reading is hit. The message
        // needs subparts with siblings, or the last rows would never reach their calls and would
        // report "no error".
        NOTEHANDLE handle = box.Mail(Eml("nested.eml"));
        const DWORD freesBefore = NSTANDIN_CallCount("MIMEFreeDirectory");
        {
            MimeNote note(handle, kHeaderNames);
            // Armed only after the constructor has run. A refused MIMEOpenDirectory still surfaces
            // in Read, so it is Read that opens the directory.
            fault.Arm();
            try {
                note.Read(false);
                ADD_FAILURE() << "no error";
            } catch (MimeNote::MimeNoteError error) {
                EXPECT_EQ(error.Message(), c.message);
            }
            EXPECT_EQ(note.FullText(), "");
            // Cleared before the block ends, so that the destructor of the note frees the
            // directory without the fault in its way.
            fault.Clear();
        }
        // The directory is freed exactly once, by the destructor, whenever it was opened.
        const DWORD frees = std::string(c.fault.call) == "MIMEOpenDirectory" ? 0 : 1;
        EXPECT_EQ(NSTANDIN_CallCount("MIMEFreeDirectory") - freesBefore, frees);
    });
}

TEST_F(MimeNoteTest, WriteToFileKeepsTheHeadersAlreadyReadAndIsPrivate) {
    const std::string path = mailtest::Root() + "/last.eml";
    MimeNote fresh(box.Mail(Eml("plain.eml")), kHeaderNames);
    // Before any Read there is nothing to write, but the file is created all the same, which lets
    // its mode be checked.
    fresh.WriteToFile(path);
    EXPECT_EQ(mailtest::ReadFile(path), "");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits; what is left must be read and write for the owner and
    // nothing for group and others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    fresh.Read(false);
    fresh.WriteToFile(path);
    EXPECT_EQ(mailtest::ReadFile(path), fresh.FullText());

    // A translation refused at the fourth name: the first three headers stay in the header text.
    const std::vector<std::string> names = {"To", "CC", "From", "Subject"};
    MimeNote partial(box.Mail(Eml("mixed-attachment.eml")), names);
    // The filter limits the refusal to the translation of "Subject", so To, CC and From are
    // translated and read before it.
    NSTANDIN_Inject("MIMEHeaderNameToItemName", "Subject", ERR_SI_DB_IO, 0, 1);
    EXPECT_THROW(partial.Read(false), MimeNote::MimeNoteError);
    partial.WriteToFile(path);
    // The file held the longer text of plain.eml until now, so the exact match also shows that old
    // content is replaced. FullText stays empty after a failed Read, as the tests above expect,
    // while WriteToFile still gives the headers collected so far.
    EXPECT_EQ(mailtest::ReadFile(path), "To: ann@acme.test, dave@acme.test"
                                        "CC: erin@acme.test"
                                        "From: carol@partner.example");
    // The From header is already in the header text, but the sender value is not set when Read
    // fails at this point.
    EXPECT_EQ(partial.GetFrom(), "");

    // A file that cannot be created, here for want of its folder, does not raise an error in the
    // caller.
    EXPECT_NO_THROW(fresh.WriteToFile(mailtest::Root() + "/no/such/folder/x.eml"));
}

} // namespace
