// The user import as the add-in task drives it: a read step, then batches until the work list is empty, with the
// user profile documents it leaves, its reports and its failures.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "domino/api.h"
#include "domino/standin.h"

#include "common/FormulaSearch.h"
#include "common/NoteHandle.h"
#include "common/NsfDbConnection.h"
#include "common/NsfNote.h"
#include "common/ProductEnvironment.h"
#include "common/TextHelpers.h"

#include "import/NabImport.h"
#include "import/tests/ImportFixture.h"

#include "tests/support/FaultTable.h"

namespace import_test {
namespace {

// The status the fault tables inject. Its text ends most of the expected messages, which shows
// that the API's own reason reaches the report.
constexpr STATUS kRefused = ERR_SI_DB_IO;
// Compared with the stored order of a new document's items, so the sequence matters as well as the
// names. FilterSetting, which comes from the default profile, stands before the items that
// identify the user.
const std::vector<std::string> kImportItems = {"FilterSetting", "FULLNAME", "Form",     "Type",   "REPLICAID",
                                               "NAME",          "Server",   "FilePath", "Subject"};

// Writes two 32-bit halves as 16 hexadecimal digits, the form REPLICAID is stored in: 0xA00 and 7
// give "00000A0000000007". The buffer has one more byte for the terminator.
std::string ReplicaId(unsigned high, unsigned low) {
    char text[17] = {};
    std::snprintf(text, sizeof text, "%08X%08X", high, low);
    return text;
}

// Both arguments are pasted in unescaped. The full names must already be a JSON value such as
// ["Ann Lee"], and the mail file must be text that can stand between JSON quotes. An empty mail
// file leaves an item that is present but empty.
std::string PersonJson(const std::string &fullNames, const std::string &mailFile) {
    return R"({"class": "document", "items": {"Form": "Person", "Type": "Person", "FullName": )" + fullNames +
           R"(, "MailServer": "Mail1/Acme", "MailFile": ")" + mailFile + "\"}}";
}

// The user profile documents by their REPLICAID.
std::map<std::string, StoredNote> DocumentsByReplicaId() {
    // Documents that share a REPLICAID fall together here and the last one read stays. A test for
    // duplicates therefore has to count UserProfileDocuments as well.
    std::map<std::string, StoredNote> documents;
    for (NOTEID id : UserProfileDocuments()) {
        StoredNote note = ReadDocument(id);
        documents[note.TextOf("REPLICAID")] = note;
    }
    return documents;
}

// Sets items on a stored user profile document, as an administrator or the synchronisation would.
void ChangeDocument(NOTEID id, const std::function<void(NsfNote &)> &change) {
    // The change is made on the open note and reaches the database only with Update. The note is
    // closed before the database it was opened from.
    NsfDbConnection database(kConfiguration);
    NoteHandle note(database, id);
    NsfNote items(note);
    change(items);
    note.Update();
    note.Close();
    database.Close();
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class ImportJobTest : public ImportTest {};

// Runs two cycles over 100 Person and 20 Database entries with one job. The first must create 120
// documents in batches of 50, 50 and 20, the second must update the same 120 without adding one.
TEST_F(ImportJobTest, BatchesOfFiftyLeaveOneDocumentPerMailFileAndTheNextImportUpdatesThem) {
    std::string json;
    for (unsigned index = 0; index < 100; ++index) {
        const std::string name = "User " + std::to_string(index);
        // Each Person carries two FullName entries, the hierarchical name and the plain one, to
        // show below how the import combines them. Its MailFile lacks the ".nsf" that the file
        // made in the next statement has, so the import has to add it.
        json += (json.empty() ? "" : ",") +
                PersonJson("[\"CN=" + name + "/O=Acme\", \"" + name + "\"]", "mail/user" + std::to_string(index));
        CreateMailFileQuickly("mail/user" + std::to_string(index) + ".nsf", "Mail of " + name, ReplicaId(0xA00, index));
    }
    for (unsigned index = 0; index < 20; ++index) {
        const std::string file = "mail/shared" + std::to_string(index) + ".nsf";
        // These entries do carry a FullName, so the empty FULLNAME expected further down proves
        // that it is ignored for a Database and not merely absent.
        json += R"(,{"class": "document", "items": {"Form": "Database", "Type": "Database", "FullName": ["not read"],)"
                R"( "MailServer": "Mail1/Acme", "MailFile": ")" +
                file + "\"}}";
        CreateMailFileQuickly(file, "Shared " + std::to_string(index), ReplicaId(0xB00, index));
    }
    ImportNotes("names.nsf", "{\"notes\": [" + json + "]}");

    NAB::NabImport job(50, L"Mail1/Acme", false, true);
    // A job that has read nothing has an empty work list and so counts as done. IsDone alone
    // therefore cannot tell a new job from a finished one, which is why a cycle begins with an
    // unconditional Run.
    EXPECT_TRUE(job.IsDone());
    Cycle first = RunCycle(job);
    EXPECT_EQ(first.processed, (std::vector<std::int32_t>{50, 50, 20}));
    EXPECT_EQ(first.created, 120);
    EXPECT_EQ(first.updated, 0);
    EXPECT_EQ(first.failures, std::vector<std::wstring>{});
    // The job was made verbose, so it describes each of the 120 entries once.
    EXPECT_EQ(first.descriptions.size(), 120u);
    EXPECT_TRUE(first.everyRunAnsweredItsMessages);
    EXPECT_TRUE(job.IsDone());

    std::map<std::string, StoredNote> documents = DocumentsByReplicaId();
    // The map holds one document per replica id, so 120 keys mean that each mail file got a
    // document under its own id.
    ASSERT_EQ(documents.size(), 120u);
    const StoredNote &person = documents[ReplicaId(0xA00, 7)];
    EXPECT_EQ(person.order, kImportItems);
    // The two FullName entries are joined without a separator: "CN=User 7/O=Acme" and "User 7"
    // become "CN=User 7/O=AcmeUser 7". FilterSetting "1" is the value SetUp stored in the default
    // profile.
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
    // Four of these items belong to others than the import and must survive it: two settings, a
    // list and a counter. NAME belongs to the import, and its stale value must be overwritten.
    ChangeDocument(personId, [](NsfNote &note) {
        note.SetTextItem("FilterSetting", "0");
        note.SetTextItem("VirusScan", "1");
        note.AppendTextListEntry("blacklist_email", "spam@example.org", true);
        note.SetNumberItem("stat_incoming", 12);
        note.SetTextItem("NAME", "stale");
    });
    // The mail file gets a new title, so the next import has to read it again. A NAME of "Mail of
    // User 7" would mean that the old title was reused.
    DBHANDLE mail = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("mail/user7.nsf", &mail), NOERROR);
    char info[NSF_INFO_SIZE] = "";
    NSFDbInfoModify(info, INFOPARSE_TITLE, "Renamed mailbox");
    ASSERT_EQ(NSFDbInfoSet(mail, info), NOERROR);
    NSFDbClose(mail);

