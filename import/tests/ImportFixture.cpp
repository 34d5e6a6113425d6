// ImportFixture - nsfctl-made fixtures and raw-API readers for the import and synchronisation tests.
#include "import/tests/ImportFixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "domino/api.h"
#include "domino/standin.h"

#include "quarto/unicode.h"

#include "common/DominoApiTools.h"

#include "tests/support/Spawn.h"

namespace import_test {

namespace {

namespace fs = std::filesystem;

// A non-empty RV_BUILD_DIR wins, so the tests can run against another build directory. Otherwise
// the running binary's own path, read from Linux's /proc, gives it: two parents up from
// <build>/tests/<binary> is <build>.
std::string NsfctlPath() {
    const char *build = std::getenv("RV_BUILD_DIR");
    if (build != nullptr && *build != '\0')
        return std::string(build) + "/stage/prog/nsfctl";
    // The test binary lives in <build>/tests.
    return (fs::canonical("/proc/self/exe").parent_path().parent_path() / "stage/prog/nsfctl").string();
}

// Places a relative path below the data directory, so "names.nsf" becomes <data
// directory>/names.nsf. An absolute path is returned as it is, which lets callers name a database
// in the second data directory, and so is an empty one.
std::string DataPath(const std::string &path) {
    return path.empty() || path[0] == '/' ? path : domino_test::DataDirectory() + "/" + path;
}

// Removes the folder with every database in it and makes it again, empty.
void EmptyFolder(const std::string &folder) {
    // A failed removal is dropped here, whereas create_directories is called without an error code
    // and throws when the folder cannot be made.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::create_directories(folder);
}

} // namespace

std::string MappedDataDirectory() {
    return domino_test::RootDirectory() + "/data2";
}

void MapSecondServer() {
    // The entry has the form server|directory, here Mail2/Acme and <root>/data2. SetUp clears it
    // again, so a test that needs the second server calls this itself.
    SetIni("StandIn_Servers", std::string(kMappedServer) + "|" + MappedDataDirectory());
}

void Nsfctl(const std::vector<std::string> &arguments) {
    // The program's path is also the first word of its own command line, with the caller's
    // arguments after it.
    std::vector<std::string> command = {NsfctlPath()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const tool_test::RunOutput run = tool_test::RunProgram(command.front(), command);
    // A failed assertion returns from this helper only. The test is marked as failed, but the
    // calling code runs on.
    ASSERT_EQ(run.exitCode, 0) << "nsfctl " << (arguments.empty() ? "" : arguments.front()) << ": " << run.errorOutput;
}

void AddPerson(const std::string &book, const std::vector<std::string> &fullNames, const std::string &mailFile,
               const std::string &mailServer) {
    std::vector<std::string> arguments = {"person", DataPath(book)};
    // Each name gets its own option, in the order given, so the entries of FullName keep that
    // order.
    for (const std::string &fullName : fullNames) {
        arguments.push_back("--fullname");
        arguments.push_back(fullName);
    }
    arguments.insert(arguments.end(), {"--mailfile", mailFile, "--mailserver", mailServer});
    Nsfctl(arguments);
}

void CreateMailFile(const std::string &path, const std::string &title, const std::string &replicaId,
                    const std::string &dataDirectory) {
    // The path is joined to the base as it stands, without DataPath, so it has to be relative.
    const std::string base = dataDirectory.empty() ? domino_test::DataDirectory() : dataDirectory;
    Nsfctl({"create", base + "/" + path, "--title", title, "--replica", replicaId});
}

// Makes the file inside the test process, which spares one nsfctl start per file. The replica id
// must be 16 hexadecimal digits, because both halves are cut out by position.
void CreateMailFileQuickly(const std::string &path, const std::string &title, const std::string &replicaId) {
    ASSERT_EQ(NSFDbCreate(DataPath(path).c_str(), 0, TRUE), NOERROR) << path;
    DBHANDLE database = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen(path.c_str(), &database), NOERROR) << path;
    char info[NSF_INFO_SIZE] = "";
    NSFDbInfoModify(info, INFOPARSE_TITLE, title.c_str());
    DBREPLICAINFO replica{};
    // The first eight digits are the high half and go to Innards[1], the last eight to Innards[0]:
    // "00000A0000000007" gives 0xA00 and 7.
    replica.ID.Innards[1] = static_cast<DWORD>(std::stoul(replicaId.substr(0, 8), nullptr, 16));
    replica.ID.Innards[0] = static_cast<DWORD>(std::stoul(replicaId.substr(8, 8), nullptr, 16));
    // Both statuses are kept and checked only after the close, since an assertion returns at once
    // and would leave the database open.
    const STATUS infoStatus = NSFDbInfoSet(database, info);
    const STATUS replicaStatus = NSFDbReplicaInfoSet(database, &replica);
    NSFDbClose(database);
    ASSERT_EQ(infoStatus, NOERROR);
    ASSERT_EQ(replicaStatus, NOERROR);
}

void ImportNotes(const std::string &database, const std::string &json) {
    // The counter lives as long as the process, so each call writes a description file of its own.
    static int counter = 0;
    const std::string file = domino_test::RootDirectory() + "/notes" + std::to_string(++counter) + ".json";
    domino_test::WriteFile(file, json);
    Nsfctl({"import", DataPath(database), file});
}

void SetIni(const std::string &name, const std::string &value) {
    ASSERT_EQ(OSSetEnvironmentVariable(name.c_str(), value.c_str()), NOERROR) << name;
}

std::vector<NOTEID> UserProfileDocuments() {
    return profile_test::DocumentsOfForm(kConfiguration, "rvProfile");
}

StoredNote ReadDocument(NOTEID id) {
    return profile_test::ReadDocument(kConfiguration, id);
}

StoredNote ReadProfileNote(const std::string &userKey) {
    return profile_test::ReadProfile(kConfiguration, "rvProfile", &userKey);
}

// The address of the key selects a user's note. SetUp passes a null pointer in its place for the
// default profile, which belongs to no user.
void StoreProfileNote(const std::string &userKey, const std::vector<TypedItem> &items) {
    profile_test::StoreProfile(kConfiguration, "rvProfile", &userKey, items);
}

NOTEID StoreUserProfileDocument(const std::vector<TypedItem> &items) {
    return profile_test::StoreDocument(kConfiguration, items);
}

double NumberOf(const StoredNote &note, const std::string &name) {
    auto found = note.items.find(name);
    double value = -1;
    // The size is compared before the bytes are copied, so a value of another length yields -1 and
    // is not read past its end.
    if (found != note.items.end() && found->second.first == TYPE_NUMBER && found->second.second.size() == sizeof value)
        std::memcpy(&value, found->second.second.data(), sizeof value);
    return value;
}

std::wstring StatusText(STATUS status) {
    return DominoApiTools::GetStatusText(status);
}

std::string Utf8(const std::wstring &text) {
    return quarto::unicode::to_multibyte(text, 65001);
}

Cycle RunCycle(NAB::NabImport &job, const std::function<void()> &beforeBatches) {
    Cycle cycle;
    const bool readClean = job.Run();
    // Run must answer true exactly when it left no message. The read step is held to that here,
    // the batches below.
    cycle.everyRunAnsweredItsMessages = readClean == job.GetEntryMessages().empty();
    cycle.failures = job.GetEntryMessages();
    if (beforeBatches)
        beforeBatches();
    // The limit ends the loop if the work list never empties. With batches of 50 it leaves room
    // for 5,000 entries.
    for (int step = 0; !job.IsDone() && step < 100; ++step) {
        const bool clean = job.Run();
        const ImportResult &result = job.GetResult();
        // The flag is only ever narrowed, so one step whose answer and messages disagree stays
        // visible to the end of the cycle.
        cycle.everyRunAnsweredItsMessages = cycle.everyRunAnsweredItsMessages && clean == result.messages.empty();
        cycle.processed.push_back(result.processed);
        cycle.created += result.created;
        cycle.updated += result.updated;
        cycle.failed += result.failed;
        cycle.failures.insert(cycle.failures.end(), result.messages.begin(), result.messages.end());
        // The same accessor is read for two purposes: after the read step its texts count as
        // failures, after a batch as descriptions.
        const auto &descriptions = job.GetEntryMessages();
        cycle.descriptions.insert(cycle.descriptions.end(), descriptions.begin(), descriptions.end());
    }
    return cycle;
}

void ImportTest::SetUp() {
    for (const char *name : {"Names", "StandIn_Servers", "rvl_use_names_nsf"})
        SetIni(name, "");
    // Both databases are removed and made anew, so no document of an earlier test or table row is
    // found again.
    for (const char *name : {kConfiguration, "names.nsf"}) {
        domino_test::RemoveDatabase(name);
        domino_test::CreateDatabase(name);
    }
    EmptyFolder(domino_test::DataDirectory() + "/mail");
    // The parent goes first, because emptying it after its mail folder was made would delete that
    // folder.
    EmptyFolder(MappedDataDirectory());
    EmptyFolder(MappedDataDirectory() + "/mail");
    // The default profile is stored in the configuration database, so this has to follow the
    // database's creation above.
    profile_test::StoreProfile(kConfiguration, "rvdefaultprofile", nullptr, {TextItem("FilterSetting", "1")});
}

void ImportTest::TearDown() {
    domino_test::DominoTest::TearDown();
}

} // namespace import_test
