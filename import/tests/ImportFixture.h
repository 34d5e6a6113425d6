// ImportFixture - the stand-in installation of the import and synchronisation tests.
//
// Builds on common's temporary installation (data directory and notes.ini with ServerName "Mail1/Acme"). Before each
// test RURizi.zor, names.nsf and the mail folder start empty, the default recipient profile holds FilterSetting "1",
// notes.ini holds no Names, StandIn_Servers or rvl_use_names_nsf, and a second data directory serves the server
// "Mail2/Acme". Directory documents, mail files and profile notes are made by nsfctl, as an administrator's tools
// would make them; bulk mail files through the raw API. Readers return what reached the databases; RunCycle runs one
// whole import pass and gathers its counters and messages.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "domino/types.h"

#include "import/NabImport.h"

#include "tests/support/ProfileNotes.h"

namespace import_test {

using profile_test::NumberItem;
using profile_test::StoredNote;
using profile_test::TextItem;
using profile_test::TypedItem;

constexpr char kConfiguration[] = "RURizi.zor";
constexpr char kMappedServer[] = "Mail2/Acme";

// The data directory of Mail2/Acme, mapped by StandIn_Servers once MapSecondServer has run.
std::string MappedDataDirectory();
void MapSecondServer();

// Runs nsfctl with the arguments (each passed as one word); fails the test when it does not succeed.
void Nsfctl(const std::vector<std::string> &arguments);
// nsfctl person in a database of the data directory (or any path).
void AddPerson(const std::string &book, const std::vector<std::string> &fullNames, const std::string &mailFile,
               const std::string &mailServer = "Mail1/Acme");
// nsfctl create of a mail file below a data directory with a title and a replica id.
void CreateMailFile(const std::string &path, const std::string &title, const std::string &replicaId,
                    const std::string &dataDirectory = "");
// The same through the API, for many files at once.
void CreateMailFileQuickly(const std::string &path, const std::string &title, const std::string &replicaId);
// nsfctl import of a JSON description ({"notes": [...]}) into a database.
void ImportNotes(const std::string &database, const std::string &json);
void SetIni(const std::string &name, const std::string &value);

// The user profile documents, in note-id order.
std::vector<NOTEID> UserProfileDocuments();
StoredNote ReadDocument(NOTEID id);
// The per-user profile note "rvProfile" of a key; an empty note when none is stored.
StoredNote ReadProfileNote(const std::string &userKey);
void StoreProfileNote(const std::string &userKey, const std::vector<TypedItem> &items);
NOTEID StoreUserProfileDocument(const std::vector<TypedItem> &items);
// The value of a number item of a stored note; -1 when the note has no number item of that name.
double NumberOf(const StoredNote &note, const std::string &name);
// The stand-in's text for a status.
std::wstring StatusText(STATUS status);
std::string Utf8(const std::wstring &text);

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
Cycle RunCycle(NAB::NabImport &job, const std::function<void()> &beforeBatches = {});

class ImportTest : public domino_test::DominoTest {
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace import_test