    // The same job is run again. Its work list is empty, so its first Run is a read step once
    // more, and each entry now finds its document by replica id.
    Cycle second = RunCycle(job);
    EXPECT_EQ(second.processed, (std::vector<std::int32_t>{50, 50, 20}));
    EXPECT_EQ(second.created, 0);
    EXPECT_EQ(second.updated, 120);
    // The count of notes, not of distinct ids, shows that the second import added no duplicate.
    EXPECT_EQ(UserProfileDocuments().size(), 120u);
    const StoredNote updated = ReadDocument(personId);
    EXPECT_EQ(updated.TextOf("NAME"), "Renamed mailbox");
    EXPECT_EQ(updated.TextOf("Subject"), "Renamed mailbox");
    EXPECT_EQ(updated.TextOf("FilterSetting"), "0");
    EXPECT_EQ(updated.TextOf("VirusScan"), "1");
    EXPECT_EQ(NumberOf(updated, "stat_incoming"), 12);
    // Asserted first, because at() in the next statement throws when the item is missing. The type
    // check shows that the list was not flattened into a plain text.
    ASSERT_TRUE(updated.Has("blacklist_email"));
    EXPECT_EQ(updated.items.at("blacklist_email").first, TYPE_TEXT_LIST);
}

TEST_F(ImportJobTest, NamesTitlesAndPathsOutsideAsciiAndAnUpperCaseSuffixSurvive) {
    AddPerson("names.nsf", {"CN=Jürgen Weiß/O=Acme", "Jürgen"}, "mail/jürgen+news");
    CreateMailFile("mail/jürgen+news.nsf", "Posteingang Jürgen Weiß", "00000001000000E1");
    // The directory names the file in capitals with its suffix while the file made next is in
    // lower case. This covers the suffix test and the lookup of the file together.
    AddPerson("names.nsf", {"John Doe"}, "mail/JDOE.NSF");
    CreateMailFile("mail/jdoe.nsf", "John's mail", "00000001000000E2");

    NAB::NabImport job(50, L"Mail1/Acme", false, false);
    const Cycle cycle = RunCycle(job);
    EXPECT_EQ(cycle.failures, std::vector<std::wstring>{});
    EXPECT_EQ(cycle.created, 2);
    EXPECT_EQ(cycle.descriptions, std::vector<std::wstring>{}) << "not verbose";
    std::map<std::string, StoredNote> documents = DocumentsByReplicaId();
    const StoredNote &juergen = documents["00000001000000E1"];
    // The expected texts are spelled as UTF-8 bytes, the form the reader returns: \xc3\xbc is ü
    // and \xc3\x9f is ß. As before, the two names are joined without a separator.
    EXPECT_EQ(juergen.TextOf("FULLNAME"), "CN=J\xc3\xbcrgen Wei\xc3\x9f/O=AcmeJ\xc3\xbcrgen");
    EXPECT_EQ(juergen.TextOf("NAME"), "Posteingang J\xc3\xbcrgen Wei\xc3\x9f");
    EXPECT_EQ(juergen.TextOf("FilePath"), "mail/j\xc3\xbcrgen+news.nsf");
    // The suffix test ignores case, so the path is used as it is and the file is found.
    const StoredNote &john = documents["00000001000000E2"];
    EXPECT_EQ(john.TextOf("FilePath"), "mail/JDOE.NSF");
    EXPECT_EQ(john.TextOf("NAME"), "John's mail");
}

