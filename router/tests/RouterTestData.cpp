// RouterTestData - the temporary installation and the raw-API helpers of the hook library's tests.
#include "RouterTestData.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "domino/api.h"
#include "domino/standin.h"

#include "tests/support/ScratchInstallation.h"
#include "tests/support/Spawn.h"

namespace router_test {

namespace {

// These are filled once by CreateInstallation, and the helpers below depend on them, so it has to
// run before anything else here. g_data is a copy of the directory's path, used where a full path
// is needed: to create a database, to dump a mail file and to find the log folder. Elsewhere
// databases are opened by a name relative to the data directory. Most helpers open RURizi.zor for
// one call only and pass nothing to each other except through what is stored in it.
std::unique_ptr<test_support::ScratchInstallation> g_scratch;
std::string g_root;
std::string g_data;

// Turns any status but NOERROR into an exception, so a broken preparation step ends the test
// instead of leaving it to run on half-made data. The status appears in decimal: 0x0103 reads as
// 259 in the message.
void Check(STATUS status, const char *what) {
    if (status != NOERROR)
        throw std::runtime_error(std::string(what) + " failed with status " + std::to_string(status));
}

// Changes the open note in memory only. The caller has to store the note afterwards, or the item
// is lost when the note is closed.
void Write(NOTEHANDLE note, const TypedItem &item) {
    Check(test_support::SetItem(note, item), ("writing item " + item.name).c_str());
}

// Ties the handle to a scope, so that a Check that throws further down still closes the database.
// When the open itself fails the constructor throws, the destructor does not run, and no null
// handle is closed.
struct Database {
    explicit Database(const std::string &path) { Check(NSFDbOpen(path.c_str(), &handle), "NSFDbOpen"); }
    ~Database() { NSFDbClose(handle); }
    DBHANDLE handle = NULLHANDLE;
};

// Callback for NSFSearch. The untyped parameter must be the address of a std::vector<NOTEID>, as
// both searches in this file pass it. Returning NOERROR lets the search go on to the next match.
STATUS CollectId(void *parameter, SEARCH_MATCH *match, ITEM_TABLE *) {
    static_cast<std::vector<NOTEID> *>(parameter)->push_back(match->ID.NoteID);
    return NOERROR;
}

// The items of the per-user profile note of a replica id, as stored.
std::vector<TypedItem> UserProfileItems(const std::string &replicaId) {
    // Profile name and replica id together are the key of the note. This is not the document that
    // AddUserProfile stores, although both use the text "rvProfile": that one is an ordinary
    // document with a Form item.
    const std::string profile = "rvProfile";
    Database database("RURizi.zor");
    NOTEHANDLE note = NULLHANDLE;
    Check(NSFProfileOpen(database.handle, profile.data(), static_cast<WORD>(profile.size()), replicaId.data(),
                         static_cast<WORD>(replicaId.size()), TRUE, &note),
          "NSFProfileOpen");
    std::vector<TypedItem> items;
    // The status is kept and checked only after the note is closed, because Check may throw and
    // would then skip the close.
    const STATUS status = test_support::ReadItems(note, items);
    NSFNoteClose(note);
    Check(status, "NSFItemScan");
    return items;
}

// The environment variable wins when it is set and not empty. Otherwise the path is built from the
// running executable, not from the working directory: a test binary in /b/bin gives
// /b/bin/../stage/prog/nsfctl.
std::string NsfctlPath() {
    const char *build = std::getenv("RV_BUILD_DIR");
    if (build != nullptr && *build != '\0')
        return std::string(build) + "/stage/prog/nsfctl";
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "../stage/prog/nsfctl").string();
}

} // namespace

// The notes.ini is written before NSFDbCreate, the first API call here. The mail directory has to
// exist as well, because CreateMailFile puts its databases there. The server name is the one
// WriteStatistics puts on its note, so the two must be changed together.
void CreateInstallation() {
    g_scratch = std::make_unique<test_support::ScratchInstallation>("rvrouter");
    g_scratch->WriteNotesIni("ServerName=Mail1/Acme\n");
    g_root = g_scratch->Root();
    g_data = g_scratch->DataDirectory();
    std::filesystem::create_directories(g_data + "/mail");
    Check(NSFDbCreate((g_data + "/RURizi.zor").c_str(), 0, TRUE), "NSFDbCreate RURizi.zor");
}

