// The user import as the add-in task drives it: a read step, then batches until the work list is empty, with the
// user profile documents it leaves, its reports and its failures.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <tuple>

#include <gtest/gtest.h>

#include "domino/api.h"
#include "domino/standin.h"

#include "common/FormulaSearch.h"
#include "common/NoteHandle.h"
#include "common/NsfDbConnection.h"
#include "common/NsfNote.h"
#include "common/ProductEnvironment.h"

#include "import/NabImport.h"
#include "import/tests/ImportFixture.h"

namespace import_test {
namespace {

constexpr STATUS kRefused = ERR_SI_DB_IO;
const std::vector<std::string> kImportItems = {"FilterSetting", "FULLNAME", "Form",     "Type",   "REPLICAID",
                                               "NAME",          "Server",   "FilePath", "Subject"};

std::string ReplicaId(unsigned high, unsigned low) {
    char text[17] = {};
    std::snprintf(text, sizeof text, "%08X%08X", high, low);
    return text;
}

std::string PersonJson(const std::string &fullNames, const std::string &mailFile) {
    return R"({"class": "document", "items": {"Form": "Person", "Type": "Person", "FullName": )" + fullNames +
           R"(, "MailServer": "Mail1/Acme", "MailFile": ")" + mailFile + "\"}}";
}

// The user profile documents by their REPLICAID.
std::map<std::string, StoredNote> DocumentsByReplicaId() {
    std::map<std::string, StoredNote> documents;
    for (NOTEID id : UserProfileDocuments()) {
        StoredNote note = ReadDocument(id);
        documents[note.TextOf("REPLICAID")] = note;
    }
    return documents;
}

// What one import cycle left: every step's counters and messages.
struct Cycle {
    std::vector<std::int32_t> processed;
    std::int32_t created = 0;
    std::int32_t updated = 0;
    std::int32_t failed = 0;
    std::vector<std::wstring> failures;     // result messages and the read step's entry messages
    std::vector<std::wstring> descriptions; // the verbose entry descriptions
    bool everyRunAnsweredItsMessages = true;
};

// Runs the read step, then batches until the work list is empty; beforeBatches runs between the two.
Cycle RunCycle(NAB::NabImport &job, const std::function<void()> &beforeBatches = {}) {
    Cycle cycle;
    const bool readClean = job.Run();
    cycle.everyRunAnsweredItsMessages = readClean == job.GetEntryMessages().empty();
    cycle.failures = job.GetEntryMessages();
    if (beforeBatches)
        beforeBatches();
    for (int step = 0; !job.IsDone() && step < 100; ++step) {
        const bool clean = job.Run();
        const ImportResult &result = job.GetResult();
        cycle.everyRunAnsweredItsMessages = cycle.everyRunAnsweredItsMessages && clean == result.messages.empty();
        cycle.processed.push_back(result.processed);
        cycle.created += result.created;
        cycle.updated += result.updated;
        cycle.failed += result.failed;
        cycle.failures.insert(cycle.failures.end(), result.messages.begin(), result.messages.end());
        const auto &descriptions = job.GetEntryMessages();
        cycle.descriptions.insert(cycle.descriptions.end(), descriptions.begin(), descriptions.end());
    }
    return cycle;
}

// Sets items on a stored user profile document, as an administrator or the synchronisation would.
void ChangeDocument(NOTEID id, const std::function<void(NsfNote &)> &change) {
    NsfDbConnection database(kConfiguration);
    NoteHandle note(database, id);
    NsfNote items(note);
    change(items);
    note.Update();
    note.Close();
    database.Close();
}

class ImportJobTest : public ImportTest {};

TEST_F(ImportJobTest, BatchesOfFiftyLeaveOneDocumentPerMailFileAndTheNextImportUpdatesThem) {
    std::string json;
    for (unsigned index = 0; index < 100; ++index) {
        const std::string name = "User " + std::to_string(index);
        json += (json.empty() ? "" : ",") +
                PersonJson("[\"CN=" + name + "/O=Acme\", \"" + name + "\"]", "mail/user" + std::to_string(index));
        CreateMailFileQuickly("mail/user" + std::to_string(index) + ".nsf", "Mail of " + name, ReplicaId(0xA00, index));
    }
    for (unsigned index = 0; index < 20; ++index) {
        const std::string file = "mail/shared" + std::to_string(index) + ".nsf";
        json += R"(,{"class": "document", "items": {"Form": "Database", "Type": "Database", "FullName": ["not read"],)"
                R"( "MailServer": "Mail1/Acme", "MailFile": ")" +
                file + "\"}}";
        CreateMailFileQuickly(file, "Shared " + std::to_string(index), ReplicaId(0xB00, index));
    }
    ImportNotes("names.nsf", "{\"notes\": [" + json + "]}");