// A FullName entry longer than the 1,023 bytes a read hands out is cut before a character of any width, and the Person
// is imported with what was read: a cut entry is no failed read.
TEST_F(ImportJobTest, AFullNameEntryCutToTheBufferIsImported) {
    // Builds a text of many equal characters. The count is of characters, not bytes: 600 times the
    // two-byte é is 1,200 bytes.
    const auto repeated = [](const char *character, int times) {
        std::string text;
        for (int i = 0; i < times; ++i)
            text += character;
        return text;
    };
    // The lengths place the cut differently against the characters. 600 two-byte ones stop at
    // 1,022, as 1,023 would split the 512th. One "a" before them shifts the grid, and 1 + 511 * 2
    // fills 1,023 exactly. With three bytes, 1 + 340 * 3 is 1,021 and the next would end at 1,024.
    // With four, 2 + 255 * 4 is 1,022.
    const struct {
        std::string fullName;
        std::size_t read; // the bytes of it the import reads
    } people[] = {
        {repeated("\xC3\xA9", 600), 1022},
        {std::string(1030, 'a'), 1023},
        {"a" + repeated("\xC3\xA9", 512), 1023},
        {"a" + repeated("\xE2\x82\xAC", 400), 1021},
        {"aa" + repeated("\xF0\x9F\x98\x80", 300), 1022},
    };
    std::string json;
    for (std::size_t index = 0; index < std::size(people); ++index) {
        json += (json.empty() ? "" : ",") +
                PersonJson("[\"" + people[index].fullName + "\"]", "mail/long" + std::to_string(index));
        // The index is the low half of the replica id, so the document of each long name can be
        // found again below.
        CreateMailFileQuickly("mail/long" + std::to_string(index) + ".nsf", "Long " + std::to_string(index),
                              ReplicaId(0xC00, static_cast<unsigned>(index)));
    }
    ImportNotes("names.nsf", "{\"notes\": [" + json + "]}");
    NAB::NabImport job(50, L"Mail1/Acme", false, false);
    const Cycle cycle = RunCycle(job);
    EXPECT_EQ(cycle.failures, std::vector<std::wstring>{});
    EXPECT_EQ(cycle.created, static_cast<int>(std::size(people)));
    std::map<std::string, StoredNote> documents = DocumentsByReplicaId();
    for (std::size_t index = 0; index < std::size(people); ++index) {
        SCOPED_TRACE(index);
        // The cut is taken in bytes. A reader that split a character, or dropped one too many,
        // would differ from the expected text at its end.
        EXPECT_EQ(documents[ReplicaId(0xC00, static_cast<unsigned>(index))].TextOf("FULLNAME"),
                  people[index].fullName.substr(0, people[index].read));
    }
}

// Both entries lead to one file, spelled "mail/shared" and "mail/SHARED.NSF", and so to one
// replica id. That id, not the path, decides which document is used: the first entry creates it
// and the second updates it within the same batch.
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
    // Lists a local book and one on the second server, both without a suffix; the report below
    // shows them completed to names.nsf and adreßbuch+2.nsf.
    SetIni("Names", "names, Mail2/Acme!!adreßbuch+2");
    Nsfctl({"create", MappedDataDirectory() + "/adreßbuch+2.nsf"});
    AddPerson("names.nsf", {"Ann Lee"}, "mail/alee");
    CreateMailFile("mail/alee.nsf", "Ann", "000000010000002A");
    // The mail server is given in its canonical form although the server is mapped as Mail2/Acme.
    // The import must reach the file under this name and store the name as the directory spells
    // it.
    AddPerson(MappedDataDirectory() + "/adreßbuch+2.nsf", {"Bob Stone"}, "mail/bstone", "CN=Mail2/O=Acme");
    CreateMailFile("mail/bstone.nsf", "Bob", "000000020000002B", MappedDataDirectory());

    NAB::NabImport job(50, L"Mail1/Acme", ReadUseNamesOnly(), true);
    // This part is common to the reports of both steps. The 2 passed to GetReport is the depth of
    // indentation, so each line begins with two tabs; a depth of 0 further down gives none.
    const std::wstring books = L"\n\t\t"
                               L"\n\t\tADDRESSBOKS:"
                               L"\n\t\tSearched using server: Mail1/Acme"
                               L"\n\t\tComplete path (names.nsf), Port (), Server (), File (names.nsf)"
                               L"\n\t\tComplete path (Mail2/Acme!!adreßbuch+2.nsf), Port (), Server (Mail2/Acme), "
                               L"File (adreßbuch+2.nsf)"
                               L"\n\t\tMESSAGES";
    // The read step only collects entries, so its report shows an import result of zero throughout
    // and describes no entry yet.
    EXPECT_TRUE(job.Run());
    EXPECT_EQ(job.GetReport(2), books + L"\n"
                                        L"\n\t\tIMPORT RESULT:0"
                                        L"\n\t\tProcessed.: 0"
                                        L"\n\t\tFailed....: 0"
                                        L"\n\t\tUpdated...: 0"
                                        L"\n\t\tCreated...: 0"
                                        L"\n\t\tMESSAGES:");
    // The only batch takes both entries, in the order of the address books. The job is verbose, so
    // each entry is described before the totals.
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
    // The count is taken right before Run, so only a call made by the read step could change it.
    const DWORD calls = NSTANDIN_CallCount("NAMEGetAddressBooks");
    EXPECT_TRUE(namesOnly.Run());
    EXPECT_EQ(NSTANDIN_CallCount("NAMEGetAddressBooks"), calls);
    // Names still lists the second book, so finding Ann's entry alone shows that the setting
    // overrides that list.
    EXPECT_EQ(namesOnly.GetEntries().size(), 1u);
    EXPECT_EQ(namesOnly.GetAddressBooks().GetReport(0),
              L"\nADDRESSBOKS:\nComplete path (names.nsf), Port (), Server (), File (names.nsf)"
              L"\nMESSAGES\nSpecial setting - use names.nsf exclusively.");
    // A failed entry leaves the step's report with its message one tab deeper; Run answers false.
    ASSERT_TRUE(std::filesystem::remove(domino_test::DataDirectory() + "/mail/alee.nsf"));
    EXPECT_FALSE(namesOnly.Run());
    FormulaSearch annDocument("names.nsf", "SELECT MailFile=\"mail/alee\"");
    annDocument.Execute();
    ASSERT_EQ(annDocument.GetCount(), 1u);
    char annId[16] = {};
    // Note ids appear in messages as 0x and eight hexadecimal digits. The id is looked up in
    // names.nsf because the database assigns it and the test cannot know it beforehand.
    std::snprintf(annId, sizeof annId, "0x%08X", static_cast<unsigned>(annDocument.GetNoteIds()[0]));
    const std::wstring annNoteId(annId, annId + std::strlen(annId));
    const std::wstring report = namesOnly.GetReport(0);
    // Only the part from the totals on is compared. At depth 0 the lines have no indentation, and
    // the single tab before the message is the extra one that messages get.
    EXPECT_EQ(report.substr(report.find(L"\n\nIMPORT RESULT:")),
              L"\n\nIMPORT RESULT:1\nProcessed.: 1\nFailed....: 1\nUpdated...: 0\nCreated...: 0\nMESSAGES:"
              L"\n\tNSFDbOpenExtended failed (Path: Mail1/Acme!!mail/alee.nsf): " +
                  StatusText(ERR_SI_FILE_NOT_FOUND) + L" (note id " + annNoteId + L", FullName \"Ann Lee\")");
}