// The API is ended first, while the files it may still hold open exist; only then is the scratch
// installation given up.
void RemoveInstallation() {
    NotesTerm();
    g_scratch.reset();
}

// Empty until CreateInstallation has run.
const std::string &DataDirectory() {
    return g_data;
}

// Deletes every document whose ActiveConfiguration is "Yes" before adding the new one, so exactly
// one active configuration remains however often a test calls this. Documents without that value
// are left alone.
void WriteConfiguration(const std::vector<TypedItem> &items) {
    Database database("RURizi.zor");
    FORMULAHANDLE formula = NULLHANDLE;
    WORD scratch = 0;
    STATUS error = NOERROR;
    const std::string text = "SELECT ActiveConfiguration = \"Yes\"";
    // The compiler insists on somewhere to put its error details. They all go to the same scratch
    // variable, as only the returned status is looked at.
    Check(NSFFormulaCompile(nullptr, 0, text.c_str(), static_cast<WORD>(text.size()), &formula, &scratch, &error,
                            &scratch, &scratch, &scratch, &scratch),
          "NSFFormulaCompile");
    std::vector<NOTEID> ids;
    Check(NSFSearch(database.handle, formula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, &CollectId, &ids, nullptr),
          "NSFSearch");
    OSMemFree(formula);
    // The ids were collected completely before the first deletion, so the search never walks over
    // a set of notes that is changing under it.
    for (NOTEID id : ids)
        Check(NSFNoteDelete(database.handle, id, 0), "NSFNoteDelete");
    NOTEHANDLE note = NULLHANDLE;
    Check(NSFNoteCreate(database.handle, &note), "NSFNoteCreate");
    Write(note, TextItem("Form", "voVazeiguration"));
    Write(note, TextItem("ActiveConfiguration", "Yes"));
    for (const TypedItem &item : items)
        Write(note, item);
    Check(NSFNoteUpdate(note, 0), "NSFNoteUpdate");
    NSFNoteClose(note);
}

// The caller's items must include REPLICAID if a profile is to be found by it; only the Form item
// is added here. The id returned is what ChangeNote needs to alter the document later.
NOTEID AddUserProfile(const std::vector<TypedItem> &items) {
    Database database("RURizi.zor");
    NOTEHANDLE note = NULLHANDLE;
    Check(NSFNoteCreate(database.handle, &note), "NSFNoteCreate");
    Write(note, TextItem("Form", "rvProfile"));
    for (const TypedItem &item : items)
        Write(note, item);
    Check(NSFNoteUpdate(note, 0), "NSFNoteUpdate");
    NOTEID id = 0;
    // The id is asked for after the update, since a new note receives its id when it is stored.
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    return id;
}

// Writing comes before removing, so a name given in both lists ends up absent. Items named in
// neither list keep their values.
void ChangeNote(NOTEID id, const std::vector<TypedItem> &items, const std::vector<std::string> &remove) {
    Database database("RURizi.zor");
    NOTEHANDLE note = NULLHANDLE;
    Check(NSFNoteOpen(database.handle, id, 0, &note), "NSFNoteOpen");
    for (const TypedItem &item : items)
        Write(note, item);
    // The status is deliberately not passed to Check: a name the note does not carry is no error.
    for (const std::string &name : remove)
        NSFItemDelete(note, name.c_str(), static_cast<WORD>(name.size()));
    Check(NSFNoteUpdate(note, 0), "NSFNoteUpdate");
    NSFNoteClose(note);
}

