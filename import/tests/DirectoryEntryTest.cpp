// The directory entry: reading Person and Database documents, its text block, the path completion and the mail-file
// access with every failure recorded in the entry.
#include "import/DirectoryEntry.h"

#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "domino/api.h"
#include "domino/standin.h"

#include "common/FormulaSearch.h"
#include "common/NoteHandle.h"
#include "common/NsfDbConnection.h"
#include "common/NsfNote.h"

#include "import/tests/ImportFixture.h"

#include "tests/support/FaultTable.h"

namespace import_test {
namespace {

// Status the fault table injects; its text ends up in the expected messages.
constexpr STATUS kRefused = ERR_SI_DB_IO;

// Returns the note ids of every document in the database. The callers rely on the order in which
// documents were added: ReadEntries is matched to its rows by index, and PersonEntry takes the
// last id as the newest document.
std::vector<NOTEID> AllDocuments(const std::string &database) {
    FormulaSearch search(database, "SELECT @All");
    search.Execute();
    return search.GetNoteIds();
}

// Imports the documents into names.nsf and reads each back as a directory entry, or the text of its failure.
struct Outcome {
    // Has a value only if the constructor succeeded; in that case the error text stays empty.
    std::optional<DirectoryEntry> entry;
    std::wstring error;
};
// Takes note objects separated by commas and puts them into the "notes" array itself. Every
// document of names.nsf gives one outcome, so documents already there would be read too and shift
// the indexes the callers use.
std::vector<Outcome> ReadEntries(const std::string &notesJson) {
    ImportNotes("names.nsf", "{\"notes\": [" + notesJson + "]}");
    std::vector<Outcome> outcomes;
    NsfDbConnection names("names.nsf");
    for (NOTEID id : AllDocuments("names.nsf")) {
        // The note handle and its item reader live for one turn of the loop, so they are gone
        // before names.Close() below.
        NoteHandle note(names, id);
        NsfNote items(note);
        Outcome outcome;
        try {
            // If the constructor throws, emplace leaves the optional empty, which is how a failure
            // shows in the outcome.
            outcome.entry.emplace(items);
        } catch (DirectoryEntry::DirectoryEntryError error) {
            // The exception's type is put before its message, so a row checks which of the three
            // types left the constructor as well as the text. Any other exception leaves this
            // helper and fails the test.
            outcome.error = L"DirectoryEntryError " + error.Message();
        } catch (NsfNote::NsfNoteItemNotPresent error) {
            outcome.error = L"NsfNoteItemNotPresent " + error.Message();
        } catch (NsfNote::NsfNoteInvalidItemType error) {
            outcome.error = L"NsfNoteInvalidItemType " + error.Message();
        }
        outcomes.push_back(std::move(outcome));
    }
    names.Close();
    return outcomes;
}

// One Person entry for each mail file, imported into names.nsf at once.
std::vector<DirectoryEntry> PersonEntries(const std::vector<std::string> &mailFiles) {
    std::string json;
    for (const std::string &mailFile : mailFiles) {
        // The comma goes before every object but the first. The mail file name is pasted in as it
        // is, so it must not contain characters that JSON would need escaped, such as a quote or a
        // backslash.
        json += std::string(json.empty() ? "" : ",") +
                R"({"class": "document", "items": {"Type": "Person", "FullName": ["Ann Lee"], "MailServer": )"
                R"("Mail1/Acme", "MailFile": ")" +
                mailFile + "\"}}";
    }
    std::vector<DirectoryEntry> entries;
    // Dereferenced without a check: the fixed Person items above are all valid, so every outcome
    // is expected to hold an entry.
    for (Outcome &outcome : ReadEntries(json))
        entries.push_back(*outcome.entry);
    return entries;
}

// Adds one Person and reads it back through the last id, so a test can call it several times and
// get the new entry each time. The entry is used after the note and the connection have gone out
// of scope.
DirectoryEntry PersonEntry(const std::string &mailFile, const std::string &mailServer = "Mail1/Acme") {
    AddPerson("names.nsf", {"CN=Ann Lee/O=Acme", "Ann Lee"}, mailFile, mailServer);
    const std::vector<NOTEID> ids = AllDocuments("names.nsf");
    NsfDbConnection names("names.nsf");
    NoteHandle note(names, ids.back());
    NsfNote items(note);
    return DirectoryEntry(items);
}

class DirectoryEntryTest : public ImportTest {};

TEST_F(DirectoryEntryTest, DocumentsBecomeEntriesOrNamedFailures) {
    // The document is the inside of an "items" object, without its braces. An empty error marks a
    // row that must give an entry; the failing rows leave type and fullName null.
    struct Row {
        const char *document; // items of one directory document
        const wchar_t *type;
        const wchar_t *fullName;
        std::size_t fullNames;
        const wchar_t *error;
    };
    // Several full names are joined without a separator, so "a", "b", "c" read as "abc" with a
    // count of 3, and a single text counts as a list of one. A Database entry ignores FullName. A
    // missing or wrongly typed FullName leaves the constructor as the note's own exception, while
    // the wrong types in Type, MailFile and MailServer come wrapped in a DirectoryEntryError.
    const std::vector<Row> rows = {
        {R"("Type": "Person", "FullName": ["CN=User One/O=Org", "User One"], "MailServer": "Mail1/Acme",
            "MailFile": "mail/one")",
         L"Person", L"CN=User One/O=OrgUser One", 2, L""},
        {R"("Type": "Person", "FullName": "Ann Lee", "MailFile": "mail/ann")", L"Person", L"Ann Lee", 1, L""},
        {R"("Type": "Person", "FullName": ["a", "b", "c"])", L"Person", L"abc", 3, L""},
        {R"("Type": "Database", "FullName": ["Not read"], "MailFile": "mail/db")", L"Database", L"", 0, L""},
        // The type is compared with its letter case: the search's formula could never select these.
        {R"("Type": "person", "FullName": ["x"])", nullptr, nullptr, 0,
         L"DirectoryEntryError Unknown directory-entry type: person"},
        {R"("Type": "PERSON", "FullName": ["x"])", nullptr, nullptr, 0,
         L"DirectoryEntryError Unknown directory-entry type: PERSON"},
        {R"("Form": "Person", "FullName": ["x"])", nullptr, nullptr, 0, L"DirectoryEntryError Directory Type not set."},
        {R"("Type": "", "FullName": ["x"])", nullptr, nullptr, 0, L"DirectoryEntryError Directory Type not set."},
        {R"("Type": 1)", nullptr, nullptr, 0,
         L"DirectoryEntryError Could not read directory entry: Invalid item-type \"Type\" : Item is not type Text."},
        {R"("Type": "Person", "FullName": ["x"], "MailFile": 42)", nullptr, nullptr, 0,
         L"DirectoryEntryError Note error: Invalid item-type \"MailFile\" : Item is not type Text."},
        {R"("Type": "Database", "MailServer": 7)", nullptr, nullptr, 0,
         L"DirectoryEntryError Could not read database Directory entry: Invalid item-type \"MailServer\" : Item is "
         L"not type Text."},
        {R"("Type": "Person", "MailFile": "mail/nofullname")", nullptr, nullptr, 0,
         L"NsfNoteItemNotPresent Item is not present in Note."},
        {R"("Type": "Person", "FullName": 3)", nullptr, nullptr, 0,
         L"NsfNoteInvalidItemType Item \"FullName\" is not type TextList (or Text)"},
    };
    // All rows are imported in one go, in table order, which ties outcome n to row n.
    std::string json;
    for (const Row &row : rows)
        json += std::string(json.empty() ? "" : ",") + "{\"class\": \"document\", \"items\": {" + row.document + "}}";
    const std::vector<Outcome> outcomes = ReadEntries(json);
    // Stops the test on a different count, since the loop below would otherwise index past the end
    // or compare the wrong pairs.
    ASSERT_EQ(outcomes.size(), rows.size());
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const Row &row = rows[index];
        const Outcome &outcome = outcomes[index];
        SCOPED_TRACE(row.document);
        // Failing rows end here, before their null type and fullName could be compared.
        if (row.error[0] != L'\0') {
            EXPECT_FALSE(outcome.entry.has_value());
            EXPECT_EQ(outcome.error, row.error);
            continue;
        }
        ASSERT_TRUE(outcome.entry.has_value()) << Utf8(outcome.error);
        const DirectoryEntry &entry = *outcome.entry;
        EXPECT_EQ(entry.GetType(), row.type);
        EXPECT_EQ(entry.GetFullName(), row.fullName);
        EXPECT_EQ(entry.GetFullNames().size(), row.fullNames);
        // Constructing an entry only reads the directory document. It starts out ready with an
        // empty status; the replica id and the name stay empty until Open() reads them from the
        // mail file.
        EXPECT_TRUE(entry.IsReadyForImport());
        EXPECT_EQ(entry.GetStatus(), L"");
        EXPECT_EQ(entry.GetReplicaId(), L"");
        EXPECT_EQ(entry.GetName(), L"");
    }
    // A Person without MailServer and MailFile is no error until its mail file is opened.
    EXPECT_EQ(outcomes[2].entry->GetMailServer(), L"");
    EXPECT_EQ(outcomes[2].entry->GetFilePath(), L"");
    EXPECT_EQ(outcomes[0].entry->GetMailServer(), L"Mail1/Acme");
    EXPECT_EQ(outcomes[0].entry->GetFilePath(), L"mail/one");
}

