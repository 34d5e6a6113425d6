// DominoTestData - the temporary installation and the raw-API helpers of the tests.
#include "tests/support/DominoTestData.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <unistd.h>

#include "domino/api.h"
#include "domino/standin.h"

#include "tests/support/ScratchInstallation.h"
#include "tests/support/TypedItems.h"

namespace domino_test {

namespace {

// Registers a test environment that builds a scratch installation before the first test and shuts
// the API down after the last. SetUp copies the installation's paths into these strings, which
// stay empty until then, so the accessors and the database helpers are of use only once it has
// run. CreateDatabase returns the bare file name that AddNote and RemoveDatabase take.
std::string g_root;
std::string g_data;
std::string g_notesIni;

// A death-test child runs the set-up again and ends through exit(), without the tear-down: its installation goes
// when the process ends, with the static objects. A child forked by a test leaves its parent's folder alone (the
// installation removes only the folder its own process made).
std::unique_ptr<test_support::ScratchInstallation> g_scratch;

class Installation : public ::testing::Environment {
public:
    void SetUp() override {
        g_scratch = std::make_unique<test_support::ScratchInstallation>("rvcommon");
        g_scratch->WriteNotesIni("ServerName=Mail1/Acme\nrvl_empty=\n");
        g_root = g_scratch->Root();
        g_data = g_scratch->DataDirectory();
        g_notesIni = g_scratch->NotesIni();
    }
    void TearDown() override {
        // The API is ended before the folder is deleted, so it does not lose its files while still
        // running.
        NotesTerm();
        g_scratch.reset();
    }
};

// Runs during static initialisation, so the environment is registered before the tests start
// without any call from main. GoogleTest takes ownership of the object, so nothing here deletes
// it.
const auto *const g_installation = ::testing::AddGlobalTestEnvironment(new Installation);

} // namespace

const std::string &RootDirectory() {
    return g_root;
}
const std::string &DataDirectory() {
    return g_data;
}
const std::string &NotesIni() {
    return g_notesIni;
}

std::string CreateDatabase(const std::string &fileName) {
    const std::string path = g_data + "/" + fileName;
    // TRUE lets the call replace an existing database of that name.
    const STATUS status = NSFDbCreate(path.c_str(), 0, TRUE);
    if (status != NOERROR)
        throw std::runtime_error("NSFDbCreate failed for " + path);
    return fileName;
}

void RemoveDatabase(const std::string &fileName) {
    // With an error code passed, remove reports failures there instead of throwing, and an absent
    // file is no error at all.
    std::error_code ignored;
    std::filesystem::remove(g_data + "/" + fileName, ignored);
    std::filesystem::remove(g_data + "/" + fileName + "-wal", ignored);
    std::filesystem::remove(g_data + "/" + fileName + "-shm", ignored);
}

std::string WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    // One check covers both steps, since a failed open leaves the stream failed and the write then
    // does nothing.
    if (!file)
        throw std::runtime_error("cannot write " + path);
    return path;
}

NOTEID AddNote(const std::string &fileName, const std::vector<std::pair<std::string, std::string>> &textItems,
               WORD noteClass) {
    DBHANDLE db = NULLHANDLE;
    // The bare name is resolved against the data directory that notes.ini names.
    if (NSFDbOpen(fileName.c_str(), &db) != NOERROR)
        throw std::runtime_error("NSFDbOpen failed: " + fileName);
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteCreate(db, &note) != NOERROR)
        throw std::runtime_error("NSFNoteCreate failed");
    NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
    for (const auto &[name, value] : textItems) {
        if (test_support::SetItem(note, test_support::TextItem(name, value)) != NOERROR)
            throw std::runtime_error("item write failed: " + name);
    }
    if (NSFNoteUpdate(note, 0) != NOERROR)
        throw std::runtime_error("NSFNoteUpdate failed");
    NOTEID id = 0;
    // Read after the update, because a new note gets its id only when it is stored.
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    NSFDbClose(db);
    return id;
}

// Injections and the clock belong to the whole process, so one left set would reach the next test.
// A fixture that overrides this must call it too.
void DominoTest::TearDown() {
    NSTANDIN_ClearInjections();
    NSTANDIN_SetClock(0, 0);
}

} // namespace domino_test