    NAB::NabImport job(50, L"Mail1/Acme", false, true);
    EXPECT_TRUE(job.IsDone());
    Cycle first = RunCycle(job);
    EXPECT_EQ(first.processed, (std::vector<std::int32_t>{50, 50, 20}));
    EXPECT_EQ(first.created, 120);
    EXPECT_EQ(first.updated, 0);
    EXPECT_EQ(first.failures, std::vector<std::wstring>{});
    EXPECT_EQ(first.descriptions.size(), 120u);
    EXPECT_TRUE(first.everyRunAnsweredItsMessages);
    EXPECT_TRUE(job.IsDone());

    std::map<std::string, StoredNote> documents = DocumentsByReplicaId();
    ASSERT_EQ(documents.size(), 120u);
    const StoredNote &person = documents[ReplicaId(0xA00, 7)];
    EXPECT_EQ(person.order, kImportItems);
    const std::vector<std::pair<std::string, std::string>> personItems = {
        {"FilterSetting", "1"},   {"FULLNAME", "CN=User 7/O=AcmeUser 7"}, {"Form", "rvProfile"},
        {"Type", "Person"},       {"REPLICAID", "00000A0000000007"},      {"NAME", "Mail of User 7"},
        {"Server", "Mail1/Acme"}, {"FilePath", "mail/user7.nsf"},         {"Subject", "Mail of User 7"}};
    for (const auto &[name, value] : personItems)
        EXPECT_EQ(person.TextOf(name), value) << name;
    const StoredNote &database = documents[ReplicaId(0xB00, 3)];
    EXPECT_EQ(database.order, kImportItems);
    EXPECT_EQ(database.TextOf("Type"), "Database");
    EXPECT_EQ(database.TextOf("FULLNAME"), "") << "present and empty";
    EXPECT_EQ(database.TextOf("FilePath"), "mail/shared3.nsf");

    // An administrator's settings and the synchronised counters survive the next import; the identity is renewed.
    const NOTEID personId = UserProfileDocuments()[7];
    ASSERT_EQ(ReadDocument(personId).TextOf("REPLICAID"), ReplicaId(0xA00, 7));
    ChangeDocument(personId, [](NsfNote &note) {
        note.SetTextItem("FilterSetting", "0");
        note.SetTextItem("VirusScan", "1");
        note.AppendTextListEntry("blacklist_email", "spam@example.org", true);
        note.SetNumberItem("stat_incoming", 12);
        note.SetTextItem("NAME", "stale");
    });
    DBHANDLE mail = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("mail/user7.nsf", &mail), NOERROR);
    char info[NSF_INFO_SIZE] = "";
    NSFDbInfoModify(info, INFOPARSE_TITLE, "Renamed mailbox");
    ASSERT_EQ(NSFDbInfoSet(mail, info), NOERROR);
    NSFDbClose(mail);

    Cycle second = RunCycle(job);
    EXPECT_EQ(second.processed, (std::vector<std::int32_t>{50, 50, 20}));
    EXPECT_EQ(second.created, 0);
    EXPECT_EQ(second.updated, 120);
    EXPECT_EQ(UserProfileDocuments().size(), 120u);
    const StoredNote updated = ReadDocument(personId);
    EXPECT_EQ(updated.TextOf("NAME"), "Renamed mailbox");
    EXPECT_EQ(updated.TextOf("Subject"), "Renamed mailbox");
    EXPECT_EQ(updated.TextOf("FilterSetting"), "0");
    EXPECT_EQ(updated.TextOf("VirusScan"), "1");
    EXPECT_EQ(NumberOf(updated, "stat_incoming"), 12);
    ASSERT_TRUE(updated.Has("blacklist_email"));
    EXPECT_EQ(updated.items.at("blacklist_email").first, TYPE_TEXT_LIST);
}

