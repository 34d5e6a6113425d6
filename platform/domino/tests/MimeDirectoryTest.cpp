/* MimeDirectoryTest.cpp - the MIME calls on mail notes stored in a real database.
 *
 * Messages of several shapes, walked through the API part by part, give back their bytes; the completeness
 * questions, the data kinds with their size queries, offsets and counts, header-name translation, references of
 * freed, foreign and forged directories, and injected answers behave as the callers rely on. */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domino/mime.h"
#include "domino/nsf.h"
#include "domino/os.h"
#include "domino/standin.h"

#include "tests/support/ScratchFolder.h"

namespace {

// Turns a status into text such as "status 5", so a helper that returns message bytes can report a
// failed call through the same string, and the comparison in the test then prints the number.
std::string Failed(STATUS status) {
    std::string text = "status ";
    text += std::to_string(status);
    return text;
}

// One database in a scratch folder, made once for the suite (the binary's installation serves the API).
class MimeDirectoryTest : public ::testing::Test {
protected:
    // The folder must exist before Db() is called, as the database path is derived from folder_.
    static void SetUpTestSuite() {
        folder_ = std::make_unique<test_support::ScratchFolder>("mimedir-");
        ASSERT_EQ(NSFDbCreate(Db().c_str(), 0, TRUE), NOERROR);
    }
    static void TearDownTestSuite() { folder_.reset(); }
    // Each test opens its own handle on the shared database, and TearDown closes it again.
    void SetUp() override { ASSERT_EQ(NSFDbOpen(Db().c_str(), &db_), NOERROR); }
    // Injections are cleared first, because one left over from a test could otherwise answer the
    // clean-up calls. Directories are then freed before the notes they were opened on, and the
    // database handle is closed last.
    void TearDown() override {
        NSTANDIN_ClearInjections();
        for (DHANDLE d : directories_)
            MIMEFreeDirectory(d);
        for (NOTEHANDLE n : notes_)
            NSFNoteClose(n);
        NSFDbClose(db_);
    }
    static std::string Db() { return folder_->File("mail.box"); }

    // Builds a note with one "Body" item holding the whole message. Passing false for flag leaves
    // out $NoteHasNativeMIME, without which the note does not count as MIME. The handle belongs to
    // notes_ and is closed in TearDown, so a test must not close it itself.
    NOTEHANDLE MailNote(const std::string &message, bool flag = true) {
        NOTEHANDLE note = NULLHANDLE;
        // Uses EXPECT because the fatal ASSERT macros work only in functions returning void; on
        // failure the helper goes on and still returns a handle.
        EXPECT_EQ(NSFNoteCreate(db_, &note), NOERROR);
        notes_.push_back(note);
        if (flag) {
            EXPECT_EQ(NSFItemSetText(note, "$NoteHasNativeMIME", "1", 1), NOERROR);
        }
        EXPECT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, message.data(), static_cast<DWORD>(message.size())),
                  NOERROR);
        return note;
    }
    // Records the directory for TearDown to free. A test that frees one itself has to take it out
    // of directories_, or it would be freed a second time.
    DHANDLE Open(NOTEHANDLE note) {
        DHANDLE directory = NULLHANDLE;
        EXPECT_EQ(MIMEOpenDirectory(note, &directory), NOERROR);
        directories_.push_back(directory);
        return directory;
    }
    // The entity refers into its directory and becomes invalid when that is freed, so it needs no
    // release of its own.
    static PMIMEENTITY Root(DHANDLE directory) {
        PMIMEENTITY root = nullptr;
        EXPECT_EQ(MIMEGetRootEntity(directory, &root), NOERROR);
        return root;
    }
    // Size query then fetch, as the message text reads one kind; "status N" when a call fails.
    static std::string Data(NOTEHANDLE note, PMIMEENTITY entity, DWORD kind) {
        DWORD length = 0;
        // A null handle pointer makes this a size query: only length is filled in and no memory is
        // handed out.
        STATUS status = MIMEGetEntityData(note, entity, kind, 0, MIME_DATA_ALL, nullptr, &length);
        // An absent kind is treated as empty rather than as a failure, so Walk can join delimiter,
        // headers and body without asking which of them exist.
        if (status != NOERROR && status != ERR_MIME_NODATA)
            return Failed(status);
        if (length == 0)
            return {};
        DHANDLE data = NULLHANDLE;
        DWORD delivered = 0;
        // Fetches exactly the size just reported. The earlier return for length 0 matters here,
        // since a fetch with nothing to deliver answers ERR_MIME_NODATA.
        status = MIMEGetEntityData(note, entity, kind, 0, length, &data, &delivered);
        if (status != NOERROR)
            return Failed(status);
        // Copies before unlocking and freeing; the memory object belongs to the caller after a
        // successful fetch.
        std::string bytes(static_cast<const char *>(OSLockObject(data)), delivered);
        OSUnlockObject(data);
        OSMemFree(data);
        return bytes;
    }
    // Rebuilds the text below an entity depth first: delimiter line, headers and body of each
    // part, then its own parts by recursion. For a multipart the body is its preamble. Epilogues
    // are not read, and the data of the starting entity itself is left to the caller.
    static std::string Walk(DHANDLE directory, NOTEHANDLE note, PMIMEENTITY entity) {
        PMIMEENTITY part = nullptr;
        EXPECT_EQ(MIMEGetFirstSubpart(directory, entity, &part), NOERROR);
        std::string text, last;
        while (part != nullptr && MIMEEntityIsValid(part)) {
            last = Data(note, part, MIME_DATA_DELIMITER);
            text += last + Data(note, part, MIME_DATA_HEADERS) + Data(note, part, MIME_DATA_BODY) +
                    Walk(directory, note, part);
            // The same variable is input and output. The loop ends when it becomes null, which
            // happens after the last sibling and also when the call fails.
            EXPECT_EQ(MIMEGetNextSibling(directory, part, &part), NOERROR);
        }
        // No data kind is read for the closing delimiter, so it is made from the last part's line
        // by putting two hyphens before the line end: "--b\r\n" becomes "--b--\r\n". For an entity
        // without parts last is empty and nothing is added.
        if (last.size() >= 2)
            text += last.substr(0, last.size() - 2) + "--" + last.substr(last.size() - 2);
        return text;
    }

    // Static because SetUpTestSuite makes it once and all tests of the suite use the same database
    // file.
    static inline std::unique_ptr<test_support::ScratchFolder> folder_;
    DBHANDLE db_ = NULLHANDLE;
    std::vector<NOTEHANDLE> notes_;
    // Kept in the order of opening, which a test relies on when it erases the first element after
    // freeing that directory.
    std::vector<DHANDLE> directories_;
};