// Each call raises the counter, so mail files get distinct and repeatable replica ids within a
// run. The first call uses 0x101, which gives the words 0x2B01 and 0x101 and the text
// "0000010100002B01". The name must be new as well, because the database is created with the force
// flag and would replace an earlier file.
MailFile CreateMailFile(const std::string &name) {
    static DWORD counter = 0x100;
    ++counter;
    MailFile mail{"mail/" + name + ".nsf", ""};
    Check(NSFDbCreate((g_data + "/" + mail.path).c_str(), 0, TRUE), "NSFDbCreate mail file");
    Database database(mail.path);
    DBREPLICAINFO info{};
    Check(NSFDbReplicaInfoGet(database.handle, &info), "NSFDbReplicaInfoGet");
    info.ID.Innards[0] = 0x2A00 + counter;
    info.ID.Innards[1] = counter;
    Check(NSFDbReplicaInfoSet(database.handle, &info), "NSFDbReplicaInfoSet");
    // Sixteen digits and the terminating zero. The second word is printed first, which is the
    // order of a replica id in text form.
    char text[17] = {};
    std::snprintf(text, sizeof text, "%08X%08X", static_cast<unsigned>(info.ID.Innards[1]),
                  static_cast<unsigned>(info.ID.Innards[0]));
    mail.replicaId = text;
    return mail;
}

// The database stays open as long as the object lives, because the note belongs to it. The note
// exists in memory only until FinishStore, so a test that never calls that leaves the mail file
// without it. The caller's items are written after Form and Subject.
IncomingNote::IncomingNote(const MailFile &mail, const std::vector<TypedItem> &items) {
    Check(NSFDbOpen(mail.path.c_str(), &database_), "NSFDbOpen");
    Check(NSFNoteCreate(database_, &note_), "NSFNoteCreate");
    Write(note_, TextItem("Form", "Memo"));
    Write(note_, TextItem("Subject", "A message"));
    for (const TypedItem &item : items)
        Write(note_, item);
}

// The note is closed before the database it was created in. A note that was not stored is dropped
// here.
IncomingNote::~IncomingNote() {
    if (note_ != NULLHANDLE)
        NSFNoteClose(note_);
    if (database_ != NULLHANDLE)
        NSFDbClose(database_);
}

// A status other than NOERROR is not a failure of the test: the note is just not stored, and
// ReadMailFile will not list it.
void IncomingNote::FinishStore(STATUS hookStatus) {
    if (hookStatus == NOERROR)
        Check(NSFNoteUpdate(note_, 0), "NSFNoteUpdate of the incoming note");
}

// Reads the file through a separate process, so it shows what was stored and not what this process
// holds in memory. The dump is parsed line by line: a line starting with "note " opens a note, and
// the indented, quoted lines after it are that note's items. A dump that exits with an error
// throws with the tool's error output.
MailContent ReadMailFile(const MailFile &mail) {
    const std::string path = g_data + "/" + mail.path;
    const tool_test::RunOutput dump = tool_test::RunProgram(NsfctlPath(), {NsfctlPath(), "dump", path});
    if (dump.exitCode != 0)
        throw std::runtime_error("nsfctl dump failed: " + path + ": " + dump.errorOutput);
    const std::string &output = dump.output;
    MailContent content;
    std::istringstream lines(output);
    std::string line;
    StoredNote *current = nullptr;
    bool currentIsFolder = false;
    unsigned currentId = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("note ", 0) == 0) {
            // The ten characters after "note " are the id with its 0x prefix, which base 16
            // accepts: "0x000008FA" becomes 2298.
            currentId = static_cast<unsigned>(std::stoul(line.substr(5, 10), nullptr, 16));
            const bool document = line.find("class 0x0001") != std::string::npos;
            currentIsFolder = line.find("kind folder") != std::string::npos;
            // Without this reset, the items of a design note would be added to the document listed
            // before it.
            current = nullptr;
            if (document) {
                content.documents.push_back(StoredNote{currentId, {}, {}});
                // The pointer is taken anew after each push_back, which may move the earlier
                // elements. It is not used across two insertions.
                current = &content.documents.back();
                // A document may lie in several folders, so each occurrence is read. The marker is
                // 13 characters long, so the eight digits of the folder's id start at at + 13.
                for (std::size_t at = line.find(" in-folder 0x"); at != std::string::npos;
                     at = line.find(" in-folder 0x", at + 1)) {
                    current->folders.push_back(static_cast<unsigned>(std::stoul(line.substr(at + 13, 8), nullptr, 16)));
                }
            }
        } else if (line.rfind("  \"", 0) == 0) {
            // Position 2 holds the opening quote and the name starts at 3. In a line starting with
            // "Form" in quotes the closing quote is at 7, which gives a length of 4.
            const std::size_t end = line.find('"', 3);
            const std::string name = line.substr(3, end - 3);
            if (current != nullptr)
                current->items.insert(name);
            if (currentIsFolder && name == "$TITLE") {
                const std::size_t open = line.find("[\"");
                // The title may be printed as a list, where it follows the first bracket and
                // quote, or as a single value, where it follows the last blank and quote. Both
                // markers are two characters long, hence the + 2 in either case.
                const std::size_t valueStart = open != std::string::npos ? open + 2 : line.rfind(" \"") + 2;
                const std::size_t valueEnd = line.find('"', valueStart);
                content.folders[line.substr(valueStart, valueEnd - valueStart)] = currentId;
            }
        }
    }
    return content;
}