// Each row imports Ann and Bob afresh with one thing wrong, and expects exactly one message. The
// number of documents left shows how far the failure reached: 2 when it belongs to another entry
// or comes after the entry was taken or stored, 1 when Ann's own document is lost, 0 when the pass
// had nothing it could import.
TEST_F(ImportJobTest, EachFailureHasItsMessageAndTheOtherEntriesGoOn) {
    const std::wstring refused = StatusText(kRefused);
    struct Row {
        const char *what;
        std::string documents = {}; // more directory documents for names.nsf
        std::function<void()> setup = {};
        test_support::Fault fault = {}; // injected once: before the read step, or before the batches
        bool beforeBatches = false;
        // A function and not a text, because most messages contain a note id that exists only once
        // the row's documents have been imported.
        std::function<std::wstring()> message;
        std::size_t documentsLeft;
        std::int32_t created; // counted by the cycle
    };
    // Wraps a message without a note id, so that it fits the same field as those that have to look
    // one up.
    const auto text = [](std::wstring message) { return [message] { return message; }; };
    const auto noteIdOf = [](const std::string &formula) {
        FormulaSearch search("names.nsf", formula);
        search.Execute();
        char id[16] = {};
        // When the formula does not match exactly one document the id becomes 0x00000000. The
        // comparison of messages then fails and shows the mismatch, and no element of an empty
        // result is read.
        std::snprintf(id, sizeof id, "0x%08X", search.GetCount() == 1 ? search.GetNoteIds()[0] : 0u);
        return std::wstring(id, id + std::strlen(id));
    };
    const auto noFullNameId = [&] { return noteIdOf("SELECT MailFile=\"mail/nofullname\""); };
    // A failure line names the directory document: its note id and FullName.
    const auto named = [&](std::wstring message, std::string mailFile, std::wstring fullName) {
        // Captured by copy, because the parameters of the outer function are gone when the row
        // finally asks for its message.
        return [=] {
            return message + L" (note id " + noteIdOf("SELECT MailFile=\"" + mailFile + "\"") + L", FullName \"" +
                   fullName + L"\")";
        };
    };
    // Ann stands first in the directory, so a fault that strikes once in the batch strikes her
    // entry and Bob's is imported normally.
    const auto ann = [&](std::wstring message) { return named(std::move(message), "mail/alee", L"Ann Lee"); };
    const std::vector<Row> rows = {
        {.what = "empty mail-file path",
         .documents = PersonJson("[\"Empty Path\"]", ""),
         .message = named(L"Filepath not set.", "", L"Empty Path"),
         .documentsLeft = 2,
         .created = 2},
        {.what = "missing mail file",
         .documents = PersonJson("[\"Nobody\"]", "mail/nobody"),
         .message = named(L"NSFDbOpenExtended failed (Path: Mail1/Acme!!mail/nobody.nsf): " +
                              StatusText(ERR_SI_FILE_NOT_FOUND),
                          "mail/nobody", L"Nobody"),
         .documentsLeft = 2,
         .created = 2},
        {.what = "mail file as a number",
         .documents = R"({"class": "document", "items": {"Type": "Person", "FullName": ["N"], "MailFile": 42}})",
         .message =
             [&] {
                 // This document's MailFile is the number 42 and cannot be searched for as a text,
                 // so it is found by its FullName.
                 return L"DirectoryEntryError: Note error: Invalid item-type \"MailFile\" : Item is not type Text. "
                        L"(note id " +
                        noteIdOf("SELECT FullName=\"N\"") + L", FullName \"N\")";
             },
         .documentsLeft = 2,
         .created = 2},
        {.what = "Person without FullName",
         .documents = R"({"class": "document", "items": {"Type": "Person", "MailFile": "mail/nofullname"}})",
         .message =
             [&] {
                 // With no FullName to show, the message names the document by its note id alone.
                 return L"Could not read directory document: Item is not present in Note. (note id " + noFullNameId() +
                        L")";
             },
         .documentsLeft = 2,
         .created = 2},
        {.what = "unreadable second address book",
         .setup = [] { SetIni("Names", "names, missing"); },
         .message = text(L"ReadDirectoryError: Could not read directory: Could not open the database: missing.nsf: " +
                         StatusText(ERR_SI_FILE_NOT_FOUND) + L"."),
         .documentsLeft = 2,
         .created = 2},
        {.what = "selection formula not compiled",
         .fault = {.call = "NSFFormulaCompile"},
         .message = text(L"ReadDirectoryError: Could not compile searchFormula: " + refused),
         .documentsLeft = 0,
         .created = 0},
        {.what = "directory not searched",
         .fault = {.call = "NSFSearch", .filter = "names"},
         .message = text(L"ReadDirectoryError: Could not complete search" + refused),
         .documentsLeft = 0,
         .created = 0},
        // The entry was taken before its note failed to close.
        {.what = "directory document not closed",
         .fault = {.call = "NSFNoteClose", .filter = "names"},
         .message = ann(L"Notehandle Error: Could not close note: " + refused),
         .documentsLeft = 2,
         .created = 2},
        {.what = "default profile not loaded",
         .fault = {.call = "NSFProfileOpen", .filter = "rvdefaultprofile"},
         .message = text(L"Could not load Default Recipient Profile: Could not open or close Default Profile: Could "
                         L"not open profile: " +
                         refused),
         .documentsLeft = 0,
         .created = 0},
        {.what = "configuration database not opened",
         .fault = {.call = "NSFDbOpen", .filter = "RURizi"},
         .beforeBatches = true,
         .message = ann(L"Get User By replicaId failed: Could not connect to database RURizi.zor: Could not open the "
                        L"database: RURizi.zor: " +
                        refused + L"."),
         .documentsLeft = 1,
         .created = 1},
        {.what = "note not created",
         .fault = {.call = "NSFNoteCreate", .filter = "RURizi"},
         .beforeBatches = true,
         .message = ann(L"Create error: Could not create note: " + refused),
         .documentsLeft = 1,
         .created = 1},
        {.what = "filter setting not copied",
         .fault = {.call = "NSFItemSetText", .filter = "FilterSetting"},
         .beforeBatches = true,
         .message = ann(L"Create error: Could not copy settings from Default Recipient Profile: Could not copy default "
                        L"profile: " +
                        refused),
         .documentsLeft = 1,
         .created = 1},
        {.what = "item not written",
         .fault = {.call = "NSFItemSetText", .filter = "REPLICAID"},
         .beforeBatches = true,
         .message = ann(L"Create error: Could not add item to note: " + refused),
         .documentsLeft = 1,
         .created = 1},
        // Counted only once stored: the failed store leaves neither a document nor a count.
        {.what = "store refused",
         .fault = {.call = "NSFNoteUpdate", .filter = "RURizi"},
         .beforeBatches = true,
         .message = ann(L"Create error: NoteHandle error: Coule not update note" + refused),
         .documentsLeft = 1,
         .created = 1},
        // The second close of RURizi.zor for the first entry is the creation's own, after its store.
        {.what = "database not closed after the store",
         .fault = {.call = "NSFDbClose", .filter = "RURizi", .after = 1},
         .beforeBatches = true,
         .message =
             ann(L"Create error: DBConnection error: Could not close connection to the database: " + refused + L"."),
         .documentsLeft = 2,
         .created = 2},
    };
    test_support::RunFaultTable(
        rows,
        [&](const Row &row, const test_support::FaultSwitch &fault) {
            SCOPED_TRACE(row.what);
            // The framework prepares the fixture once per test, not per row. Calling it again
            // empties both databases and the mail folder, and clears the Names setting that one of
            // the rows changes.
            SetUp();
            CreateMailFileQuickly("mail/alee.nsf", "Ann", "000000010000002A");
            CreateMailFileQuickly("mail/bstone.nsf", "Bob", "000000010000002B");
            // Ann has to come first, since the rows that lose one document expect it to be hers.
            std::string json =
                PersonJson("[\"Ann Lee\"]", "mail/alee") + "," + PersonJson("[\"Bob Stone\"]", "mail/bstone");
            if (!row.documents.empty())
                json += "," + row.documents;
            ImportNotes("names.nsf", "{\"notes\": [" + json + "]}");
            // Runs after the directory has been filled, so a changed list of address books affects
            // the import and not its preparation.
            if (row.setup)
                row.setup();
            // Armed only after the mail files were made, because CreateMailFileQuickly uses the
            // same API in this process and could take the fault itself.
            if (!row.beforeBatches)
                fault.Arm();
            NAB::NabImport job(50, L"Mail1/Acme", false, true);
            // Faults meant for the batches are armed between the two steps, so the read step
            // cannot use them up. The other rows pass an empty function, which RunCycle skips.
            const Cycle cycle = RunCycle(job, row.beforeBatches ? [&] { fault.Arm(); } : std::function<void()>());
            // Cleared before the checks, because looking up the message's note id and reading the
            // documents go through the same API.
            fault.Clear();
            // The whole list is compared, so a second message, for instance one wrongly reported
            // for Bob, fails the row too.
            EXPECT_EQ(cycle.failures, std::vector<std::wstring>{row.message()});
            EXPECT_TRUE(cycle.everyRunAnsweredItsMessages);
            EXPECT_EQ(UserProfileDocuments().size(), row.documentsLeft);
            // Compared apart from the number of stored documents, so that a count without a
            // document, or a document without a count, is noticed.
            EXPECT_EQ(cycle.created, row.created);
        },
        kRefused);
}