// Two levels of multipart: the outer boundary "o" holds an alternative with boundary "i" and two
// leaves, then a base64 part. Expected values are cut out by searching for "preamble", "--o\r\n"
// and "epilogue", and others quote its bytes directly, so a change here affects several tests.
const std::string kNested =
    "From: a@b.c\r\nContent-Type: multipart/mixed; boundary=\"o\"\r\n\r\npreamble\r\n"
    "--o\r\nContent-Type: multipart/alternative; boundary=i\r\n\r\n"
    "--i\r\nContent-Type: text/plain\r\n\r\nplain\r\n--i\r\nContent-Type: text/html\r\n\r\n<b>x</b>\r\n--i--\r\n"
    "--o\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n"
    "--o--\r\nepilogue\r\n";

TEST_F(MimeDirectoryTest, WalkingTheDirectoryReproducesTheMessage) {
    // The message ends inside its only part. The part starts with an empty line, so it has no
    // header fields.
    const std::string unclosed = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nlast part\r\n";
    struct Case {
        const char *name;
        std::string message;
        std::string walked; // root header block + walk (or the root's body when it has no parts)
        // Expected answer of MIMEIsComplete. It is 0 for the message whose closing delimiter is
        // missing, yet 1 for the message/partial case, so being a fragment of a larger message is
        // answered by partial alone.
        DWORD complete;
        // Follows from the content type of the root, and is 1 only in the message/partial case.
        DWORD partial;
    } cases[] = {
        {"single part", "Subject: x\r\n\r\nhello\r\n", "Subject: x\r\n\r\nhello\r\n", 1, 0},
        {"nested, preamble and epilogue left out", kNested,
         kNested.substr(0, kNested.find("preamble")) +
             kNested.substr(kNested.find("--o\r\n"), kNested.find("epilogue") - kNested.find("--o\r\n")),
         1, 0},
        {"missing close delimiter", unclosed, unclosed + "--b--\r\n", 0, 0},
        {"message/partial", "Content-Type: message/partial; id=\"x\"; number=1\r\n\r\nfragment",
         "Content-Type: message/partial; id=\"x\"; number=1\r\n\r\nfragment", 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const NOTEHANDLE note = MailNote(c.message);
        EXPECT_EQ(NSFNoteHasMIME(note), TRUE);
        const DHANDLE directory = Open(note);
        const PMIMEENTITY root = Root(directory);
        PMIMEENTITY first = nullptr;
        ASSERT_EQ(MIMEGetFirstSubpart(directory, root, &first), NOERROR);
        // Walk reads only what lies below the root, so a message without parts needs the root's
        // body instead. For a multipart the root's body is not read, which is why the preamble is
        // missing from the expected text.
        const std::string rest = first == nullptr ? Data(note, root, MIME_DATA_BODY) : Walk(directory, note, root);
        EXPECT_EQ(Data(note, root, MIME_DATA_HEADERS) + rest, c.walked);
        EXPECT_EQ(MIMEIsComplete(root), c.complete);
        EXPECT_EQ(MIMEIsPartialMessage(root), c.partial);
        EXPECT_EQ(MIMEIsTruncated(root), 0u);
    }
}

TEST_F(MimeDirectoryTest, DataKindsOffsetsAndCounts) {
    const NOTEHANDLE note = MailNote(kNested);
    const DHANDLE directory = Open(note);
    const PMIMEENTITY root = Root(directory);
    // inner becomes the alternative part and leaf its first child, the text/plain part with the
    // 7-byte body "plain\r\n" that most of the queries below measure.
    PMIMEENTITY inner = nullptr, leaf = nullptr;
    ASSERT_EQ(MIMEGetFirstSubpart(directory, root, &inner), NOERROR);
    ASSERT_EQ(MIMEGetFirstSubpart(directory, inner, &leaf), NOERROR);

    // For a multipart the body kind gives only the text before the first delimiter, not the parts.
    EXPECT_EQ(Data(note, root, MIME_DATA_BODY), "preamble\r\n");
    EXPECT_EQ(Data(note, root, MIME_DATA_EPILOGUE), "epilogue\r\n");
    EXPECT_EQ(Data(note, leaf, MIME_DATA_DELIMITER), "--i\r\n");
    EXPECT_EQ(Data(note, leaf, MIME_DATA_BODY), "plain\r\n");

    // One call each, with the answer worked out from the 7 bytes of the leaf body: from offset 2
    // there are 5 left, and from offset 5 a request for 100 delivers 2. At the end the two forms
    // differ: a size query past it succeeds with 0, while a fetch at offset 7 answers
    // ERR_MIME_NODATA.
    struct Query {
        const char *name;
        PMIMEENTITY entity;
        DWORD kind, offset, count;
        // Chooses between a fetch and a size query by passing the address of a handle or null.
        bool fetch;
        STATUS status;
        DWORD length;
        std::string bytes;
    } queries[] = {
        {"root has no delimiter line", root, MIME_DATA_DELIMITER, 0, MIME_DATA_ALL, false, ERR_MIME_NODATA, 0, ""},
        {"a leaf has no epilogue", leaf, MIME_DATA_EPILOGUE, 0, MIME_DATA_ALL, false, ERR_MIME_NODATA, 0, ""},
        {"size from an offset", leaf, MIME_DATA_BODY, 2, MIME_DATA_ALL, false, NOERROR, 5, ""},
        {"size beyond the end", leaf, MIME_DATA_BODY, 99, MIME_DATA_ALL, false, NOERROR, 0, ""},
        {"fetch part from an offset", leaf, MIME_DATA_BODY, 1, 3, true, NOERROR, 3, "lai"},
        {"fetch more than there is", leaf, MIME_DATA_BODY, 5, 100, true, NOERROR, 2, "\r\n"},
        {"fetch nothing left", leaf, MIME_DATA_BODY, 7, 10, true, ERR_MIME_NODATA, 0, ""},
        {"unknown kind", leaf, 4, 0, MIME_DATA_ALL, false, ERR_SI_ARGUMENT, 0, ""},
    };
    for (const Query &q : queries) {
        SCOPED_TRACE(q.name);
        DHANDLE data = NULLHANDLE;
        // A value that no query expects, so the call has to write the length, also when it fails.
        DWORD length = 12345;
        EXPECT_EQ(MIMEGetEntityData(note, q.entity, q.kind, q.offset, q.count, q.fetch ? &data : nullptr, &length),
                  q.status);
        EXPECT_EQ(length, q.length);
        // Only a successful fetch hands out memory to be unlocked and freed. In the other cases
        // the handle must still be NULLHANDLE, which shows that a failed fetch leaves nothing for
        // the caller to release.
        if (q.fetch && q.status == NOERROR) {
            EXPECT_EQ(std::string(static_cast<const char *>(OSLockObject(data)), length), q.bytes);
            OSUnlockObject(data);
            EXPECT_EQ(OSMemFree(data), NOERROR);
        } else {
            EXPECT_EQ(data, NULLHANDLE);
        }
    }
}

TEST_F(MimeDirectoryTest, ReferencesOfFreedForeignAndForgedDirectories) {
    const NOTEHANDLE note = MailNote(kNested);
    // Holds the same message as the first note, so the refusals below come from whose entity it is
    // and not from a difference in structure.
    const NOTEHANDLE other = MailNote(kNested);
    const DHANDLE directory = Open(note);
    const DHANDLE second = Open(other);
    const PMIMEENTITY root = Root(directory);
    PMIMEENTITY part = nullptr;

    EXPECT_EQ(MIMEGetFirstSubpart(second, root, &part), ERR_SI_MIME_ENTITY); // entity of another directory
    DWORD length = 0;
    // The entity is checked against the note as well: root is valid, but it was made from the
    // other note.
    EXPECT_EQ(MIMEGetEntityData(other, root, MIME_DATA_BODY, 0, MIME_DATA_ALL, nullptr, &length), ERR_SI_MIME_ENTITY);
    EXPECT_EQ(MIMEEntityIsValid(nullptr), 0u);
    EXPECT_EQ(MIMEEntityIsValid(reinterpret_cast<PMIMEENTITY>(&length)), 0u); // never dereferenced
    EXPECT_EQ(MIMEEntityIsValid(root), 1u);

    ASSERT_EQ(MIMEFreeDirectory(directory), NOERROR);
    // directory was opened first and is therefore the first element. Removing it keeps TearDown
    // from freeing it again.
    directories_.erase(directories_.begin());
    EXPECT_EQ(MIMEEntityIsValid(root), 0u);
    EXPECT_EQ(MIMEGetNextSibling(directory, root, &part), ERR_SI_MIME_ENTITY);
    EXPECT_EQ(part, nullptr);
    EXPECT_EQ(MIMEGetEntityData(note, root, MIME_DATA_BODY, 0, MIME_DATA_ALL, nullptr, &length), ERR_SI_MIME_ENTITY);
    // This call returns an answer and not a status, so 0 may mean an incomplete message or an
    // entity that is no longer valid. MIMEEntityIsValid tells the two apart.
    EXPECT_EQ(MIMEIsComplete(root), 0u);
    EXPECT_EQ(MIMEFreeDirectory(directory), ERR_SI_INVALID_HANDLE);
    PMIMEENTITY again = nullptr;
    EXPECT_EQ(MIMEGetRootEntity(directory, &again), ERR_SI_INVALID_HANDLE);
}

TEST_F(MimeDirectoryTest, NotesWithoutMimeContent) {
    // Has a MIME body but lacks the flag item. The next note has the flag but no MIME body. Both
    // give FALSE, so NSFNoteHasMIME needs the two together.
    const NOTEHANDLE unflagged = MailNote("Subject: x\r\n\r\nbody", false);
    EXPECT_EQ(NSFNoteHasMIME(unflagged), FALSE);
    NOTEHANDLE empty = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db_, &empty), NOERROR);
    // Created without MailNote, so it has to be recorded by hand for TearDown to close it.
    notes_.push_back(empty);
    ASSERT_EQ(NSFItemSetText(empty, "$NoteHasNativeMIME", "1", 1), NOERROR);
    EXPECT_EQ(NSFNoteHasMIME(empty), FALSE);
    // Starts with a non-zero value to show that a failed open resets the output to NULLHANDLE,
    // which a caller can then test.
    DHANDLE directory = 77;
    EXPECT_EQ(MIMEOpenDirectory(empty, &directory), ERR_SI_NOT_MIME);
    EXPECT_EQ(directory, NULLHANDLE);
    EXPECT_EQ(MIMEOpenDirectory(0, &directory), ERR_SI_INVALID_HANDLE);
}