TEST_F(ImportJobTest, NamesTitlesAndPathsOutsideAsciiAndAnUpperCaseSuffixSurvive) {
    AddPerson("names.nsf", {"CN=Jürgen Weiß/O=Acme", "Jürgen"}, "mail/jürgen+news");
    CreateMailFile("mail/jürgen+news.nsf", "Posteingang Jürgen Weiß", "00000001000000E1");
    AddPerson("names.nsf", {"John Doe"}, "mail/JDOE.NSF");
    CreateMailFile("mail/jdoe.nsf", "John's mail", "00000001000000E2");

    NAB::NabImport job(50, L"Mail1/Acme", false, false);
    const Cycle cycle = RunCycle(job);
    EXPECT_EQ(cycle.failures, std::vector<std::wstring>{});
    EXPECT_EQ(cycle.created, 2);
    EXPECT_EQ(cycle.descriptions, std::vector<std::wstring>{}) << "not verbose";
    std::map<std::string, StoredNote> documents = DocumentsByReplicaId();
    const StoredNote &juergen = documents["00000001000000E1"];
    EXPECT_EQ(juergen.TextOf("FULLNAME"), "CN=J\xc3\xbcrgen Wei\xc3\x9f/O=AcmeJ\xc3\xbcrgen");
    EXPECT_EQ(juergen.TextOf("NAME"), "Posteingang J\xc3\xbcrgen Wei\xc3\x9f");
    EXPECT_EQ(juergen.TextOf("FilePath"), "mail/j\xc3\xbcrgen+news.nsf");
    // The suffix test ignores case, so the path is used as it is and the file is found.
    const StoredNote &john = documents["00000001000000E2"];
    EXPECT_EQ(john.TextOf("FilePath"), "mail/JDOE.NSF");
    EXPECT_EQ(john.TextOf("NAME"), "John's mail");
}

TEST_F(ImportJobTest, TwoEntriesOfOneMailFileShareItsDocument) {
    CreateMailFileQuickly("mail/shared.nsf", "Shared", "00000001000000C1");
    ImportNotes("names.nsf", R"({"notes": [)" + PersonJson("[\"Ann Lee\"]", "mail/shared") +
                                 R"(,{"class": "document", "items": {"Type": "Database", "MailServer": "Mail1/Acme",)"
                                 R"( "MailFile": "mail/SHARED.NSF"}}]})");
    NAB::NabImport job(50, L"Mail1/Acme", false, false);
    const Cycle cycle = RunCycle(job);
    EXPECT_EQ(cycle.created, 1);
    EXPECT_EQ(cycle.updated, 1);
    const std::vector<NOTEID> documents = UserProfileDocuments();
    ASSERT_EQ(documents.size(), 1u);
    // The second entry found the document the first one created, and its identity items are the last written.
    const StoredNote shared = ReadDocument(documents[0]);
    EXPECT_EQ(shared.TextOf("Type"), "Database");
    EXPECT_EQ(shared.TextOf("FULLNAME"), "");
    EXPECT_EQ(shared.TextOf("FilePath"), "mail/SHARED.NSF");
}