// The same entry is printed before and after Open(), which completes the path from mail/alee to
// mail/alee.nsf and fills in the replica id and the name.
TEST_F(DirectoryEntryTest, TextBlockOfAFreshAndOfAnOpenedEntry) {
    CreateMailFile("mail/alee.nsf", "Ann's mail", "000000010000002A");
    DirectoryEntry entry = PersonEntry("mail/alee");
    // The argument is the number of tabs before each line after the heading: two here, none in the
    // second block. The full names run together, as GetFullName() returns them.
    EXPECT_EQ(entry.ToString(2), L"DIRECTORY ENTRY:"
                                 L"\n\t\tType............: Person"
                                 L"\n\t\tReplicaId.......: "
                                 L"\n\t\tServer name.....: Mail1/Acme"
                                 L"\n\t\tFilepath........: mail/alee"
                                 L"\n\t\tName............: "
                                 L"\n\t\tFull name.......: CN=Ann Lee/O=AcmeAnn Lee"
                                 L"\n\t\tStatus..........: "
                                 L"\n\t\tReady for import: Yes");
    entry.Open();
    EXPECT_EQ(entry.ToString(0), L"DIRECTORY ENTRY:"
                                 L"\nType............: Person"
                                 L"\nReplicaId.......: 000000010000002A"
                                 L"\nServer name.....: Mail1/Acme"
                                 L"\nFilepath........: mail/alee.nsf"
                                 L"\nName............: Ann's mail"
                                 L"\nFull name.......: CN=Ann Lee/O=AcmeAnn Lee"
                                 L"\nStatus..........: "
                                 L"\nReady for import: Yes");
    // The UTF-8 forms are checked after Open() because that is where they get their values: an
    // Open() that stops at a missing path leaves them empty.
    EXPECT_EQ(entry.GetReplicaIdUtf8(), "000000010000002A");
    EXPECT_EQ(entry.GetFilePathUtf8(), "mail/alee.nsf");
    EXPECT_EQ(entry.GetMailServerUtf8(), "Mail1/Acme");
}

