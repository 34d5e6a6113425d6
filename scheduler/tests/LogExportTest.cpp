// Tests of the log export: how a log file name splits, the log documents an export leaves (items, attachment bytes,
// one document per file and server), which files go from disk (never one a writer holds open), a crafted file name
// that must not widen the search, and the failures that end a run with their texts.
#include "scheduler/LogExport.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domino/api.h"
#include "domino/standin.h"

#include "common/Logger.h"
#include "common/NsfDbConnection.h"
#include "common/NsfNote.h"

#include "AttachedFiles.h"
#include "tests/support/DominoTestData.h"
#include "tests/support/FaultTable.h"
#include "tests/support/ProfileNotes.h"

namespace {

using scheduler_test::AttachedFiles;
namespace fs = std::filesystem;

// These names sort by byte as router, task, smtp, because they first differ after "Ravelin-rv"
// ('r' before 's') and then at 'c' before 'm'. Tests that index the exported documents by position
// rely on that order, so a changed name can shift their indexes.
const char *const kTaskLog = "Ravelin-rvschd-20261216063200.log";
const char *const kSmtpLog = "Ravelin-rvsmtp-20261216063201.log";
const char *const kRouterLog = "Ravelin-rvrouter-20261216063202.log";

// A stored log document: its text items, their order, and the attached file.
struct LogDocument {
    // Compared with the id a test got from AddLogDocument, this tells an older document that
    // survived from a new one with the same items.
    NOTEID id = 0;
    // The $FILE item is left out here and read into attachmentName instead, so a comparison of the
    // whole map covers the text items alone. itemOrder still lists $FILE.
    std::map<std::string, std::string> items; // text items by name
    std::vector<std::string> itemOrder;
    std::string attachmentName;
    std::string attachment; // the attached file's bytes
};

// Which error class an export threw, and its message.
struct Outcome {
    // Holds the class name as Catch spells it, or "none" when the action returned normally, so one
    // comparison covers both the type and the text of a failure.
    std::string errorClass;
    std::wstring message;
    bool operator==(const Outcome &) const = default;
};

// GoogleTest finds this operator when an EXPECT_EQ on two outcomes fails. The wide message goes
// through PrintToString because a narrow stream has no inserter for std::wstring.
std::ostream &operator<<(std::ostream &out, const Outcome &outcome) {
    return out << outcome.errorClass << " " << ::testing::PrintToString(outcome.message);
}

// Turns the error an action throws into a value that EXPECT_EQ can compare. An exception of
// another type is not caught here and fails the running test by itself.
Outcome Catch(const std::function<void()> &action) {
    try {
        action();
    } catch (LogExport::LogExportError error) {
        return {"LogExportError", error.Message()};
    } catch (NsfNote::DominoApiError error) {
        return {"DominoApiError", error.Message()};
    } catch (NsfDbConnection::DbConnectionError error) {
        return {"DbConnectionError", error.Message()};
    }
    // Reached when nothing was thrown. The empty message keeps this outcome different from the
    // failures the tests expect.
    return {"none", L""};
}

class LogExportTest : public domino_test::DominoTest {
protected:
    // Starts from an empty database and an empty folder, whatever an earlier run left. The fault
    // table test also calls this directly before each of its rows, so it has to work repeatedly
    // within one test.
    void SetUp() override {
        domino_test::RemoveDatabase("RURizi.zor");
        domino_test::CreateDatabase("RURizi.zor");
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override {
        domino_test::DominoTest::TearDown();
        fs::remove_all(folder_);
    }

    std::string Write(const std::string &name, const std::string &bytes) {
        return domino_test::WriteFile(folder_ + "/" + name, bytes);
    }
    bool OnDisk(const std::string &name) const { return fs::exists(folder_ + "/" + name); }

    // Every log document of the configuration database, in note-id order.
    static std::vector<LogDocument> LogDocuments() {
        std::vector<LogDocument> result;
        for (NOTEID id : profile_test::DocumentsOfForm("RURizi.zor", "rvLog")) {
            const profile_test::StoredNote stored = profile_test::ReadDocument("RURizi.zor", id);
            LogDocument note;
            note.id = id;
            note.itemOrder = stored.order;
            for (const auto &[name, value] : stored.items) {
                // The file name begins at byte 14 of the item's value. A value shorter than that
                // would make substr throw instead of giving a wrong name.
                if (name == "$FILE") // kind, encoding, size, object id, name length, name
                    note.attachmentName = value.second.substr(14);
                else
                    note.items[name] = value.second;
            }
            const std::vector<std::string> files = AttachedFiles("RURizi.zor", id);
            // Takes the first attached file. An empty string stands both for no attachment and for
            // an attached file of zero bytes; attachmentName tells the two apart.
            note.attachment = files.empty() ? "" : files.front();
            result.push_back(note);
        }
        return result;
    }

    // Gives the file names in the order of LogDocuments, which shows the order the export stored
    // them in. A log document without a LogFile item makes at() throw and so fails the test.
    static std::vector<std::string> ExportedFiles() {
        std::vector<std::string> names;
        for (const LogDocument &note : LogDocuments())
            names.push_back(note.items.at("LogFile"));
        return names;
    }

    // A log document as an earlier export on some server left it.
    static NOTEID AddLogDocument(const std::string &fileName, const std::string &server) {
        // The document carries no attachment, and its LogApp and LogDate are "old", values an
        // export of the tests' file names would not write. The returned id lets a test check
        // whether this very document is still there.
        return domino_test::AddNote("RURizi.zor", {{"Form", "rvLog"},
                                                   {"Subject", fileName},
                                                   {"LogFile", fileName},
                                                   {"LogServer", server},
                                                   {"LogApp", "old"},
                                                   {"LogDate", "old"}});
    }

    // The folder is passed with a trailing slash, while folder_ itself has none because Write and
    // OnDisk add their own.
    void ExportAll(bool removeFiles) { LogExport::ExportAll(folder_ + "/", removeFiles); }

    const std::string folder_ = domino_test::DataDirectory() + "/Ravelin";
};

// Uses plain TEST without the fixture, since the split works on the text alone and needs neither a
// database nor a file.
TEST(SplitLogFileName, TagAndStampOfEveryNameShape) {
    struct Row {
        std::string path, fileName, application, timestamp;
    };
    // The rows agree with one reading: the application lies between the first two hyphens, the
    // timestamp runs from the second hyphen to the first dot of the name. Without a second hyphen
    // the timestamp starts at the beginning, so "abc-def.log" gives "def.log" and "abc-def". A
    // first dot that lies before the timestamp does not end it, so "a.b-c-d.log" gives "d.log".
    const std::vector<Row> rows = {
        {std::string("/data/Ravelin/") + kTaskLog, kTaskLog, "rvschd", "20261216063200"},
        {"C:\\Domino\\Data\\Ravelin\\Ravelin-rvsmtp-20261216063201.log", kSmtpLog, "rvsmtp", "20261216063201"},
        {"notes.log", "notes.log", "notes.log", "notes"},
        {"abc-def.log", "abc-def.log", "def.log", "abc-def"},
        {"a.b-c-d.log", "a.b-c-d.log", "c", "d.log"},
        {"a--b.log", "a--b.log", "", "b"},
        {"a-b-.log", "a-b-.log", "b", ""},
        {"abc-", "abc-", "", "abc-"},
        {"noext", "noext", "noext", "noext"},
        {"x-y-z", "x-y-z", "y", "z"},
        {"/data/Ravelin/", "", "", ""},
    };
    for (const Row &row : rows) {
        // The outputs start as "?" so that one the function leaves untouched is noticed, even in
        // rows that expect an empty text.
        std::string fileName = "?", application = "?", timestamp = "?";
        LogExport::SplitLogFileName(row.path, fileName, application, timestamp);
        EXPECT_EQ(fileName, row.fileName) << row.path;
        EXPECT_EQ(application, row.application) << row.path;
        EXPECT_EQ(timestamp, row.timestamp) << row.path;
    }
}

TEST_F(LogExportTest, EachLogBecomesOneDocumentWithItsBytesAndLeavesTheDisk) {
    // The explicit length carries the string past the embedded NUL. Without it the constructor
    // would stop there, after 23 bytes, and the test would no longer cover binary content.
    const std::string taskBytes = std::string("STARTING LOG\r\nline \xC3\xA9\r\n\0binary\xFF", 30);
    Write(kTaskLog, taskBytes);
    std::string smtpBytes = "smtp\r\n"; // longer than the stand-in reads at once, and not a whole number of reads
    // 7 and 251 share no factor, so the pattern repeats after 251 bytes. Blocks that were lost,
    // doubled or swapped during the copy would therefore change the bytes and not just the length.
    for (int i = 0; smtpBytes.size() < 200003; ++i)
        smtpBytes += static_cast<char>(i * 7 % 251);
    Write(kSmtpLog, smtpBytes);
    // An empty log must still become a document and leave the disk.
    Write(kRouterLog, "");
    Write("notes.txt", "not a log");
    fs::create_directories(folder_ +
                           "/old.log"); // a folder, even one named like a log, is neither exported nor entered
    domino_test::WriteFile(folder_ + "/old.log/Ravelin-rvschd-20250101000000.log", "inner");

    ExportAll(true);

    const std::vector<LogDocument> notes = LogDocuments();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(ExportedFiles(), (std::vector<std::string>{kRouterLog, kTaskLog, kSmtpLog})); // the listing's order
    // Index 1 is the task log, as the order check above has just established.
    const LogDocument &task = notes[1];
    EXPECT_EQ(task.itemOrder,
              (std::vector<std::string>{"Form", "Subject", "LogFile", "LogServer", "LogApp", "LogDate", "$FILE"}));
    EXPECT_EQ(task.items, (std::map<std::string, std::string>{{"Form", "rvLog"},
                                                              {"Subject", kTaskLog},
                                                              {"LogFile", kTaskLog},
                                                              {"LogServer", "Mail1/Acme"},
                                                              {"LogApp", "rvschd"},
                                                              {"LogDate", "20261216063200"}}));
    EXPECT_EQ(task.attachmentName, kTaskLog);
    EXPECT_EQ(task.attachment, taskBytes);
    EXPECT_EQ(notes[0].items.at("LogApp"), "rvrouter");
    EXPECT_EQ(notes[0].attachment, "");
    EXPECT_EQ(notes[2].attachment, smtpBytes);

    EXPECT_FALSE(OnDisk(kTaskLog));
    EXPECT_FALSE(OnDisk(kSmtpLog));
    EXPECT_FALSE(OnDisk(kRouterLog));
    EXPECT_TRUE(OnDisk("notes.txt"));
    EXPECT_TRUE(OnDisk("old.log/Ravelin-rvschd-20250101000000.log"));
}

TEST_F(LogExportTest, ALaterExportReplacesTheDocumentOfTheSameFileOnTheSameServerOnly) {
    // Added before the first export, so it has the lowest note id and stays at index 0 of the list
    // read below.
    const NOTEID otherServer = AddLogDocument(kTaskLog, "Mail2/Acme");
    Write(kTaskLog, "first\r\n");
    ExportAll(false); // debug level: the file stays and is exported again next time
    EXPECT_TRUE(OnDisk(kTaskLog));
    Write(kTaskLog, "first\r\nsecond\r\n");
    ExportAll(false);

    // Two exports of the same file leave one document for this server, with the bytes of the
    // second run. A third document here would mean that the first export was not replaced, or that
    // the other server's was taken for it.
    const std::vector<LogDocument> notes = LogDocuments();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].id, otherServer);
    EXPECT_EQ(notes[1].items.at("LogServer"), "Mail1/Acme");
    EXPECT_EQ(notes[1].attachment, "first\r\nsecond\r\n");