TEST_F(MimeDirectoryTest, DirectoryIsASnapshotAndTruncationIsRecorded) {
    const NOTEHANDLE note = MailNote("Subject: x\r\n\r\nfirst");
    // Set before the directory is opened, and read back afterwards through the root entity.
    ASSERT_EQ(NSFItemSetText(note, "$MIMETruncated", "1", 1), NOERROR);
    const DHANDLE directory = Open(note);
    // Replaces the body while the directory is open. The old directory must go on giving "first",
    // and only one opened after the change gives "second".
    ASSERT_EQ(NSFItemDelete(note, "Body", 4), NOERROR);
    const std::string replaced = "Subject: y\r\n\r\nsecond";
    // 20 is the length of replaced: 10 bytes of header, 4 for the two line ends and 6 for
    // "second". It has to be changed along with the text.
    ASSERT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, replaced.data(), 20), NOERROR);
    EXPECT_EQ(Data(note, Root(directory), MIME_DATA_BODY), "first");
    EXPECT_EQ(MIMEIsTruncated(Root(directory)), 1u);
    EXPECT_EQ(Data(note, Root(Open(note)), MIME_DATA_BODY), "second");
}

TEST_F(MimeDirectoryTest, HeaderNameTranslation) {
    struct Case {
        const char *header;
        // Size of the output buffer including the terminator, so 32 leaves 31 characters. A longer
        // name is cut to that and still answers NOERROR, as the second case shows with "Beyond"
        // ending at "Beyon".
        WORD size;
        STATUS status;
        std::string item;
    } cases[] = {
        {"Subject", 32, NOERROR, "Subject"},
        {"X-A-Very-Long-Header-Name-Beyond-31-Bytes", 32, NOERROR, "X-A-Very-Long-Header-Name-Beyon"},
        {"", 32, ERR_SI_MIME_HEADER, ""},
        {"Sub ject", 32, ERR_SI_MIME_HEADER, ""},
        {"To:", 32, ERR_SI_MIME_HEADER, ""},
        {"Caf\xC3\xA9", 32, ERR_SI_MIME_HEADER, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header);
        // Buffer and length start with wrong content, so a refused name must clear both: an empty
        // name, one with a space or a colon, or one with bytes outside ASCII.
        char item[32] = "junk";
        WORD length = 99, type = 0, flags = 0;
        EXPECT_EQ(MIMEHeaderNameToItemName(0, c.header, nullptr, item, c.size, &length, &type, &flags), c.status);
        EXPECT_EQ(std::string(item), c.item);
        EXPECT_EQ(length, c.item.size());
        // Type and flags are checked only for accepted names; nothing is claimed about them after
        // a refusal.
        if (c.status == NOERROR) {
            EXPECT_EQ(type, TYPE_RFC822_TEXT);
            EXPECT_EQ(flags, ITEM_SUMMARY);
        }
    }
}