// Works by prefix, so a new item whose name starts with "Ravelin" counts as a verdict item without
// a change here. RavelinProcessed is the one such name that may stay.
bool CarriesVerdictItems(const StoredNote &note) {
    for (const std::string &name : note.items) {
        if (name.rfind("Ravelin", 0) == 0 && name != "RavelinProcessed")
            return true;
    }
    return false;
}

std::map<std::string, double> ReadUserCounters(const std::string &replicaId) {
    const std::vector<TypedItem> items = UserProfileItems(replicaId);
    std::map<std::string, double> counters;
    for (const char *name : {"stat_incoming", "stat_spam", "stat_language", "stat_infected"}) {
        // The first item of the name counts, as a read through the API takes it.
        const auto first =
            std::find_if(items.begin(), items.end(), [&](const TypedItem &item) { return item.name == name; });
        // The length is checked before NumberOf reads the value. A counter that is absent, of
        // another type or too short gets no entry, so a test can tell it from a stored 0.
        if (first != items.end() && first->type == TYPE_NUMBER && first->value.size() >= test_support::kNumberBytes)
            counters[name] = test_support::NumberOf(first->value);
    }
    return counters;
}

// Only the counters in the map are written; others on the note keep their values.
void WriteUserCounters(const std::string &replicaId, const std::map<std::string, double> &counters) {
    const std::string profile = "rvProfile";
    Database database("RURizi.zor");
    NOTEHANDLE note = NULLHANDLE;
    Check(NSFProfileOpen(database.handle, profile.data(), static_cast<WORD>(profile.size()), replicaId.data(),
                         static_cast<WORD>(replicaId.size()), TRUE, &note),
          "NSFProfileOpen");
    for (const auto &[name, value] : counters)
        Write(note, NumberItem(name, value));
    // 15 is the length of the item name. The status is ignored because the note may not have the
    // item yet.
    NSFItemDelete(note, "$RavelinCounted", 15);
    // Stored under the same name and key as it was opened with, so that UserProfileItems finds it
    // again. The status waits until the note is closed.
    const STATUS status = NSFProfileUpdate(note, profile.data(), static_cast<WORD>(profile.size()), replicaId.data(),
                                           static_cast<WORD>(replicaId.size()));
    NSFNoteClose(note);
    Check(status, "NSFProfileUpdate");
}

namespace {

// Works on the caller's open database. WriteStatistics deletes the notes found and ReadStatistics
// sums them; both get a finished list, so they may change notes while going through it.
std::vector<NOTEID> StatisticNotes(DBHANDLE database) {
    FORMULAHANDLE formula = NULLHANDLE;
    WORD scratch = 0;
    STATUS error = NOERROR;
    const std::string text = "SELECT Form = \"Statistic\"";
    Check(NSFFormulaCompile(nullptr, 0, text.c_str(), static_cast<WORD>(text.size()), &formula, &scratch, &error,
                            &scratch, &scratch, &scratch, &scratch),
          "NSFFormulaCompile");
    std::vector<NOTEID> ids;
    // The formula is freed before the status is checked, so a failed search does not leave it
    // allocated.
    const STATUS status =
        NSFSearch(database, formula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, &CollectId, &ids, nullptr);
    OSMemFree(formula);
    Check(status, "NSFSearch");
    return ids;
}

} // namespace