    // Of two older documents only the one the search reports last goes.
    const NOTEID first = AddLogDocument(kSmtpLog, "Mail1/Acme");
    const NOTEID second = AddLogDocument(kSmtpLog, "Mail1/Acme");
    Write(kSmtpLog, "smtp\r\n");
    // The task log is still on disk and is exported again in this run too, which is why the loop
    // below picks out the smtp documents by name.
    ExportAll(true);
    std::vector<NOTEID> smtpDocuments;
    for (const LogDocument &note : LogDocuments())
        if (note.items.at("LogFile") == kSmtpLog)
            smtpDocuments.push_back(note.id);
    // Two older documents plus one new make three, less the one replaced. The first survivor has
    // the id of the older document added first, and the second is the new export.
    ASSERT_EQ(smtpDocuments.size(), 2u);
    EXPECT_EQ(smtpDocuments[0], first);
    EXPECT_NE(smtpDocuments[1], second);
}

TEST_F(LogExportTest, AFileAWriterHoldsIsExportedButNeverDeleted) {
    // The prefix makes the held file sort after kTaskLog, so its document comes second in note-id
    // order. The writer stays open across two exports.
    Logger writer(std::filesystem::path(folder_).wstring(), L"Ravelin-rvsmtp-", L".log", L"Ravelin(rvsmtp)",
                  L"%d-%m-%Y %H:%M:%S", 2, false);
    ASSERT_TRUE(writer.Open());
    writer.LogNormal(L"held line");
    // The logger chooses the rest of the file name itself, so the test asks for it instead of
    // building it.
    const std::string held = fs::path(writer.GetFilePath()).filename().string();
    Write(kTaskLog, "closed\r\n");

    // The closed task log goes in the same run, which shows that the held file stays because of
    // its writer and not because removal was off.
    ExportAll(true);
    EXPECT_TRUE(OnDisk(held));
    EXPECT_FALSE(OnDisk(kTaskLog));
    writer.LogNormal(L"written after the export");

    ExportAll(true); // the held file is exported again: its document follows the file
    // The task log's document is still there from the first run, and the held file's document was
    // replaced, so the count remains 2 although three documents were stored.
    std::vector<LogDocument> notes = LogDocuments();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].items.at("LogFile"), held);
    EXPECT_NE(notes[1].attachment.find("written after the export"), std::string::npos);
    EXPECT_TRUE(OnDisk(held));

    // Once the writer has let go, the same call with the same argument deletes the file, and its
    // document is again replaced and not added.
    writer.Close();
    ExportAll(true);
    EXPECT_FALSE(OnDisk(held));
    EXPECT_EQ(LogDocuments().size(), 2u);
}

