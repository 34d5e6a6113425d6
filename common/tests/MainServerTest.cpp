// Tests of the main-server election: the first document of a fresh database, the earliest document among several
// (times, ties, missing items, letter case), two server processes with their own notes.ini sharing one database,
// and the failure messages with the documents they leave.
#include "common/MainServer.h"

#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "domino/api.h"
#include "domino/standin.h"

#include "common/DominoApiTools.h"
#include "common/ServerProfileDocument.h"
#include "common/TextEncoding.h"

#include "tests/support/FaultTable.h"
#include "tests/support/ProfileNotes.h"

namespace {

using namespace profile_test;

const long long kNow = 1800000000; // the stand-in clock during these tests

// Returns the message of a failed election, or a marker that equals no expected message, so an
// election that wrongly succeeds fails the comparison. Exceptions of other types pass through and
// fail the test.
std::wstring LoadError(MainServer &election) {
    try {
        election.Load();
    } catch (MainServer::MainServerError error) {
        return error.Message();
    }
    return L"<no error>";
}

std::size_t ElectionDocuments() {
    return DocumentsOfForm(kConfiguration, "MainServer").size();
}

class MainServerTest : public ProfileDatabaseTest {
protected:
    void SetUp() override {
        ProfileDatabaseTest::SetUp();
        NSTANDIN_SetClock(1, kNow);
    }
};

TEST_F(MainServerTest, FreshDatabaseReceivesTheFirstDocument) {
    // The name has a letter outside ASCII, so the test also covers its way into the document as
    // text and back out of it.
    const std::wstring own = L"M\u00E4il1/Acme";
    MainServer first(own);
    EXPECT_FALSE(first.IsMainServer()) << "not before the election";
    // Created right before the election, so that the balance covers Load alone.
    OpenDatabases balance;
    first.Load();
    EXPECT_EQ(balance.Balance(), 0);
    EXPECT_TRUE(first.IsMainServer());
    EXPECT_EQ(first.GetMainServerName(), own);

    const std::vector<NOTEID> ids = DocumentsOfForm(kConfiguration, "MainServer");
    ASSERT_EQ(ids.size(), 1u);
    const StoredNote document = ReadDocument(kConfiguration, ids[0]);
    // The items are expected in this order as well, not just by name.
    EXPECT_EQ(document.order, (std::vector<std::string>{"Subject", "Form", "rvmainserver", "created"}));
    EXPECT_EQ(document.TextOf("Subject"), "M\xC3\xA4il1/Acme");
    EXPECT_EQ(document.TextOf("rvmainserver"), "M\xC3\xA4il1/Acme");
    const TIMEDATE now = UnixTime(kNow);
    ASSERT_EQ(document.items.at("created").first, TYPE_TIME);
    // The item must hold the exact bytes of the time structure, which is possible because SetUp
    // fixed the clock.
    EXPECT_EQ(document.items.at("created").second, std::string(reinterpret_cast<const char *>(&now), sizeof now));

    // The next start reads the document back and agrees; no second document is written.
    MainServer again(own);
    again.Load();
    EXPECT_TRUE(again.IsMainServer());
    // A server that comes later finds the first document, takes its name as the result and adds
    // none of its own.
    const std::wstring other = L"Mail2/Acme";
    MainServer second(other);
    second.Load();
    EXPECT_EQ(second.GetMainServerName(), own);
    EXPECT_FALSE(second.IsMainServer());
    EXPECT_EQ(ElectionDocuments(), 1u);
}

// The earliest created time wins, and on equal times the document stored first. A document without
// a time loses to one that has it. A missing or empty name does not disqualify a document: it wins
// with an empty name, and then no server is the main one.
TEST_F(MainServerTest, EarliestDocumentNamesTheMainServer) {
    struct Document {
        const char *name;  // null: no rvmainserver item
        long long created; // 0: no created item
    };
    const struct {
        const char *trace;
        std::vector<Document> documents;
        const wchar_t *winner;
    } rows[] = {
        {"earlier second", {{"Mail2/Acme", kNow - 50}, {"Mail1/Acme", kNow - 100}}, L"Mail1/Acme"},
        {"earlier first", {{"Mail1/Acme", kNow - 100}, {"Mail2/Acme", kNow - 50}}, L"Mail1/Acme"},
        {"equal times", {{"Mail2/Acme", kNow - 100}, {"Mail1/Acme", kNow - 100}}, L"Mail2/Acme"},
        {"missing time loses", {{"Mail1/Acme", 0}, {"Mail2/Acme", kNow - 1}}, L"Mail2/Acme"},
        {"no times", {{"Mail2/Acme", 0}, {"Mail1/Acme", 0}}, L"Mail2/Acme"},
        {"empty name", {{"", kNow - 100}, {"Mail1/Acme", kNow - 50}}, L""},
        {"missing name", {{nullptr, kNow - 100}, {"Mail1/Acme", kNow - 50}}, L""},
        {"letter case", {{"MAIL1/acme", kNow - 100}}, L"MAIL1/acme"},
    };
    // The row "letter case" elects "MAIL1/acme", which differs from this name only in case, and
    // the server is then not the main server: the comparison is exact.
    const std::wstring own = L"Mail1/Acme";
    for (const auto &row : rows) {
        SCOPED_TRACE(row.trace);
        // Each row starts from a new database, as documents of an earlier row would take part in
        // the election.
        domino_test::CreateDatabase(kConfiguration);
        for (const Document &document : row.documents) {
            // Items are left out rather than stored empty where the row asks for it, so "missing
            // name" and "empty name" are separate cases.
            std::vector<TypedItem> items = {TextItem("Form", "MainServer")};
            if (document.name != nullptr)
                items.push_back(TextItem("rvmainserver", document.name));
            if (document.created != 0)
                items.push_back(TimeItem("created", UnixTime(document.created)));
            StoreDocument(kConfiguration, items);
        }
        MainServer election(own);
        election.Load();
        EXPECT_EQ(election.GetMainServerName(), row.winner);
        EXPECT_EQ(election.IsMainServer(), own == row.winner);
        EXPECT_EQ(election.GetCandidates().size(), row.documents.size());
        EXPECT_EQ(ElectionDocuments(), row.documents.size()) << "existing documents are only read";
    }
}

TEST_F(MainServerTest, FailuresReportTheStepAndWriteNothingHalfDone) {
    const std::wstring status = DominoApiTools::GetStatusText(ERR_SI_DB_IO);
    // The messages are compared whole, so a change of wording or punctuation in the election has
    // to be made here too. Where a fault has a second string, it names the item whose write fails;
    // the other items of the new document are then set normally.
    const struct {
        test_support::Fault fault;
        bool existing; // a document is stored before the election
        std::wstring message;
    } rows[] = {
        {{"NSFDbOpen"}, false, L"Could not open the database: RURizi.zor: " + status + L"."},
        {{"NSFSearch"}, false, L"Search failed" + status},
        {{"NSFNoteCreate"}, false, L"Could not create Main server note: " + status},
        {{"NSFItemSetText", "rvmainserver"}, false, L"Could not create Main server note: " + status},
        {{"NSFItemSetTime", "created"}, false, L"Could not create Main server note: " + status},
        {{"NSFNoteUpdate"}, false, L"Could not create Main server note: Coule not update note" + status},
        {{"NSFNoteOpen"}, true, L"Could not read field rvmainserver: Could not open note: " + status},
    };
    const std::wstring own = L"Mail1/Acme";
    test_support::RunFaultTable(rows, [&](const auto &row, const test_support::FaultSwitch &fault) {
        domino_test::CreateDatabase(kConfiguration);
        // Opening a note is reached only when the search finds one, so that row needs a document
        // beforehand.
        if (row.existing)
            StoreDocument(kConfiguration, {TextItem("Form", "MainServer"), TextItem("rvmainserver", "Mail1/Acme")});
        // The fault is switched on after the database is prepared and off before the documents are
        // counted, so that it strikes the election alone.
        fault.Arm();
        MainServer election(own);
        EXPECT_EQ(LoadError(election), row.message);
        fault.Clear();
        EXPECT_FALSE(election.IsMainServer());
        // A new document is stored by the update at the end. A failure at "created", when the name
        // is already set, therefore leaves no document behind.
        EXPECT_EQ(ElectionDocuments(), row.existing ? 1u : 0u);
    });

    // A created item of another type is an error, unlike a missing one, which only makes the
    // document lose.
    domino_test::CreateDatabase(kConfiguration);
    StoreDocument(kConfiguration, {TextItem("Form", "MainServer"), TextItem("rvmainserver", "Mail1/Acme"),
                                   TextItem("created", "yesterday")});
    MainServer election(own);
    EXPECT_EQ(LoadError(election), L"Could not read field rvmainserver: Item \"created\" is not type Time.");
    EXPECT_FALSE(election.IsMainServer());
}

// One server process: its own notes.ini (same data directory, its own ServerName), its server name from the server
// profile as the scheduler takes it, then the election. Reports "own|elected|isMain" through the pipe.
pid_t StartServer(const std::string &serverName, int pipeOut) {
    // The length and the first five characters tell the files apart: "Mail1/Acme" gives
    // "notes-10Mail1.ini". The cut also keeps the slash out of the file name. Servers running
    // together need names that differ in one of the two.
    const std::string ini =
        domino_test::RootDirectory() + "/notes-" + std::to_string(serverName.size()) + serverName.substr(0, 5) + ".ini";
    domino_test::WriteFile(ini,
                           "[Notes]\nDirectory=" + domino_test::DataDirectory() + "\nServerName=" + serverName + "\n");
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    std::string report = "error";
    // The child inherits the parent's API session through the fork. It is ended before the
    // variable points to the other notes.ini, so that the server name is read from the child's own
    // file.
    NotesTerm();
    ::setenv("NSTANDIN_NOTESINI", ini.c_str(), 1);
    try {
        ServerProfileDocument profile;
        profile.Load();
        const std::wstring own = profile.ServerName();
        MainServer election(own);
        election.Load();
        // For example "Mail2/Acme|Mail1/Acme|0" from a server that elected the other one.
        report = WideToNarrow(own) + "|" + WideToNarrow(election.GetMainServerName()) + "|" +
                 (election.IsMainServer() ? "1" : "0");
    } catch (const std::exception &) {
        report = "error";
    }
    // The report is written in one piece, and a short write turns into exit code 1. The child then
    // leaves by _exit, without the parent's teardown.
    const ssize_t written = ::write(pipeOut, report.data(), report.size());
    ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
}

// Starts all the servers before reading from the first, so that they run side by side. The reports
// come back in the order of the names, whichever server finishes first.
std::vector<std::string> RunServers(const std::vector<std::string> &serverNames) {
    std::vector<std::pair<pid_t, int>> running;
    for (const std::string &name : serverNames) {
        int fds[2];
        if (::pipe(fds) != 0)
            return {};
        // The parent's copy of the write end is closed right after the start. Otherwise the read
        // below would wait forever for the end of the data, and servers started later would
        // inherit that end as well.
        running.emplace_back(StartServer(name, fds[1]), fds[0]);
        ::close(fds[1]);
    }
    std::vector<std::string> reports;
    for (auto [pid, fd] : running) {
        std::string report;
        char buffer[256];
        // Reads until the child has closed its end by exiting; only then is it waited for, so it
        // cannot block on a full pipe.
        for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
            report.append(buffer, static_cast<std::size_t>(got));
        ::close(fd);
        int status = 0;
        ::waitpid(pid, &status, 0);
        reports.push_back(report);
    }
    return reports;
}

TEST_F(MainServerTest, TwoServerProcessesAgreeOnOneMainServer) {
    NSTANDIN_SetClock(0, 0);
    // The first server to start on the fresh database writes the first document.
    EXPECT_EQ(RunServers({"Mail1/Acme"}), (std::vector<std::string>{"Mail1/Acme|Mail1/Acme|1"}));
    // Both servers started together elect the same one; only that one is the main server.
    EXPECT_EQ(RunServers({"Mail2/Acme", "Mail1/Acme"}),
              (std::vector<std::string>{"Mail2/Acme|Mail1/Acme|0", "Mail1/Acme|Mail1/Acme|1"}));
    // The document of the first round decided the second one too, so neither server added another.
    EXPECT_EQ(ElectionDocuments(), 1u);
}

} // namespace