TEST_F(ImportJobTest, AddressBooksOnTwoServersAndTheReportsOfEachStep) {
    MapSecondServer();
    SetIni("Names", "names, Mail2/Acme!!adreßbuch+2");
    Nsfctl({"create", MappedDataDirectory() + "/adreßbuch+2.nsf"});
    AddPerson("names.nsf", {"Ann Lee"}, "mail/alee");
    CreateMailFile("mail/alee.nsf", "Ann", "000000010000002A");
    AddPerson(MappedDataDirectory() + "/adreßbuch+2.nsf", {"Bob Stone"}, "mail/bstone", "CN=Mail2/O=Acme");
    CreateMailFile("mail/bstone.nsf", "Bob", "000000020000002B", MappedDataDirectory());

    NAB::NabImport job(50, L"Mail1/Acme", ReadUseNamesOnly(), true);
    const std::wstring books = L"\n\t\t"
                               L"\n\t\tADDRESSBOKS:"
                               L"\n\t\tSearched using server: Mail1/Acme"
                               L"\n\t\tComplete path (names.nsf), Port (), Server (), File (names.nsf)"
                               L"\n\t\tComplete path (Mail2/Acme!!adreßbuch+2.nsf), Port (), Server (Mail2/Acme), "
                               L"File (adreßbuch+2.nsf)"
                               L"\n\t\tMESSAGES";
    EXPECT_TRUE(job.Run());
    EXPECT_EQ(job.GetReport(2), books + L"\n"
                                        L"\n\t\tIMPORT RESULT:0"
                                        L"\n\t\tProcessed.: 0"
                                        L"\n\t\tFailed....: 0"
                                        L"\n\t\tUpdated...: 0"
                                        L"\n\t\tCreated...: 0"
                                        L"\n\t\tMESSAGES:");
    EXPECT_TRUE(job.Run());
    EXPECT_EQ(job.GetReport(2), books + L"\n\t\tDIRECTORY ENTRY:"
                                        L"\n\t\tType............: Person"
                                        L"\n\t\tReplicaId.......: 000000010000002A"
                                        L"\n\t\tServer name.....: Mail1/Acme"
                                        L"\n\t\tFilepath........: mail/alee.nsf"
                                        L"\n\t\tName............: Ann"
                                        L"\n\t\tFull name.......: Ann Lee"
                                        L"\n\t\tStatus..........: "
                                        L"\n\t\tReady for import: Yes"
                                        L"\n\t\tDIRECTORY ENTRY:"
                                        L"\n\t\tType............: Person"
                                        L"\n\t\tReplicaId.......: 000000020000002B"
                                        L"\n\t\tServer name.....: CN=Mail2/O=Acme"
                                        L"\n\t\tFilepath........: mail/bstone.nsf"
                                        L"\n\t\tName............: Bob"
                                        L"\n\t\tFull name.......: Bob Stone"
                                        L"\n\t\tStatus..........: "
                                        L"\n\t\tReady for import: Yes"
                                        L"\n"
                                        L"\n\t\tIMPORT RESULT:2"
                                        L"\n\t\tProcessed.: 2"
                                        L"\n\t\tFailed....: 0"
                                        L"\n\t\tUpdated...: 0"
                                        L"\n\t\tCreated...: 2"
                                        L"\n\t\tMESSAGES:");
    EXPECT_TRUE(job.IsDone());
    EXPECT_EQ(DocumentsByReplicaId()["000000020000002B"].TextOf("Server"), "CN=Mail2/O=Acme");

    // With rvl_use_names_nsf=1 the import reads names.nsf alone and never asks the directory service.
    SetIni("rvl_use_names_nsf", "1");
    NAB::NabImport namesOnly(50, L"Mail1/Acme", ReadUseNamesOnly(), false);
    const DWORD calls = NSTANDIN_CallCount("NAMEGetAddressBooks");
    EXPECT_TRUE(namesOnly.Run());
    EXPECT_EQ(NSTANDIN_CallCount("NAMEGetAddressBooks"), calls);
    EXPECT_EQ(namesOnly.GetEntries().size(), 1u);
    EXPECT_EQ(namesOnly.GetAddressBooks().GetReport(0),
              L"\nADDRESSBOKS:\nComplete path (names.nsf), Port (), Server (), File (names.nsf)"
              L"\nMESSAGES\nSpecial setting - use names.nsf exclusively.");
    // A failed entry leaves the step's report with its message one tab deeper; Run answers false.
    ASSERT_TRUE(std::filesystem::remove(domino_test::DataDirectory() + "/mail/alee.nsf"));
    EXPECT_FALSE(namesOnly.Run());
    const std::wstring report = namesOnly.GetReport(0);
    EXPECT_EQ(report.substr(report.find(L"\n\nIMPORT RESULT:")),
              L"\n\nIMPORT RESULT:1\nProcessed.: 1\nFailed....: 1\nUpdated...: 0\nCreated...: 0\nMESSAGES:"
              L"\n\tNSFDbOpenExtended failed (Path: Mail1/Acme!!mail/alee.nsf): " +
                  StatusText(ERR_SI_FILE_NOT_FOUND));
}