TEST_F(LogExportTest, ACraftedFileNameCannotWidenTheSearch) {
    // Has the same server as the exports below, so a search widened to that server would find it
    // and could remove it.
    const NOTEID other = AddLogDocument(kRouterLog, "Mail1/Acme");
    // Unquoted, this name would close the literal and select every log document of the server.
    const std::string crafted = "a-b-c\" | Form=\"rvLog\" | LogFile=\"z.log";
    Write(crafted, "crafted\r\n");
    // The first run stores the crafted file's document and the second must find exactly that one
    // by its name. A name that did not match itself would leave three documents.
    ExportAll(false);
    ExportAll(false);

    const std::vector<LogDocument> notes = LogDocuments();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].id, other);
    EXPECT_EQ(notes[1].items.at("LogFile"), crafted);
    // The timestamp runs from the second hyphen to the first dot, quotes and bars included, and is
    // stored as plain text.
    EXPECT_EQ(notes[1].items.at("LogDate"), "c\" | Form=\"rvLog\" | LogFile=\"z");
}

// Covers an existing folder without files first and then a folder that is gone. Neither may throw.
TEST_F(LogExportTest, EmptyOrMissingFolderExportsNothing) {
    ExportAll(true);
    fs::remove_all(folder_);
    ExportAll(true);
    EXPECT_TRUE(LogDocuments().empty());
}