// The old notes go first, so ReadStatistics afterwards returns just these counters and a "notes"
// of 1, until something else adds a statistic note.
void WriteStatistics(const std::map<std::string, double> &counters) {
    Database database("RURizi.zor");
    for (NOTEID id : StatisticNotes(database.handle))
        Check(NSFNoteDelete(database.handle, id, 0), "NSFNoteDelete");
    NOTEHANDLE note = NULLHANDLE;
    Check(NSFNoteCreate(database.handle, &note), "NSFNoteCreate");
    TIMEDATE now{};
    OSCurrentTIMEDATE(&now);
    Write(note, TextItem("Form", "Statistic"));
    Check(NSFItemSetTime(note, "Date", &now), "NSFItemSetTime");
    Write(note, TextItem("Type", "Hour"));
    Write(note, TextItem("ServerName", "Mail1/Acme"));
    Write(note, TextItem("summarized", "0"));
    for (const auto &[name, value] : counters)
        Write(note, NumberItem(name, value));
    const STATUS status = NSFNoteUpdate(note, 0);
    NSFNoteClose(note);
    Check(status, "NSFNoteUpdate");
}

std::map<std::string, double> ReadStatistics() {
    Database database("RURizi.zor");
    std::map<std::string, double> counters;
    for (NOTEID id : StatisticNotes(database.handle)) {
        NOTEHANDLE note = NULLHANDLE;
        Check(NSFNoteOpen(database.handle, id, 0, &note), "NSFNoteOpen");
        std::vector<TypedItem> items;
        const STATUS status = test_support::ReadItems(note, items);
        NSFNoteClose(note);
        Check(status, "NSFItemScan");
        // Any number item is summed, not a fixed list of names; Form, Type, ServerName, summarized
        // and Date are skipped by their type. Two notes holding 3 and 4 under one name give 7, and
        // "notes" is 2.
        for (const TypedItem &item : items)
            if (item.type == TYPE_NUMBER && item.value.size() >= test_support::kNumberBytes)
                counters[item.name] += test_support::NumberOf(item.value);
        // Set only inside the loop: with no statistic note the map is empty and has no "notes"
        // entry.
        counters["notes"] += 1;
    }
    return counters;
}

// The first item of the name decides. An absent item, one that is not text and an empty text all
// give an empty string.
std::string ReadUserProfileNoteText(const std::string &replicaId, const std::string &name) {
    for (const TypedItem &item : UserProfileItems(replicaId)) {
        if (item.name == name)
            return item.type == TYPE_TEXT ? item.value : std::string();
    }
    return {};
}

std::string ReadHookLogs() {
    std::string text;
    const std::filesystem::path folder = std::filesystem::path(g_data) / "Ravelin";
    std::error_code error;
    // The error code keeps a missing folder from throwing: the loop then has nothing to visit and
    // the text is empty. Directory order is unspecified, so a test must not rely on which file's
    // text comes first.
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().filename().string().rfind("Ravelin-rvrouter-", 0) != 0)
            continue;
        std::ifstream file(entry.path(), std::ios::binary);
        std::stringstream content;
        content << file.rdbuf();
        text += content.str();
    }
    return text;
}

void RemoveHookLogs() {
    const std::filesystem::path folder = std::filesystem::path(g_data) / "Ravelin";
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
        // Only files with the hook's prefix go. One that cannot be removed is passed over
        // silently, since the error code is not looked at.
        if (entry.path().filename().string().rfind("Ravelin-rvrouter-", 0) == 0)
            std::filesystem::remove(entry.path(), error);
    }
}

} // namespace router_test