TEST_F(MimeDirectoryTest, InjectedAnswers) {
    const NOTEHANDLE note = MailNote(kNested);
    const DHANDLE directory = Open(note);
    const PMIMEENTITY root = Root(directory);

    // The last two arguments are the number of calls to let through first and the number to
    // answer. With 0 and 1 the next call gives 2 and the one after it the real answer 1.
    NSTANDIN_Inject("MIMEIsComplete", nullptr, 2, 0, 1);
    EXPECT_EQ(MIMEIsComplete(root), 2u);
    EXPECT_EQ(MIMEIsComplete(root), 1u);
    NSTANDIN_Inject("NSFNoteHasMIME", nullptr, ERR_SI_DB_IO, 0, 1);
    EXPECT_EQ(NSFNoteHasMIME(note), FALSE);
    // The entity is valid, yet the answer is 0: here a non-zero injection acts as a failure and is
    // not passed on as the return value, unlike with MIMEIsComplete above.
    NSTANDIN_Inject("MIMEEntityIsValid", nullptr, 1, 0, 1);
    EXPECT_EQ(MIMEEntityIsValid(root), 0u);

    PMIMEENTITY part = nullptr;
    ASSERT_EQ(MIMEGetFirstSubpart(directory, root, &part), NOERROR);
    // part is both input and output of the next call. A failure must set it to null, which is what
    // ends the loop in Walk when a sibling cannot be read.
    NSTANDIN_Inject("MIMEGetNextSibling", nullptr, ERR_SI_DB_IO, 0, 0);
    EXPECT_EQ(MIMEGetNextSibling(directory, part, &part), ERR_SI_DB_IO);
    EXPECT_EQ(part, nullptr);
    // Limited to the database named "mail.box" and to the second call: the first size query passes
    // and the second fails, as when an error strikes between a size query and its fetch.
    NSTANDIN_Inject("MIMEGetEntityData", "mail.box", ERR_SI_DB_IO, 1, 1);
    DWORD length = 0;
    EXPECT_EQ(MIMEGetEntityData(note, root, MIME_DATA_BODY, 0, MIME_DATA_ALL, nullptr, &length), NOERROR);
    EXPECT_EQ(MIMEGetEntityData(note, root, MIME_DATA_BODY, 0, MIME_DATA_ALL, nullptr, &length), ERR_SI_DB_IO);
    NSTANDIN_Inject("MIMEOpenDirectory", "other.nsf", ERR_SI_DB_IO, 0, 0);
    // Open itself expects NOERROR, so the test would fail here if the injection were applied to
    // this database.
    Open(note); // the filter names another database
}

} // namespace