TEST_F(LogExportTest, ABadlyNamedFileEndsTheRunAfterTheFilesBeforeIt) {
    // In byte order 'R' comes before 'a' and 'a' before 'z', so the good file is handled first,
    // the bad one ends the run, and the last is never reached.
    Write(kTaskLog, "task\r\n");
    Write("a--b.log", "x");
    Write("zz-last-1.log", "z");
    EXPECT_EQ(Catch([&] { ExportAll(true); }), (Outcome{"LogExportError", L"Application is missing from filename."}));
    EXPECT_EQ(ExportedFiles(), (std::vector<std::string>{kTaskLog}));
    EXPECT_FALSE(OnDisk(kTaskLog));
    EXPECT_TRUE(OnDisk("a--b.log"));
    EXPECT_TRUE(OnDisk("zz-last-1.log"));

    // The next bad name has an application, "b", but nothing between its second hyphen and the
    // dot, which leads to the other message.
    fs::remove(folder_ + "/a--b.log");
    Write("a-b-.log", "x");
    EXPECT_EQ(Catch([&] { ExportAll(true); }), (Outcome{"LogExportError", L"Timestamp is missing from filename."}));
    // The name has a valid application and timestamp, so the refusal can come from the absent file
    // alone. The call after it passes a path ending in a slash, whose file name is empty.
    EXPECT_EQ(Catch([&] { LogExport::ExportFile(folder_ + "/gone-x-1.log", "Mail1/Acme", true); }),
              (Outcome{"LogExportError", L"Logfile apparently does not exist."}));
    EXPECT_EQ(Catch([&] { LogExport::ExportFile(folder_ + "/", "Mail1/Acme", true); }),
              (Outcome{"LogExportError", L"Filename is too short."}));
}