TEST_F(DirectoryEntryTest, PathCompletionLooksAtThreeCharactersInAnyCase) {
    // Only the last three characters count, without the dot: "mail/ansf" ends in nsf and stays as
    // it is, while "mail/a.box" becomes "mail/a.box.nsf". Names shorter than three characters,
    // such as "ab" and "x", get the extension as well. The letter case of an existing extension is
    // kept.
    const std::vector<std::pair<std::string, std::wstring>> rows = {
        {"mail/a", L"mail/a.nsf"},
        {"mail/a.nsf", L"mail/a.nsf"},
        {"mail/a.ntf", L"mail/a.ntf"},
        {"mail/ansf", L"mail/ansf"},
        {"mail/JDOE.NSF", L"mail/JDOE.NSF"},
        {"mail/b.NtF", L"mail/b.NtF"},
        {"mail/a.box", L"mail/a.box.nsf"},
        {"ab", L"ab.nsf"},
        {"x", L"x.nsf"},
        {"mail/jürgen+news", L"mail/jürgen+news.nsf"},
    };
    std::vector<std::string> mailFiles;
    for (const auto &row : rows)
        mailFiles.push_back(row.first);
    std::vector<DirectoryEntry> entries = PersonEntries(mailFiles);
    ASSERT_EQ(entries.size(), rows.size());
    for (std::size_t index = 0; index < rows.size(); ++index) {
        // Called directly, without Open(), so none of these mail files has to exist.
        entries[index].CheckFilePath();
        EXPECT_EQ(entries[index].GetFilePath(), rows[index].second) << rows[index].first;
    }
}

