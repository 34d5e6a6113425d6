/* DominoTestEnvironment.cpp - the temporary installation shared by the stand-in's library tests.
 *
 * Set up at static initialisation, before any test touches the API, and removed at process exit. */
#include "DominoTestEnvironment.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace dominotest {

namespace {

struct Installation {
    std::string root;
    Installation() {
        char pattern[] = "/tmp/nnotes-test-XXXXXX";
        const char *made = mkdtemp(pattern);
        if (made == nullptr)
            std::abort();
        root = made;
        std::filesystem::create_directories(root + "/data/mail");
        std::filesystem::create_directories(root + "/other");
        std::ofstream ini(root + "/notes.ini");
        ini << "[Notes]\n"
            << "Directory=" << root << "/data\n"
            << "ServerName=CN=Mail1/O=Acme\n"
            << "StandIn_Servers=Other/Acme|" << root << "/other\n"
            << "Names=names, extra.nsf\n"
            << "; a comment=ignored\n"
            << "Dup=first\r\n"
            << "dup=second\n";
        ini.close();
        setenv("NSTANDIN_NOTESINI", (root + "/notes.ini").c_str(), 1);
    }
    ~Installation() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

Installation &Install() {
    static Installation installation;
    return installation;
}

// Sets up before main, so even the first API call of a test sees the installation.
const bool installed = (Install(), true);

} // namespace

const std::string &Root() {
    return Install().root;
}
std::string DataDir() {
    return Root() + "/data";
}
std::string OtherDataDir() {
    return Root() + "/other";
}

std::string NewDatabase(const std::string &stem) {
    static std::atomic<int> counter{0};
    std::string path = DataDir() + "/" + stem + std::to_string(++counter) + ".nsf";
    EXPECT_EQ(NSFDbCreate(path.c_str(), 0, FALSE), NOERROR) << path;
    return path;
}

std::string ProgramDir() {
    const char *build = std::getenv("RV_BUILD_DIR");
    if (build && *build)
        return std::string(build) + "/stage/prog";
    // Test binaries live in <build>/tests, the programs in <build>/stage/prog.
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return self.parent_path().parent_path().string() + "/stage/prog";
}

std::string Text(NOTEHANDLE note, const char *name) {
    char buf[1024];
    WORD n = NSFItemGetText(note, name, buf, sizeof buf);
    return std::string(buf, n);
}

int Run(const std::string &commandLine) {
    int status = std::system(commandLine.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Db::Db(const std::string &path) {
    status = NSFDbOpen(path.c_str(), &handle);
}
Db::~Db() {
    if (handle)
        NSFDbClose(handle);
}

NOTEID AddDocument(DBHANDLE db, std::initializer_list<std::pair<const char *, const char *>> items) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
    for (const auto &[name, value] : items)
        EXPECT_EQ(NSFItemSetText(note, name, value, static_cast<WORD>(std::strlen(value))), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    return id;
}

} // namespace dominotest