TEST_F(LogExportTest, FailuresKeepTheOlderDocumentAndTheFile) {
    struct Row {
        test_support::Fault fault;
        Outcome expected;
    };
    const std::wstring io = L"Database could not be read or written";
    // Messages are compared whole, exactly as the export joins its own text and the API's. The two
    // NSFDbOpen rows differ in the injected fault by their third value alone and end in different
    // error classes, so failed opens at different points of a run are reported differently.
    const std::vector<Row> rows = {
        {{"OSGetEnvironmentString", "ServerName"}, {"LogExportError", L"Could not get servername."}},
        {{"NSFDbOpen", "RURizi"},
         {"LogExportError",
          L"Could not open/close database connectionCould not open the database: RURizi.zor: " + io + L"."}},
        {{"NSFFormulaCompile"}, {"LogExportError", L"Could not compile searchFormula: " + io}},
        {{"NSFSearch", "RURizi"}, {"LogExportError", L"Could not complete search" + io}},
        {{"NSFDbOpen", "RURizi", 1}, {"DbConnectionError", L"Could not open the database: RURizi.zor: " + io + L"."}},
        {{"NSFNoteCreate", "RURizi"}, {"LogExportError", L"Could not create new note: " + io}},
        {{"NSFItemSetText", "LogApp"}, {"DominoApiError", io}},
        {{"NSFNoteAttachFile"}, {"LogExportError", L"Could not attach file to note" + io}},
        {{"NSFNoteUpdate"}, {"LogExportError", L"Could not update newly created note: " + io}},
    };
    test_support::RunFaultTable(rows, [&](const auto &row, const test_support::FaultSwitch &fault) {
        SetUp();
        // The older document and the file are prepared before the fault is armed, since
        // AddLogDocument works on the same database and could be hit by it.
        const NOTEID older = AddLogDocument(kTaskLog, "Mail1/Acme");
        Write(kTaskLog, "task\r\n");
        fault.Arm();
        EXPECT_EQ(Catch([&] { ExportAll(true); }), row.expected);
        // Cleared before the documents are read back, or the check itself could run into the
        // fault.
        fault.Clear();
        const std::vector<LogDocument> notes = LogDocuments();
        // One document with the old id shows both halves: nothing new was left behind, and the
        // older document was not removed before the new one was stored.
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].id, older);
        EXPECT_TRUE(OnDisk(kTaskLog));
    });
}

TEST_F(LogExportTest, ARefusedCloseOfTheStoredNoteIsReportedAfterTheStore) {
    const NOTEID older = AddLogDocument(kTaskLog, "Mail1/Acme");
    Write(kTaskLog, "task\r\n");
    NSTANDIN_Inject("NSFNoteClose", nullptr, ERR_SI_DB_IO, 0, 1);
    EXPECT_EQ(
        Catch([&] { ExportAll(true); }),
        (Outcome{"LogExportError", L"Could not close newly created note: Database could not be read or written"}));
    // The injection must be gone before the documents are read and the next export runs.
    NSTANDIN_ClearInjections();
    // The new document is stored, the older one and the file wait for the next run, which replaces one of the two.
    EXPECT_EQ(LogDocuments().size(), 2u);
    EXPECT_TRUE(OnDisk(kTaskLog));
    // The search now finds two documents for this file and server. The run stores a third and
    // removes the one reported last, so two remain and the oldest is among them.
    ExportAll(true);
    EXPECT_EQ(LogDocuments().size(), 2u);
    EXPECT_EQ(LogDocuments()[0].id, older);
    EXPECT_FALSE(OnDisk(kTaskLog));
}

} // namespace