// Every failure of Open() must reach the caller as an exception and also stay in the entry, as its
// status and as not ready for import.
TEST_F(DirectoryEntryTest, MailFileFailuresAreKeptInTheEntry) {
    CreateMailFile("mail/alee.nsf", "Ann's mail", "000000010000002A");
    const std::wstring refused = StatusText(kRefused);
    struct Row {
        test_support::Fault fault; // injected once; the filter is the mail file's name, where the call names it
        std::string mailFile;
        std::wstring message;
        int stepsDone; // 1: the replica id was read before the failure, 2: the title too
        int closes;    // close calls for the mail file: closed once opened, again after a refused close
    };
    // The rows follow the order of work in Open(): check the path, construct the net path, open,
    // read the replica id, read the title, close. Each fault stops one step, and stepsDone and
    // closes say what was reached by then. The row for mail/nobody needs no fault, because that
    // file is never created.
    const std::vector<Row> rows = {
        {.fault = {}, .mailFile = "", .message = L"Filepath not set.", .stepsDone = 0, .closes = 0},
        {.fault = {},
         .mailFile = "mail/nobody",
         .message =
             L"NSFDbOpenExtended failed (Path: Mail1/Acme!!mail/nobody.nsf): " + StatusText(ERR_SI_FILE_NOT_FOUND),
         .stepsDone = 0,
         .closes = 0},
        {.fault = {.call = "OSPathNetConstruct"},
         .mailFile = "mail/alee",
         .message = L"OSPathNetConstruct failed: " + refused,
         .stepsDone = 0,
         .closes = 0},
        {.fault = {.call = "NSFDbOpenExtended", .filter = "alee"},
         .mailFile = "mail/alee",
         .message = L"NSFDbOpenExtended failed (Path: Mail1/Acme!!mail/alee.nsf): " + refused,
         .stepsDone = 0,
         .closes = 0},
        {.fault = {.call = "NSFDbReplicaInfoGet", .filter = "alee"},
         .mailFile = "mail/alee",
         .message = L"Could not read replicaId: Could not retrieve replica information: " + refused,
         .stepsDone = 0,
         .closes = 1},
        {.fault = {.call = "NSFDbInfoGet", .filter = "alee"},
         .mailFile = "mail/alee",
         .message = L"Could not read dbtitle: " + refused,
         .stepsDone = 1,
         .closes = 1},
        {.fault = {.call = "NSFDbClose", .filter = "alee"},
         .mailFile = "mail/alee",
         .message = L"Could not close dbconnection: Could not close connection to the database: " + refused + L".",
         .stepsDone = 2,
         .closes = 2},
    };
    std::vector<std::string> mailFiles;
    for (const Row &row : rows)
        mailFiles.push_back(row.mailFile);
    // All entries are made before any fault is armed, so building them can't use up a refusal
    // meant for Open().
    std::vector<DirectoryEntry> entries = PersonEntries(mailFiles);
    ASSERT_EQ(entries.size(), rows.size());
    // Moves on with each call of the function below, so it relies on the rows being run once each
    // and in order.
    std::size_t index = 0;
    test_support::RunFaultTable(
        rows,
        [&](const Row &row, const test_support::FaultSwitch &fault) {
            DirectoryEntry &entry = entries[index++];
            SCOPED_TRACE(row.message);
            // Taken anew for each row, since the counters keep running through the whole table.
            const DWORD constructs = NSTANDIN_CallCount("OSPathNetConstruct");
            const DWORD closes = NSTANDIN_CallCount("NSFDbClose");
            fault.Arm();
            try {
                entry.Open();
                ADD_FAILURE() << "Open did not fail";
            } catch (DirectoryEntry::DirectoryEntryError error) {
                EXPECT_EQ(error.Message(), row.message);
            }
            // Lifted before the checks, so that the fault covers Open() alone.
            fault.Clear();
            // The status holds the same text as the exception, so the cause can still be read from
            // the entry after the exception was handled.
            EXPECT_EQ(entry.GetStatus(), row.message);
            EXPECT_FALSE(entry.IsReadyForImport());
            // What was read before the failure is kept. When NSFDbInfoGet is refused, stepsDone is
            // 1: the replica id is there and the title is empty. When only the close is refused,
            // both are there, yet the entry is not ready.
            EXPECT_EQ(entry.GetReplicaId(), row.stepsDone >= 1 ? L"000000010000002A" : L"");
            EXPECT_EQ(entry.GetName(), row.stepsDone >= 2 ? L"Ann's mail" : L"");
            // Without a file path Open() stops before its first API call. The server's UTF-8 form
            // is then empty too, although the document names Mail1/Acme.
            if (row.mailFile.empty()) {
                EXPECT_EQ(NSTANDIN_CallCount("OSPathNetConstruct"), constructs) << "no API call without a path";
                EXPECT_EQ(entry.GetFilePathUtf8(), "");
                EXPECT_EQ(entry.GetMailServerUtf8(), "");
            } else {
                // Holds for files that could not be opened as well: the UTF-8 path matches the
                // completed one with its .nsf.
                EXPECT_EQ(entry.GetFilePathUtf8(), Utf8(entry.GetFilePath()));
                EXPECT_EQ(entry.GetMailServerUtf8(), "Mail1/Acme");
            }
            // A file that was never opened must not be closed, and one that was opened must be
            // closed even when reading it fails. A refused close is followed by a second call,
            // hence 2 in the last row.
            EXPECT_EQ(NSTANDIN_CallCount("NSFDbClose") - closes, static_cast<DWORD>(row.closes));
        },
        kRefused);
}