TEST_F(ImportJobTest, AFailedUpdateLeavesTheDocumentAndTheCounterAsTheyWere) {
    CreateMailFile("mail/alee.nsf", "Ann", "000000010000002A");
    CreateMailFile("mail/bstone.nsf", "Bob", "000000010000002B");
    ImportNotes("names.nsf", "{\"notes\": [" + PersonJson("[\"Ann Lee\"]", "mail/alee") + "," +
                                 PersonJson("[\"Bob Stone\"]", "mail/bstone") + "]}");
    NAB::NabImport job(50, L"Mail1/Acme", false, false);
    // The first cycle, without a fault, makes the two documents that the rows below try to update
    // with the same job.
    ASSERT_EQ(RunCycle(job).created, 2);
    const NOTEID annId = UserProfileDocuments()[0];
    // "before" differs from the mail file's title "Ann", so an update that reached the database
    // would show in NAME.
    ChangeDocument(annId, [](NsfNote &note) { note.SetTextItem("NAME", "before"); });

    const std::wstring refused = StatusText(kRefused);
    FormulaSearch annDocument("names.nsf", "SELECT MailFile=\"mail/alee\"");
    annDocument.Execute();
    ASSERT_EQ(annDocument.GetCount(), 1u);
    char annNoteId[16] = {};
    std::snprintf(annNoteId, sizeof annNoteId, "0x%08X", static_cast<unsigned>(annDocument.GetNoteIds()[0]));
    // The ending shared by the three messages. All of them concern Ann, whose entry is handled
    // first and so meets the fault.
    const std::wstring annNaming =
        L" (note id " + std::wstring(annNoteId, annNoteId + std::strlen(annNoteId)) + L", FullName \"Ann Lee\")";
    // The three faults hit an update at different points: opening the stored document, writing an
    // item to it, and storing it.
    const struct Row {
        test_support::Fault fault;
        std::wstring message;
    } rows[] = {
        {{"NSFNoteUpdate", "RURizi"}, L"Update error: NoteHandle error: Coule not update note" + refused},
        {{"NSFItemSetText", "NAME"}, L"Update error: Could not add item to note: " + refused},
        {{"NSFNoteOpen", "RURizi"}, L"Update error: NoteHandle error: Could not open note: " + refused},
    };
    // The rows share the same two documents and do not set them up again. That works because a
    // failed update must leave NAME at "before", which is also the state the next row starts from.
    test_support::RunFaultTable(
        rows,
        [&](const Row &row, const test_support::FaultSwitch &fault) {
            // The fault is armed after the read step, so Ann's entry is already in the work list
            // and only its update can fail.
            const Cycle cycle = RunCycle(job, [&] { fault.Arm(); });
            fault.Clear();
            EXPECT_EQ(cycle.failures, std::vector<std::wstring>{row.message + annNaming});
            EXPECT_EQ(cycle.updated, 1) << "only Bob's update is counted";
            EXPECT_EQ(cycle.failed, 1);
            // Read from the database after the fault is cleared. In the row where the store is
            // refused, the new items were set on the open note only and must be gone.
            EXPECT_EQ(ReadDocument(annId).TextOf("NAME"), "before");
        },
        kRefused);
    // A failed update must not fall back to creating a second document for Ann.
    EXPECT_EQ(UserProfileDocuments().size(), 2u);
}

