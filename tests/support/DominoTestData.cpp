// DominoTestData - the temporary installation and the raw-API helpers of the tests.
#include "DominoTestData.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "domino/api.h"
#include "domino/standin.h"

namespace domino_test {

namespace {

std::string g_root;
std::string g_data;
std::string g_notesIni;

class Installation : public ::testing::Environment {
public:
    void SetUp() override {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/rvcommonXXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        g_root = pattern;
        g_data = g_root + "/data";
        g_notesIni = g_root + "/notes.ini";
        std::filesystem::create_directory(g_data);
        WriteFile(g_notesIni, "[Notes]\nDirectory=" + g_data + "\nServerName=Mail1/Acme\nrvl_empty=\n");
        ::setenv("NSTANDIN_NOTESINI", g_notesIni.c_str(), 1);
    }
    void TearDown() override {
        NotesTerm();
        std::error_code ignored;
        std::filesystem::remove_all(g_root, ignored);
    }
};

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
    const STATUS status = NSFDbCreate(path.c_str(), 0, TRUE);
    if (status != NOERROR)
        throw std::runtime_error("NSFDbCreate failed for " + path);
    return fileName;
}

void RemoveDatabase(const std::string &fileName) {
    std::error_code ignored;
    std::filesystem::remove(g_data + "/" + fileName, ignored);
    std::filesystem::remove(g_data + "/" + fileName + "-wal", ignored);
    std::filesystem::remove(g_data + "/" + fileName + "-shm", ignored);
}

std::string WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    if (!file)
        throw std::runtime_error("cannot write " + path);
    return path;
}

NOTEID AddNote(const std::string &fileName, const std::vector<std::pair<std::string, std::string>> &textItems,
               WORD noteClass) {
    DBHANDLE db = NULLHANDLE;
    if (NSFDbOpen(fileName.c_str(), &db) != NOERROR)
        throw std::runtime_error("NSFDbOpen failed: " + fileName);
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteCreate(db, &note) != NOERROR)
        throw std::runtime_error("NSFNoteCreate failed");
    NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
    for (const auto &[name, value] : textItems) {
        if (NSFItemSetText(note, name.c_str(), value.data(), static_cast<WORD>(value.size())) != NOERROR) {
            throw std::runtime_error("NSFItemSetText failed");
        }
    }
    if (NSFNoteUpdate(note, 0) != NOERROR)
        throw std::runtime_error("NSFNoteUpdate failed");
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    NSFDbClose(db);
    return id;
}

void DominoTest::TearDown() {
    NSTANDIN_ClearInjections();
    NSTANDIN_SetClock(0, 0);
}

} // namespace domino_test
