// RouterTestData - a temporary installation for the hook library's tests, and helpers over the raw API.
//
// CreateInstallation gives a temporary root a data directory, a notes.ini (ServerName "Mail1/Acme") that
// NSTANDIN_NOTESINI names, and a RURizi.zor; RemoveInstallation ends the API and removes the root. The tests do both
// around the whole run (RouterTestEnvironment.cpp), the benchmarks around theirs. Helpers write the active
// configuration, user profile documents and mail databases, build incoming notes as the router hands them over,
// read the per-user profile notes and list what a mail database holds (through nsfctl dump).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "domino/types.h"

#include "tests/support/TypedItems.h"

namespace router_test {

void CreateInstallation();
void RemoveInstallation();
const std::string &DataDirectory();

using test_support::ListItem;
using test_support::NumberItem;
using test_support::TextItem;
using test_support::TypedItem;

// Replaces the configuration documents of RURizi.zor by one active document with these items.
void WriteConfiguration(const std::vector<TypedItem> &items);
// Stores an "rvProfile" document in RURizi.zor; returns its note id.
NOTEID AddUserProfile(const std::vector<TypedItem> &items);
// Rewrites a stored note of RURizi.zor: the items given replace those of the same name; names in remove go.
void ChangeNote(NOTEID id, const std::vector<TypedItem> &items, const std::vector<std::string> &remove = {});

// A new mail database "mail/<name>.nsf" with a replica id made from the counter; returns the replica id text.
struct MailFile {
    std::string path;      // relative to the data directory
    std::string replicaId; // 16 upper-case hexadecimal digits
};
MailFile CreateMailFile(const std::string &name);

// An open mail database with one new note carrying the items, as the router hands it to the hook.
class IncomingNote {
public:
    IncomingNote(const MailFile &mail, const std::vector<TypedItem> &items);
    ~IncomingNote();
    DBHANDLE Database() const { return database_; }
    NOTEHANDLE Note() const { return note_; }
    // What the server does after the hook: stores the note when the hook answered 0.
    void FinishStore(STATUS hookStatus);

private:
    DBHANDLE database_ = NULLHANDLE;
    NOTEHANDLE note_ = NULLHANDLE;
};

// One document of a mail database as nsfctl dump lists it.
struct StoredNote {
    unsigned id = 0;
    std::vector<unsigned> folders;
    std::set<std::string> items;
};
struct MailContent {
    std::vector<StoredNote> documents;
    // The folder design notes by title.
    std::map<std::string, unsigned> folders;
};
MailContent ReadMailFile(const MailFile &mail);
// The verdict items that the hook must never leave on a stored note.
bool CarriesVerdictItems(const StoredNote &note);

// The number items of the per-user profile note of a replica id (absent items are missing from the map).
std::map<std::string, double> ReadUserCounters(const std::string &replicaId);
// Sets the counters on the per-user profile note of a replica id (making it when there is none) and drops its memory
// of the messages counted.
void WriteUserCounters(const std::string &replicaId, const std::map<std::string, double> &counters);
// Replaces every statistic note of RURizi.zor by one of this server and the current hour with these counters.
void WriteStatistics(const std::map<std::string, double> &counters);
// The counters of the statistic notes, each summed over them, and how many notes there are ("notes").
std::map<std::string, double> ReadStatistics();
std::string ReadUserProfileNoteText(const std::string &replicaId, const std::string &name);
// The text of every hook log file in the product folder, joined.
std::string ReadHookLogs();
// Removes the hook log files.
void RemoveHookLogs();

} // namespace router_test