// A text of the system's own report may hold line feeds and tabs; any other control character, or a line feed in
// a message, would let outside text act on a log or a terminal.
bool HasRawControl(const std::wstring &text, bool lineFeedsAllowed) {
    for (wchar_t c : text) {
        // Covers the range below the space, except the tab, and 0x7F to 0x9F, which is DEL and the
        // upper control block. A carriage return counts in both modes, a line feed only where line
        // feeds are not allowed.
        const bool control = (c < 0x20 && c != L'\t') || (c >= 0x7F && c <= 0x9F);
        if (control && !(lineFeedsAllowed && c == L'\n'))
            return true;
    }
    return false;
}

// Hostile Person documents, one per row: a field holding control characters, an item of a wrong type, a missing item
// or an absolute mail-file path. Each refused document is named by note id (and FullName when it can be read) with
// its reason; no text of the import holds a raw control character; the other users are imported all the same.
TEST_F(ImportJobTest, HostileDirectoryEntriesAreNamedWithTheirReasonAndTheOthersImported) {
    // Lies in the root directory beside the data directory. It really exists and can be opened, so
    // if it is not imported that is due to the path check and not to a missing file.
    const std::string outside = domino_test::RootDirectory() + "/outside.nsf";
    domino_test::RemoveDatabase(outside);
    ASSERT_EQ(NSFDbCreate(outside.c_str(), 0, TRUE), NOERROR);
    CreateMailFileQuickly("mail/alee.nsf", "Ann", "000000010000002A");
    CreateMailFileQuickly("mail/bstone.nsf", "Bob", "000000010000002B");
    CreateMailFileQuickly("mail/hostile.nsf", "Hostile", "000000010000002C");
    {
        DBHANDLE database = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen(outside.c_str(), &database), NOERROR);
        DBREPLICAINFO replica{};
        // Makes the replica id 000000010000002D, which no other file here has. The last check
        // looks for it among the imported documents.
        replica.ID.Innards[1] = 1;
        replica.ID.Innards[0] = 0x2D;
        ASSERT_EQ(NSFDbReplicaInfoSet(database, &replica), NOERROR);
        NSFDbClose(database);
    }
    // A raw string, so the backslashes reach the JSON file as written. Only nsfctl's JSON reader
    // turns them into the carriage return, line feed and tabs of the stored item.
    const std::string forged = R"(\r\n01-01-2020 00:00:00\t(1:1)\tforged)";
    struct Variant {
        const char *what;
        std::function<std::string(const std::string &base)> json; // the item's JSON value; empty: item left out
    };
    // Keeps the field's usual value and adds a tail to it, so the item is still a text but ends in
    // control characters.
    const auto appended = [](std::string tail) {
        return [tail](const std::string &base) { return "\"" + base + tail + "\""; };
    };
    // Replaces the value whatever it was, to give the item another type. An empty result makes
    // addDocument leave the item out.
    const auto fixed = [](std::string value) { return [value](const std::string &) { return value; }; };
    // The first five variants put control characters into a text, the next four change the type of
    // the item, and the last removes it. Their names are the keys of the expected reasons below,
    // so the two must be spelled alike.
    const std::vector<Variant> variants = {
        {"CR LF", appended(forged)},
        {"ESC", appended(R"(\u001b[31m)")},
        {"BEL", appended(R"(\u0007)")},
        {"DEL", appended(R"(\u007f)")},
        {"NUL", appended(R"(\u0000tail)")},
        {"number", fixed("42")},
        {"time", fixed(R"({"time": "2026-12-16T06:32:00Z"})")},
        {"text list", fixed(R"(["a", "b"])")},
        {"raw bytes", fixed(R"({"type": 4660, "hex": "00ff"})")},
        {"missing", fixed("")},
    };
    // The reasons are beginnings of messages. They are compared with the start of the failure, and
    // the naming of the document is checked separately at its end.
    const std::wstring unreadableFullName =
        L"Could not read directory document: Item \"FullName\" is not type TextList";
    // Widens the item's name one character at a time, which is enough for the ASCII names used
    // here.
    const auto wrongType = [](const char *item, const wchar_t *prefix) {
        return std::wstring(prefix) + L"Invalid item-type \"" + std::wstring(item, item + std::strlen(item)) + L"\"";
    };
    // The expected reason of each field and variant; empty when no failure names the document. The item reader ends
    // a text at a NUL, so a NUL and what follows it never reach the import.
    const std::map<std::string, std::map<std::string, std::wstring>> reasons = {
        {"FullName",
         {{"number", unreadableFullName},
          {"time", unreadableFullName},
          {"raw bytes", unreadableFullName},
          {"missing", L"Could not read directory document: Item is not present"}}},
        {"MailFile",
         {{"CR LF", L"NSFDbOpenExtended failed (Path: Mail1/Acme!!mail/hostile\\x0D\\x0A01-01-2020"},
          {"ESC", L"NSFDbOpenExtended failed (Path: Mail1/Acme!!mail/hostile\\x1B[31m.nsf)"},
          {"BEL", L"NSFDbOpenExtended failed (Path: Mail1/Acme!!mail/hostile\\x07.nsf)"},
          {"DEL", L"NSFDbOpenExtended failed (Path: Mail1/Acme!!mail/hostile\\x7F.nsf)"},
          {"number", wrongType("MailFile", L"DirectoryEntryError: Note error: ")},
          {"time", wrongType("MailFile", L"DirectoryEntryError: Note error: ")},
          {"text list", wrongType("MailFile", L"DirectoryEntryError: Note error: ")},
          {"raw bytes", wrongType("MailFile", L"DirectoryEntryError: Note error: ")},
          {"missing", L"Filepath not set."}}},
        {"MailServer",
         {{"CR LF", L"NSFDbOpenExtended failed (Path: Mail1/Acme\\x0D\\x0A01-01-2020"},
          {"ESC", L"NSFDbOpenExtended failed (Path: Mail1/Acme\\x1B[31m!!mail/hostile.nsf)"},
          {"BEL", L"NSFDbOpenExtended failed (Path: Mail1/Acme\\x07!!mail/hostile.nsf)"},
          {"DEL", L"NSFDbOpenExtended failed (Path: Mail1/Acme\\x7F!!mail/hostile.nsf)"},
          {"number", wrongType("MailServer", L"DirectoryEntryError: Note error: ")},
          {"time", wrongType("MailServer", L"DirectoryEntryError: Note error: ")},
          {"text list", wrongType("MailServer", L"DirectoryEntryError: Note error: ")},
          {"raw bytes", wrongType("MailServer", L"DirectoryEntryError: Note error: ")}}},
        // The reader's search selects the documents whose Type is "Person" or "Database": a document with any other
        // Type, one of another item type or none is no directory entry at all, neither imported nor refused.
        {"Type", {}},
    };
    // What is expected of one document. Its position in the list is also the value of the
    // document's Case item, which is how the checks find the document again.
    struct Row {
        std::string what;
        std::string fullName; // empty when the FullName item is the hostile one
        std::wstring reason;  // empty: no failure names the document
    };
    std::vector<Row> rows;
    std::string json = PersonJson("[\"Ann Lee\"]", "mail/alee") + "," + PersonJson("[\"Bob Stone\"]", "mail/bstone");
    const auto addDocument = [&](const std::string &what, std::map<std::string, std::string> items,
                                 const std::wstring &reason) {
        // Taken before the row is added, so the first document gets "0" and number and index
        // agree. Adding the row earlier would shift each document to its neighbour's expectation.
        items["Case"] = "\"" + std::to_string(rows.size()) + "\"";
        std::string document = R"({"class": "document", "items": {"Form": "Person")";
        // An empty JSON value means that the item is missing. An item that is present but empty
        // would be written as two quotes and is kept.
        for (const auto &[name, value] : items)
            if (!value.empty())
                document += ", \"" + name + "\": " + value;
        json += "," + document + "}}";
        // Tests whether the description starts with "FullName". In those rows the name itself is
        // altered, so a failure can be recognised by the note id only.
        const bool fullNameHostile = what.rfind("FullName", 0) == 0;
        rows.push_back({what, fullNameHostile ? "" : "Hostile " + std::to_string(rows.size()), reason});
    };
    // Four fields with ten variants each give 40 documents. Type has to be a key although it lists
    // no reason, or its ten documents would not be made. With the three path rows and Ann and Bob
    // the directory holds 45 documents, fewer than one batch.
    for (const auto &[field, fieldReasons] : reasons) {
        for (const Variant &variant : variants) {
            const std::string number = std::to_string(rows.size());
            std::map<std::string, std::string> items = {{"FullName", "[\"Hostile " + number + "\"]"},
                                                        {"MailFile", "\"mail/hostile\""},
                                                        {"MailServer", "\"Mail1/Acme\""},
                                                        {"Type", "\"Person\""}};
            // The plain value the variant builds on. For the other fields the JSON quotes are cut
            // off: "mail/hostile" with its quotes has 14 characters, and 12 of them from position
            // 1 remain. FullName is a JSON list, so its text is put together anew.
            const std::string base =
                field == "FullName" ? "Hostile " + number : items[field].substr(1, items[field].size() - 2);
            items[field] = variant.json(base);
            // A variant without a listed reason, such as a NUL in MailFile, becomes a row in which
            // no failure may name the document.
            const auto reason = fieldReasons.find(variant.what);
            addDocument(field + " " + variant.what, items, reason == fieldReasons.end() ? L"" : reason->second);
        }
    }
    // Leaves each item in its usual form and varies only the path of the mail file. The name has
    // to carry the row's number, because addDocument expects "Hostile" with that number.
    const auto pathRow = [&](const std::string &what, const std::string &path, const std::wstring &reason) {
        const std::string number = std::to_string(rows.size());
        addDocument(what,
                    {{"FullName", "[\"Hostile " + number + "\"]"},
                     {"MailFile", "\"" + path + "\""}, // path is JSON text already
                     {"MailServer", "\"Mail1/Acme\""},
                     {"Type", "\"Person\""}},
                    reason);
    };
    // The path already ends in ".nsf", so the message repeats it unchanged. The row after it has
    // no suffix, and its message shows one added.
    pathRow("absolute path outside", outside,
            L"Filepath outside the data directory: " + std::wstring(outside.begin(), outside.end()));
    // Escaped twice: the C++ literal yields JSON text with doubled backslashes, and the stored
    // item is \outside\mail. A leading backslash must count as an absolute path just as a slash
    // does.
    pathRow("absolute path with backslashes", "\\\\outside\\\\mail",
            L"Filepath outside the data directory: \\outside\\mail.nsf");
    // An absolute path is refused only when it leads out of the data directory. This one points at
    // the same hostile.nsf as the relative paths do and must be accepted.
    pathRow("absolute path inside", domino_test::DataDirectory() + "/mail/hostile.nsf", L"");
    ImportNotes("names.nsf", "{\"notes\": [" + json + "]}");

    // Verbose, so that the descriptions, which repeat the values of the directory, are examined as
    // well as the failures.
    NAB::NabImport job(50, L"Mail1/Acme", false, true);
    const Cycle cycle = RunCycle(job);
    // A failure must be a single line, so a line feed counts against it. The descriptions span
    // several lines by design and may contain line feeds.
    for (const std::wstring &text : cycle.failures)
        EXPECT_FALSE(HasRawControl(text, false)) << Utf8(text);
    for (const std::wstring &text : cycle.descriptions)
        EXPECT_FALSE(HasRawControl(text, true)) << Utf8(text);

    for (std::size_t index = 0; index < rows.size(); ++index) {
        const Row &row = rows[index];
        SCOPED_TRACE(row.what);
        // Case is an item made for this test alone, so it finds a document even when its name,
        // path or type is the altered part.
        FormulaSearch search("names.nsf", "SELECT Case=\"" + std::to_string(index) + "\"");
        search.Execute();
        ASSERT_EQ(search.GetCount(), 1u);
        char id[16] = {};
        std::snprintf(id, sizeof id, "0x%08X", static_cast<unsigned>(search.GetNoteIds()[0]));
        // The closing bracket is left open here, because either it or the FullName follows the
        // note id.
        std::wstring name = L" (note id " + std::wstring(id, id + std::strlen(id));
        name += row.fullName.empty()
                    ? L")"
                    : L", FullName \"" + std::wstring(row.fullName.begin(), row.fullName.end()) + L"\")";
        // Gathers the failures that carry this note id, wherever it stands in the text. The search
        // leaves out the closing bracket, so it matches with and without a FullName.
        std::vector<std::wstring> naming;
        for (const std::wstring &failure : cycle.failures)
            if (failure.find(L" (note id " + std::wstring(id, id + std::strlen(id))) != std::wstring::npos)
                naming.push_back(failure);
        // Nothing may be reported for such a document. Whether it was imported or passed over is
        // not decided here.
        if (row.reason.empty()) {
            EXPECT_EQ(naming, std::vector<std::wstring>{});
            continue;
        }
        // Exactly one failure per refused document; the full list is printed when the number is
        // wrong.
        ASSERT_EQ(naming.size(), 1u) << Utf8(row.reason) << "\n" << Utf8(JoinTexts(cycle.failures));
        // The start must be the reason and the end the naming. What lies between, such as the
        // status text of a failed open, is left unchecked.
        EXPECT_EQ(naming[0].rfind(row.reason, 0), 0u) << Utf8(naming[0]);
        EXPECT_EQ(naming[0].substr(naming[0].size() - name.size()), name) << Utf8(naming[0]);
    }
    std::map<std::string, StoredNote> documents = DocumentsByReplicaId();
    // Ann and Bob must have come through beside the refused entries, and the accepted rows must
    // have produced the document of hostile.nsf. The map has one entry per id, so this shows
    // presence and not the number of documents.
    for (const char *replicaId : {"000000010000002A", "000000010000002B", "000000010000002C"})
        EXPECT_EQ(documents.count(replicaId), 1u) << replicaId;
    EXPECT_EQ(documents.count("000000010000002D"), 0u) << "the database outside the data directory was imported";
}

} // namespace
} // namespace import_test