// Opens a mail file through a server name other than Mail1/Acme and checks that umlauts and ß come
// through in the path, the title and the error message.
TEST_F(DirectoryEntryTest, AMailFileOnAnotherServerAndTextsOutsideAscii) {
    MapSecondServer();
    // Created in the mapped data directory, so it is found only when the entry's server name is
    // used to open it.
    CreateMailFile("mail/jürgen+news.nsf", "Posteingang Jürgen Weiß", "00000002000000F1", MappedDataDirectory());
    DirectoryEntry entry = PersonEntry("mail/jürgen+news", "CN=Mail2/O=Acme");
    entry.Open();
    EXPECT_EQ(entry.GetName(), L"Posteingang Jürgen Weiß");
    EXPECT_EQ(entry.GetReplicaId(), L"00000002000000F1");
    EXPECT_EQ(entry.GetFilePath(), L"mail/jürgen+news.nsf");

    // Adds a second Person to the same names.nsf; its mail file is never created, so Open() has to
    // fail.
    DirectoryEntry missing = PersonEntry("mail/fräulein+x", "CN=Mail2/O=Acme");
    EXPECT_THROW(missing.Open(), DirectoryEntry::DirectoryEntryError);
    // The message shows the path as it was opened, the server name before "!!" and the .nsf
    // already added, with the umlaut intact.
    EXPECT_EQ(missing.GetStatus(), L"NSFDbOpenExtended failed (Path: CN=Mail2/O=Acme!!mail/fräulein+x.nsf): " +
                                       StatusText(ERR_SI_FILE_NOT_FOUND));
}

} // namespace
} // namespace import_test
