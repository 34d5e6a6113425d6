// ProfileNotes - profile notes and documents written and read through the raw API for the tests.
#include "tests/support/ProfileNotes.h"

#include <stdexcept>

#include "domino/api.h"
#include "domino/standin.h"

#include "common/FormulaSearch.h"

namespace profile_test {

namespace {

// Closes the database on each way out of a function, a throw included. When the open fails the
// constructor throws, so the destructor does not run and nothing is closed.
struct Database {
    explicit Database(const std::string &file) {
        if (NSFDbOpen(file.c_str(), &handle) != NOERROR)
            throw std::runtime_error("NSFDbOpen failed: " + file);
    }
    ~Database() { NSFDbClose(handle); }
    DBHANDLE handle = NULLHANDLE;
};

// Stops at the first item that cannot be written; the ones before it are already in the open note.
void SetItems(NOTEHANDLE note, const std::vector<TypedItem> &items) {
    for (const TypedItem &item : items) {
        if (test_support::SetItem(note, item) != NOERROR)
            throw std::runtime_error("item write failed: " + item.name);
    }
}

StoredNote Scan(NOTEHANDLE note) {
    std::vector<TypedItem> items;
    if (test_support::ReadItems(note, items) != NOERROR)
        throw std::runtime_error("NSFItemScan failed");
    StoredNote stored;
    for (TypedItem &item : items) {
        // A name that occurs twice is listed twice in order, while items keeps only its last
        // value. The name is copied here and the value moved in the next line.
        stored.order.push_back(item.name);
        stored.items[item.name] = {item.type, std::move(item.value)};
    }
    return stored;
}

} // namespace

// Answers a marker instead of throwing, so a failed comparison in a test shows whether the item
// was absent or of another type.
std::string StoredNote::TextOf(const std::string &name) const {
    auto found = items.find(name);
    if (found == items.end())
        return "<missing>";
    if (found->second.first != TYPE_TEXT)
        return "<not text>";
    return found->second.second;
}

void StoreProfile(const std::string &db, const std::string &profile, const std::string *user,
                  const std::vector<TypedItem> &items) {
    Database database(db);
    NOTEHANDLE note = NULLHANDLE;
    // A null user passes no name and length 0. An empty user name also has length 0, but its
    // pointer is not null.
    const char *userBytes = user != nullptr ? user->data() : nullptr;
    const WORD userLength = user != nullptr ? static_cast<WORD>(user->size()) : 0;
    if (NSFProfileOpen(database.handle, profile.c_str(), static_cast<WORD>(profile.size()), userBytes, userLength, TRUE,
                       &note) != NOERROR)
        throw std::runtime_error("NSFProfileOpen failed");
    // Start from an empty note, so the stored profile holds exactly the given items.
    for (const std::string &name : Scan(note).order)
        NSFItemDelete(note, name.c_str(), static_cast<WORD>(name.size()));
    SetItems(note, items);
    const STATUS status =
        NSFProfileUpdate(note, profile.c_str(), static_cast<WORD>(profile.size()), userBytes, userLength);
    // Closed before the status is looked at, so a failed update does not leave the note open. It
    // also goes before its database, which closes at the end of the function.
    NSFNoteClose(note);
    if (status != NOERROR)
        throw std::runtime_error("NSFProfileUpdate failed");
}

StoredNote ReadProfile(const std::string &db, const std::string &profile, const std::string *user) {
    Database database(db);
    NOTEHANDLE note = NULLHANDLE;
    if (NSFProfileOpen(database.handle, profile.c_str(), static_cast<WORD>(profile.size()),
                       user != nullptr ? user->data() : nullptr, user != nullptr ? static_cast<WORD>(user->size()) : 0,
                       TRUE, &note) != NOERROR)
        throw std::runtime_error("NSFProfileOpen failed");
    // Scan copies names and values out, so the result stays valid after the note and the database
    // are closed.
    StoredNote stored = Scan(note);
    NSFNoteClose(note);
    return stored;
}

NOTEID StoreDocument(const std::string &db, const std::vector<TypedItem> &items) {
    Database database(db);
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteCreate(database.handle, &note) != NOERROR)
        throw std::runtime_error("NSFNoteCreate failed");
    SetItems(note, items);
    if (NSFNoteUpdate(note, 0) != NOERROR)
        throw std::runtime_error("NSFNoteUpdate failed");
    // Asked for after the update, because a new note gets its ID when it is first stored.
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    return id;
}

// Takes the ID that StoreDocument returned for the same database; an ID that cannot be opened
// throws.
StoredNote ReadDocument(const std::string &db, NOTEID id) {
    Database database(db);
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpen(database.handle, id, 0, &note) != NOERROR)
        throw std::runtime_error("NSFNoteOpen failed");
    StoredNote stored = Scan(note);
    NSFNoteClose(note);
    return stored;
}

std::vector<NOTEID> DocumentsOfForm(const std::string &db, const std::string &form) {
    // The form Memo gives the formula SELECT Form="Memo". The search has to be executed before its
    // note IDs are fetched.
    FormulaSearch search(db, "SELECT Form=\"" + form + "\"");
    search.Execute();
    return search.GetNoteIds();
}

// Innards[1] takes the day and Innards[0] the hundredths of a second within it. 90000 seconds are
// one day and 3600 seconds, so they give 2440589 and 360000. Expects seconds of 0 or more, since a
// negative remainder does not fit the unsigned half.
TIMEDATE UnixTime(long long seconds) {
    TIMEDATE time{};
    time.Innards[1] = static_cast<DWORD>(2440588 + seconds / 86400);
    time.Innards[0] = static_cast<DWORD>((seconds % 86400) * 100);
    return time;
}

void ProfileDatabaseTest::SetUp() {
    domino_test::CreateDatabase(kConfiguration);
    domino_test::CreateDatabase("names.nsf");
    Database names("names.nsf");
    DBREPLICAINFO info{};
    // The present values are read first, so that writing the structure back changes the replica ID
    // and leaves its other fields as they were.
    NSFDbReplicaInfoGet(names.handle, &info);
    // A fixed ID in place of the one the new database was given, so it is the same in every run.
    info.ID.Innards[1] = 0x0000002A;
    info.ID.Innards[0] = 0x000000FF;
    if (NSFDbReplicaInfoSet(names.handle, &info) != NOERROR)
        throw std::runtime_error("NSFDbReplicaInfoSet failed");
    NSTANDIN_SetBuildVersion(8, 5, 3);
}

void ProfileDatabaseTest::TearDown() {
    domino_test::DominoTest::TearDown();
    // A test may have set another build version; this puts back the one SetUp chose, so the change
    // does not reach the next test.
    NSTANDIN_SetBuildVersion(8, 5, 3);
}

// Remembers both call counts at this moment, so opens and closes made earlier do not enter the
// balance.
OpenDatabases::OpenDatabases()
    : opens_(static_cast<long>(NSTANDIN_CallCount("NSFDbOpen"))),
      closes_(static_cast<long>(NSTANDIN_CallCount("NSFDbClose"))) {}

// Three opens and two closes since construction give 1. The counts are signed, so more closes than
// opens give a negative number instead of wrapping.
long OpenDatabases::Balance() const {
    return (static_cast<long>(NSTANDIN_CallCount("NSFDbOpen")) - opens_) -
           (static_cast<long>(NSTANDIN_CallCount("NSFDbClose")) - closes_);
}

} // namespace profile_test