TEST_F(ImportJobTest, EachFailureHasItsMessageAndTheOtherEntriesGoOn) {
    const std::wstring refused = StatusText(kRefused);
    struct Row {
        const char *what;
        std::string documents = {}; // more directory documents for names.nsf
        std::function<void()> setup = {};
        const char *call = nullptr; // injected once: before the read step, or before the batches
        const char *filter = nullptr;
        DWORD after = 0;
        bool beforeBatches = false;
        std::function<std::wstring()> message;
        std::size_t documentsLeft;
        std::int32_t created; // counted by the cycle
    };
    const auto text = [](std::wstring message) { return [message] { return message; }; };
    const auto noFullNameId = [] {
        FormulaSearch search("names.nsf", "SELECT MailFile=\"mail/nofullname\"");
        search.Execute();
        char id[16] = {};
        std::snprintf(id, sizeof id, "0x%08X", search.GetCount() == 1 ? search.GetNoteIds()[0] : 0u);
        return std::wstring(id, id + std::strlen(id));
    };
    const std::vector<Row> rows = {
        {.what = "empty mail-file path",
         .documents = PersonJson("[\"Empty Path\"]", ""),
         .message = text(L"Filepath not set."),
         .documentsLeft = 2,
         .created = 2},
        {.what = "missing mail file",
         .documents = PersonJson("[\"Nobody\"]", "mail/nobody"),
         .message = text(L"NSFDbOpenExtended failed (Path: Mail1/Acme!!mail/nobody.nsf): " +
                         StatusText(ERR_SI_FILE_NOT_FOUND)),
         .documentsLeft = 2,
         .created = 2},
        {.what = "mail file as a number",
         .documents = R"({"class": "document", "items": {"Type": "Person", "FullName": ["N"], "MailFile": 42}})",
         .message = text(L"DirectoryEntryError: Note error: Invalid item-type \"MailFile\" : Item is not type Text."),
         .documentsLeft = 2,
         .created = 2},
        {.what = "Person without FullName",
         .documents = R"({"class": "document", "items": {"Type": "Person", "MailFile": "mail/nofullname"}})",
         .message =
             [&] { return L"Could not read directory document " + noFullNameId() + L": Item is not present in Note."; },
         .documentsLeft = 2,
         .created = 2},
        {.what = "unreadable second address book",
         .setup = [] { SetIni("Names", "names, missing"); },
         .message = text(L"ReadDirectoryError: Could not read directory: Could not open the database: missing.nsf: " +
                         StatusText(ERR_SI_FILE_NOT_FOUND) + L"."),
         .documentsLeft = 2,
         .created = 2},
        {.what = "selection formula not compiled",
         .call = "NSFFormulaCompile",
         .message = text(L"ReadDirectoryError: Could not compile searchFormula: " + refused),
         .documentsLeft = 0,
         .created = 0},
        {.what = "directory not searched",
         .call = "NSFSearch",
         .filter = "names",
         .message = text(L"ReadDirectoryError: Could not complete search" + refused),
         .documentsLeft = 0,
         .created = 0},
        // The entry was taken before its note failed to close.
        {.what = "directory document not closed",
         .call = "NSFNoteClose",
         .filter = "names",
         .message = text(L"Notehandle Error: Could not close note: " + refused),
         .documentsLeft = 2,
         .created = 2},
        {.what = "default profile not loaded",
         .call = "NSFProfileOpen",
         .filter = "rvdefaultprofile",
         .message =
             text(L"Could not load Default Recipient Profile: Could not open or close Default Profile: Could not open "
                  L"profile: " +
                  refused),
         .documentsLeft = 0,
         .created = 0},
        {.what = "configuration database not opened",
         .call = "NSFDbOpen",
         .filter = "RURizi",
         .beforeBatches = true,
         .message = text(L"Get User By replicaId failed: Could not connect to database RURizi.zor: Could not open the "
                         L"database: RURizi.zor: " +
                         refused + L"."),
         .documentsLeft = 1,
         .created = 1},
        {.what = "note not created",
         .call = "NSFNoteCreate",
         .filter = "RURizi",
         .beforeBatches = true,
         .message = text(L"Create error: Could not create note: " + refused),
         .documentsLeft = 1,
         .created = 1},
        {.what = "filter setting not copied",
         .call = "NSFItemSetText",
         .filter = "FilterSetting",
         .beforeBatches = true,
         .message =
             text(L"Create error: Could not copy settings from Default Recipient Profile: Could not copy default "
                  L"profile: " +
                  refused),
         .documentsLeft = 1,
         .created = 1},
        {.what = "item not written",
         .call = "NSFItemSetText",
         .filter = "REPLICAID",
         .beforeBatches = true,
         .message = text(L"Create error: Could not add item to note: " + refused),
         .documentsLeft = 1,
         .created = 1},
        // Counted only once stored: the failed store leaves neither a document nor a count.
        {.what = "store refused",
         .call = "NSFNoteUpdate",
         .filter = "RURizi",
         .beforeBatches = true,
         .message = text(L"Create error: NoteHandle error: Coule not update note" + refused),
         .documentsLeft = 1,
         .created = 1},
        // The second close of RURizi.zor for the first entry is the creation's own, after its store.
        {.what = "database not closed after the store",
         .call = "NSFDbClose",
         .filter = "RURizi",
         .after = 1,
         .beforeBatches = true,
         .message =
             text(L"Create error: DBConnection error: Could not close connection to the database: " + refused + L"."),
         .documentsLeft = 2,
         .created = 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        CreateMailFileQuickly("mail/alee.nsf", "Ann", "000000010000002A");
        CreateMailFileQuickly("mail/bstone.nsf", "Bob", "000000010000002B");
        std::string json =
            PersonJson("[\"Ann Lee\"]", "mail/alee") + "," + PersonJson("[\"Bob Stone\"]", "mail/bstone");
        if (!row.documents.empty())
            json += "," + row.documents;
        ImportNotes("names.nsf", "{\"notes\": [" + json + "]}");
        if (row.setup)
            row.setup();
        const auto inject = [&] { NSTANDIN_Inject(row.call, row.filter, kRefused, row.after, 1); };
        if (row.call != nullptr && !row.beforeBatches)
            inject();
        NAB::NabImport job(50, L"Mail1/Acme", false, true);
        const Cycle cycle = RunCycle(job, row.call != nullptr && row.beforeBatches ? inject : std::function<void()>());
        NSTANDIN_ClearInjections();
        EXPECT_EQ(cycle.failures, std::vector<std::wstring>{row.message()});
        EXPECT_TRUE(cycle.everyRunAnsweredItsMessages);
        EXPECT_EQ(UserProfileDocuments().size(), row.documentsLeft);
        EXPECT_EQ(cycle.created, row.created);
    }
}

TEST_F(ImportJobTest, AFailedUpdateLeavesTheDocumentAndTheCounterAsTheyWere) {
    CreateMailFile("mail/alee.nsf", "Ann", "000000010000002A");
    CreateMailFile("mail/bstone.nsf", "Bob", "000000010000002B");
    ImportNotes("names.nsf", "{\"notes\": [" + PersonJson("[\"Ann Lee\"]", "mail/alee") + "," +
                                 PersonJson("[\"Bob Stone\"]", "mail/bstone") + "]}");
    NAB::NabImport job(50, L"Mail1/Acme", false, false);
    ASSERT_EQ(RunCycle(job).created, 2);
    const NOTEID annId = UserProfileDocuments()[0];
    ChangeDocument(annId, [](NsfNote &note) { note.SetTextItem("NAME", "before"); });

    const std::wstring refused = StatusText(kRefused);
    for (const auto &[call, filter, message] : std::vector<std::tuple<const char *, const char *, std::wstring>>{
             {"NSFNoteUpdate", "RURizi", L"Update error: NoteHandle error: Coule not update note" + refused},
             {"NSFItemSetText", "NAME", L"Update error: Could not add item to note: " + refused},
             {"NSFNoteOpen", "RURizi", L"Update error: NoteHandle error: Could not open note: " + refused}}) {
        const Cycle cycle =
            RunCycle(job, [call = call, filter = filter] { NSTANDIN_Inject(call, filter, kRefused, 0, 1); });
        NSTANDIN_ClearInjections();
        EXPECT_EQ(cycle.failures, std::vector<std::wstring>{message});
        EXPECT_EQ(cycle.updated, 1) << "only Bob's update is counted";
        EXPECT_EQ(cycle.failed, 1);
        EXPECT_EQ(ReadDocument(annId).TextOf("NAME"), "before");
    }
    EXPECT_EQ(UserProfileDocuments().size(), 2u);
}

} // namespace
} // namespace import_test
