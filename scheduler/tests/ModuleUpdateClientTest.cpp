// The module update client against a loopback update service: the query and the answers it takes or refuses, the
// download into the private update folder, the signature and signer check, and the version texts. Every refusal
// leaves no installer behind.
#include "scheduler/ModuleUpdateClient.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "domino/os.h"
#include "win/standin.h"

#include "quarto/environment.h"
#include "quarto/exception.h"
#include "quarto/md5.h"

#include "tests/support/DominoTestData.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/SignedFile.h"
#include "tests/support/TestCertificates.h"

namespace {

using quarto_test::test_certificates;
using test_support::LoopbackHttpServer;

// Configured through rvl_update_check and expected back unchanged as the chk parameter of the
// query.
const char kCheck[] = "0123456789abcdef0123456789abcdef";
// Compared as a whole, so a parameter added, dropped or reordered in the query fails the tests.
const char kQueryTarget[] =
    "/service.axd?action=queryupdate&lang=en&schema=2&productname=DIVIR&lsn=0&chk=0123456789abcdef0123456789abcdef";
// 1.2.3.5 as a version number: four 16-bit parts, the first in the highest bits.
const char kOffered[] = "281483566841861";

// A file that cannot be opened reads as an empty string, so a missing file shows up as a
// difference in the comparison and not as an error.
std::string ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces existing content but does not create folders, so the parent folder has to exist. The
// temporary stream closes at the end of the statement, so the bytes are written when the function
// returns.
void WriteBytes(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Uses lstat, so a link is reported with its own mode and not with that of its target. When the
// path does not exist, the zeroed status gives mode 0, which matches none of the expected values.
unsigned Mode(const std::string &path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}

struct Offer {
    std::string location; // the first line
    std::string answer;   // the whole body
};

class ModuleUpdateClientTest : public domino_test::DominoTest {
protected:
    // The update signer's certificate and another one; an installer signed by each.
    static void SetUpTestSuite() {
        // Made once for the whole suite and shared by its tests, which only read the keys and
        // signed files. The suite owns the object through this raw pointer until TearDownTestSuite
        // deletes it.
        keys_ = new test_certificates();
        keys_->issue("signer", "/CN=Ravelin Update Signer", "DNS:updates.test");
        keys_->issue("stranger", "/CN=Somebody Else", "DNS:stranger.test");
        // Stops here when the certificates could not be made, before anything is signed with them.
        ASSERT_EQ(keys_->failure(), "");
        WriteBytes(Key("installer.payload"), std::string(300000, 'i') + "installer");
        // Signs the same payload twice, giving "installer.signer" and "installer.stranger". The
        // two therefore differ by who signed them and not by their content.
        for (const char *who : {"signer", "stranger"})
            test_support::SignFile(Key("installer.payload"), keys_->certificate_file(who), keys_->key_file(who),
                                   Key(std::string("installer.") + who));
    }
    static void TearDownTestSuite() { delete keys_; }
    static std::string Key(const std::string &name) { return keys_->folder() + "/" + name; }

    // Sets up a service that offers a newer, correctly signed installer, so a test changes just
    // the part it is about. The digest is computed before the answer is built because the answer
    // carries it.
    void SetUp() override {
        installer_ = ReadBytes(Key("installer.signer"));
        digest_ = quarto::coding::md5(installer_).hex_digest();
        server_.SetReply("/downloads/ravelindominomodule.exe", {200, installer_});
        // The offered name is in mixed case while the download is registered in lower case, so the
        // default answer already depends on the client lowering the name in the address.
        server_.SetReply("/service.axd", {200, Answer(server_.Url("/downloads"),
                                                      {{"RavelinDominoModule.exe", kOffered, digest_, "notes"}})});
        OSSetEnvironmentVariable("rvl_update_host", server_.HostAndPort().c_str());
        OSSetEnvironmentVariable("rvl_update_check", kCheck);
        // The trusted signer is configured by the certificate's SHA-1 thumbprint, taken from the
        // certificate made for this run.
        OSSetEnvironmentVariable("rvl_update_signer_sha1",
                                 test_support::ThumbprintHex(keys_->certificate_file("signer")).c_str());
        // Removes what an earlier test downloaded, so a test that finds an installer knows its own
        // call put it there.
        std::filesystem::remove_all(UpdateFolder());
    }
    void TearDown() override {
        // The settings are cleared because they outlive the fixture, and a later test in the same
        // process must not see the address of a server that is gone.
        for (const char *name : {"rvl_update_host", "rvl_update_check", "rvl_update_signer_sha1"})
            OSSetEnvironmentVariable(name, "");
        domino_test::DominoTest::TearDown();
    }

    struct Entry {
        // The texts of an entry's four lines in the order they are sent. They are plain strings so
        // that a row can send something malformed.
        std::string name, version, digest, fourth;
    };
    // Builds an answer as lines ending in CR LF: the location, one free line, the number of
    // entries, then four lines per entry. One entry thus gives seven lines. A non-empty count
    // replaces the real number, which lets a row announce more, fewer or no valid number of
    // entries.
    static std::string Answer(const std::string &location, const std::vector<Entry> &entries,
                              const std::string &count = "") {
        std::string text = location + "\r\nserver note\r\n" + (count.empty() ? std::to_string(entries.size()) : count);
        for (const Entry &entry : entries)
            text += "\r\n" + entry.name + "\r\n" + entry.version + "\r\n" + entry.digest + "\r\n" + entry.fourth;
        return text + "\r\n";
    }

    static std::string UpdateFolder() { return domino_test::DataDirectory() + "/Ravelin/update"; }
    static std::string InstallerPath() { return UpdateFolder() + "/ravelindominomodule.exe"; }
    // A folder that was never made and an empty one count the same, so a refusal may come before
    // or after the folder is created.
    static bool NothingLeft() {
        return !std::filesystem::exists(UpdateFolder()) || std::filesystem::is_empty(UpdateFolder());
    }

    // Declared before server_, so it is constructed before the server and destroyed after it. Keep
    // this order.
    quarto::internet::environment sockets_;
    LoopbackHttpServer server_;
    std::string installer_;
    std::string digest_;
    static inline test_certificates *keys_ = nullptr;
};

TEST_F(ModuleUpdateClientTest, NewerSignedInstallerIsOfferedDownloadedAndVerified) {
    std::string version, location, digest, path, refusal;
    // Takes the three steps in the order an update needs them: the query yields the location and
    // digest, the download checks the digest and yields the path, and the signature check works on
    // that path.
    ASSERT_TRUE(QueryModuleUpdate("1.2.3.4", version, location, digest, refusal));
    EXPECT_EQ(server_.Targets(), std::vector<std::string>{kQueryTarget});
    EXPECT_EQ(version, "1.2.3.5");
    EXPECT_EQ(location, server_.Url("/downloads/ravelindominomodule.exe"));
    EXPECT_EQ(digest, digest_);

    ASSERT_TRUE(DownloadModuleInstaller(location, digest, path, refusal));
    EXPECT_EQ(refusal, "");
    EXPECT_EQ(path, InstallerPath());
    EXPECT_EQ(ReadBytes(path), installer_);
    // Octal 0700 leaves the folder and the installer open to their owner alone.
    EXPECT_EQ(Mode(UpdateFolder()), 0700u);
    EXPECT_EQ(Mode(path), 0700u);

    EXPECT_TRUE(VerifyInstallerSignature(path));
    // Checking the signature must neither change nor remove an accepted installer.
    EXPECT_EQ(ReadBytes(path), installer_);
    EXPECT_EQ(win::PLATWIN_OpenTrustStates(), 0u);
}

TEST_F(ModuleUpdateClientTest, QueryTakesOnlyANewerInstallerFromAWellFormedAnswer) {
    const std::string base = server_.Url("/downloads");
    const std::string installer = base + "/ravelindominomodule.exe";
    // The digest is just a text here, because the query passes it on without fetching the file.
    // The fourth line is empty, which is allowed as long as the line is there.
    const Entry offered{"ravelindominomodule.exe", kOffered, "0123456789abcdef0123456789abcdef", ""};
    const struct {
        const char *name;
        std::string current;
        // The count line limits how many entries are read: 0 hides an entry that is present, while
        // -1 sets no limit and the entry is found. A count beyond the entries ends without an
        // offer when none of those present fits.
        std::string body;
        // The two rows about the digest line differ by one line end. Without it the entry has
        // three lines and is not taken; with it an empty fourth line exists and the entry is
        // complete.
        bool answer;
        // The same address is expected whether or not the base ends in a slash, so the client puts
        // exactly one slash before the lower-case file name.
        std::string location; // when the answer is true
        std::string version;
    } rows[] = {
        {.name = "newer",
         .current = "1.2.3.4",
         .body = Answer(base, {offered}),
         .answer = true,
         .location = installer,
         .version = "1.2.3.5"},
        {.name = "same version",
         .current = "1.2.3.5",
         .body = Answer(base, {offered}),
         .answer = false,
         .location = "",
         .version = ""},
        {.name = "older version",
         .current = "1.3.0.0",
         .body = Answer(base, {offered}),
         .answer = false,
         .location = "",
         .version = ""},
        {.name = "nothing known yet",
         .current = "0.0.0.0",
         .body = Answer(base, {offered}),
         .answer = true,
         .location = installer,
         .version = "1.2.3.5"},
        {.name = "location ends with a slash",
         .current = "1.2.3.4",
         .body = Answer(base + "/", {offered}),
         .answer = true,
         .location = installer,
         .version = "1.2.3.5"},
        {.name = "mixed-case file name",
         .current = "1.2.3.4",
         .body = Answer(base, {{"RAVELINdominoModule.EXE", kOffered, "d", ""}}),
         .answer = true,
         .location = installer,
         .version = "1.2.3.5"},
        {.name = "first entry for another file",
         .current = "1.2.3.4",
         .body = Answer(base, {{"readme.txt", "281483566841862", "d", ""}, offered}),
         .answer = true,
         .location = installer,
         .version = "1.2.3.5"},
        {.name = "only other files",
         .current = "0.0.0.0",
         .body = Answer(base, {{"ravelin.exe", kOffered, "d", ""}}),
         .answer = false,
         .location = "",
         .version = ""},
        {.name = "negative count reads on",
         .current = "1.2.3.4",
         .body = Answer(base, {offered}, "-1"),
         .answer = true,
         .location = installer,
         .version = "1.2.3.5"},
        {.name = "count 0",
         .current = "0.0.0.0",
         .body = Answer(base, {offered}, "0"),
         .answer = false,
         .location = "",
         .version = ""},
        {.name = "count not a number",
         .current = "0.0.0.0",
         .body = Answer(base, {offered}, "some"),
         .answer = false,
         .location = "",
         .version = ""},
        {.name = "count larger than the entries",
         .current = "1.2.3.4",
         .body = Answer(base, {{"readme.txt", kOffered, "d", ""}}, "2"),
         .answer = false,
         .location = "",
         .version = ""},
        {.name = "empty first line",
         .current = "0.0.0.0",
         .body = Answer("", {offered}),
         .answer = false,
         .location = "",
         .version = ""},
        {.name = "empty answer", .current = "0.0.0.0", .body = "", .answer = false, .location = "", .version = ""},
        {.name = "answer ends after the digest line",
         .current = "0.0.0.0",
         .body = base + "\nnote\n1\nravelindominomodule.exe\n" + kOffered + "\nd",
         .answer = false,
         .location = "",
         .version = ""},
        {.name = "line end after the digest line",
         .current = "0.0.0.0",
         .body = base + "\nnote\n1\nravelindominomodule.exe\n" + kOffered + "\nd\n",
         .answer = true,
         .location = installer,
         .version = "1.2.3.5"},
        {.name = "line ends CR, LF, LF CR",
         .current = "0.0.0.0",
         .body = base + "\rnote\n1\n\rravelindominomodule.exe\r" + kOffered + "\rd\r\n",
         .answer = true,
         .location = installer,
         .version = "1.2.3.5"},
        {.name = "not a web page of lines",
         .current = "0.0.0.0",
         .body = "<html><body>Moved</body></html>",
         .answer = false,
         .location = "",
         .version = ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        server_.SetReply("/service.axd", {200, row.body});
        // Fresh outputs for every row, so a result of the previous row cannot pass for one of this
        // row.
        std::string version, location, digest, refusal;
        EXPECT_EQ(QueryModuleUpdate(row.current, version, location, digest, refusal), row.answer);
        // An answer without a usable offer leaves the refusal text empty, even when it is
        // malformed. The caller can thereby tell "nothing to do" from a refusal worth reporting.
        EXPECT_EQ(refusal, "") << "nothing offered is no refusal";
        // The outputs are compared only for an offer. What they hold after a false result is left
        // open, so callers must not use them then.
        if (row.answer) {
            EXPECT_EQ(location, row.location);
            EXPECT_EQ(version, row.version);
        }
    }
    // The version of the current installation is never sent.
    for (const std::string &target : server_.Targets())
        EXPECT_EQ(target, kQueryTarget);
    // One request per row, so the client neither skips the query for some installed version nor
    // asks twice after a bad answer.
    EXPECT_EQ(server_.Targets().size(), std::size(rows));
}

// A version with fewer parts reads with the missing ones 0; a part that is no number of 16 bits could make any
// installer look newer (or none), so such a version is refused with its reason and the service is not asked.
TEST_F(ModuleUpdateClientTest, TheInstalledVersionIsReadOrTheServiceIsNotAsked) {
    // Empty parts count as 0 between numbers, so "1..2" is read, but "..." holds no number and is
    // refused. Leading zeros and a fifth part are accepted. 65535 is the largest part; 65536, a
    // sign, a blank or a trailing character refuses the whole text.
    const struct {
        std::string current;
        // False means that no request may reach the server, and that the refusal quotes the
        // version text.
        bool asked;
        bool offered; // 1.2.3.5 is newer
    } rows[] = {
        {"1.2.3.4", true, true},       {"1.2", true, true},          {"1.2.0.0", true, true},
        {"1.3", true, false},          {"1..2", true, true},         {"1.2.3.4.5", true, true},
        {"65535.0.0.0", true, false},  {"00001.2", true, true},      {"x", false, false},
        {"70000.1.1.1", false, false}, {"65536", false, false},      {"1.2.3.4 beta", false, false},
        {"-1.0.0.0", false, false},    {" 1.2", false, false},       {"", false, false},
        {"...", false, false},         {"1.2.3.000001", true, true}, {"1.2\x1B", false, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.current);
        // The server keeps its requests across rows, so the check below looks at the growth and
        // not at the total.
        const std::size_t before = server_.Targets().size();
        std::string version, location, digest, refusal;
        EXPECT_EQ(QueryModuleUpdate(row.current, version, location, digest, refusal), row.offered);
        EXPECT_EQ(server_.Targets().size(), before + (row.asked ? 1 : 0));
        EXPECT_EQ(refusal, row.asked ? ""
                                     : "The installed version \"" + row.current +
                                           "\" cannot be read; the update service was not asked.");
        // The preset 7 shows that ReadVersionText leaves the output alone when it refuses. For an
        // accepted text it must give the same number as VersionTextToNumber, which itself refuses
        // nothing.
        std::uint64_t number = 7;
        EXPECT_EQ(ReadVersionText(row.current, number), row.asked);
        EXPECT_EQ(number, row.asked ? VersionTextToNumber(row.current) : 7u);
    }
}

TEST_F(ModuleUpdateClientTest, QueryRefusalsAndFailuresOfTheService) {
    std::string version, location, digest, refusal;
    for (int status : {404, 500}) {
        SCOPED_TRACE(status);
        // The body is a well-formed answer, so the refusal can come from the status alone.
        server_.SetReply("/service.axd", {status, Answer(server_.Url("/downloads"), {})});
        EXPECT_FALSE(QueryModuleUpdate("1.0.0.0", version, location, digest, refusal));
        EXPECT_EQ(refusal,
                  "The update service's answer came with status " + std::to_string(status) + " instead of 200.");
    }
    // An answer has no business being large.
    server_.SetReply("/service.axd", {200, std::string(2 * 1024 * 1024, 'x')});
    // The body has 2097152 bytes, twice the limit of 1048576 named in the refusal.
    EXPECT_FALSE(QueryModuleUpdate("1.0.0.0", version, location, digest, refusal));
    EXPECT_EQ(refusal, "The update service's answer is larger than 1048576 bytes.");

    // Without a configured host the query is off: the result is false, nothing is sent, and no
    // refusal is given because this is a normal setting.
    OSSetEnvironmentVariable("rvl_update_host", "");
    const std::size_t asked = server_.Targets().size();
    EXPECT_FALSE(QueryModuleUpdate("1.0.0.0", version, location, digest, refusal));
    EXPECT_EQ(server_.Targets().size(), asked);
    EXPECT_EQ(refusal, "");

    // Failures of the network reach the caller as the support library's errors, naming their cause, which the job
    // logs by their text.
    const std::string closed = "127.0.0.1:" + std::to_string(test_support::UnusedLoopbackPort());
    // Points the client at a loopback port where nothing listens, so connecting fails at once and
    // the test needs no outside network.
    OSSetEnvironmentVariable("rvl_update_host", closed.c_str());
    // An unreachable service is an exception and not a false result with a refusal, so a caller
    // has to handle both ways. The failure line is reached when the call returns instead of
    // throwing.
    try {
        QueryModuleUpdate("1.0.0.0", version, location, digest, refusal);
        ADD_FAILURE() << "no error for an unreachable service";
    } catch (quarto::internet::http::closed error) {
        EXPECT_STREQ(error.what(), "http.closed[connect() failed: connection refused]");
    }
    EXPECT_TRUE(NothingLeft());
}

TEST_F(ModuleUpdateClientTest, DownloadRefusalsSayWhyAndLeaveNoInstallerBehind) {
    const std::string location = server_.Url("/downloads/ravelindominomodule.exe");
    // The comparison is by exact text: the same digest in upper case is refused, as one of the
    // rows below expects.
    std::string upper = digest_;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Announces more than an installer may have, sends a little and closes.
    LoopbackHttpServer::Reply oversized;
    // The announced 600000000 bytes exceed the limit of 536870912, while just 1000 are sent. The
    // expected refusal names the size and not a cut body, so the client has to judge the announced
    // length before it reads to the end.
    oversized.script = [](const auto &send) {
        send("HTTP/1.1 200 OK\r\nContent-Length: 600000000\r\n\r\n" + std::string(1000, 'i'));
    };
    // The digest of the changed bytes is computed here because the refusal names both digests, the
    // one received and the one offered.
    const std::string received = quarto::coding::md5(installer_ + "x").hex_digest();
    // The two status rows send the right bytes with the right digest, so they would pass if the
    // status were not looked at.
    const struct {
        const char *name;
        LoopbackHttpServer::Reply reply;
        std::string digest;
        std::string refusal;
    } rows[] = {
        {"digest mismatch",
         {200, installer_},
         std::string(32, '0'),
         "The installer's MD5 digest " + digest_ + " differs from the offered digest \"" + std::string(32, '0') +
             "\"."},
        {"digest in upper case",
         {200, installer_},
         upper,
         "The installer's MD5 digest " + digest_ + " differs from the offered digest \"" + upper + "\"."},
        {"digest of another file",
         {200, installer_ + "x"},
         digest_,
         "The installer's MD5 digest " + received + " differs from the offered digest \"" + digest_ + "\"."},
        {"not found", {404, installer_}, digest_, "The installer came with status 404 instead of 200."},
        {"server error", {500, installer_}, digest_, "The installer came with status 500 instead of 200."},
        {"larger than an installer may be", oversized, digest_, "The installer is larger than 536870912 bytes."},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // An installer of an earlier run is gone as soon as a new download starts.
        std::filesystem::create_directories(UpdateFolder());
        // Planting an installer first makes the NothingLeft check meaningful in every row,
        // including those refused before any byte is stored.
        WriteBytes(InstallerPath(), "earlier installer");
        server_.SetReply("/downloads/ravelindominomodule.exe", row.reply);
        std::string path, refusal;
        EXPECT_FALSE(DownloadModuleInstaller(location, row.digest, path, refusal));
        EXPECT_EQ(refusal, row.refusal);
        EXPECT_TRUE(NothingLeft());
    }

    // An update folder that is no private folder of this user is not used, and nothing is fetched.
    server_.SetReply("/downloads/ravelindominomodule.exe", {200, installer_});
    // The target of the planted link. It lies outside the update folder, so a write that followed
    // the link would show up there.
    const std::string elsewhere = domino_test::RootDirectory() + "/elsewhere-folder";
    const struct {
        const char *name;
        // Runs after the old folder was removed and puts something else in its place under the
        // same name.
        std::function<void()> plant;
        std::string refusal;
    } folders[] = {
        {"a file", [&] { WriteBytes(UpdateFolder(), "x"); }, "is not a folder of this user."},
        {"a link to a folder",
         [&] {
             std::filesystem::create_directories(elsewhere);
             std::filesystem::create_symlink(elsewhere, UpdateFolder());
         },
         "is not a folder of this user."},
    };
    for (const auto &folder : folders) {
        SCOPED_TRACE(folder.name);
        // For a link this removes the link itself and not what it points to.
        std::filesystem::remove_all(UpdateFolder());
        folder.plant();
        // The folder is checked before the download, so the number of requests must not grow when
        // it is refused.
        const std::size_t asked = server_.Targets().size();
        std::string path, refusal;
        EXPECT_FALSE(DownloadModuleInstaller(location, digest_, path, refusal));
        EXPECT_EQ(refusal, "The update folder " + UpdateFolder() + " " + folder.refusal);
        EXPECT_EQ(server_.Targets().size(), asked);
        // The target must be missing or still empty, which shows that nothing was written through
        // the link.
        EXPECT_TRUE(!std::filesystem::exists(elsewhere) || std::filesystem::is_empty(elsewhere));
        std::filesystem::remove(UpdateFolder());
    }

    LoopbackHttpServer::Reply truncated{200, installer_};
    // The server announces the full length but stops halfway. As with an unreachable service, this
    // is thrown as an error and not returned as a refusal.
    truncated.cutAt = installer_.size() / 2;
    server_.SetReply("/downloads/ravelindominomodule.exe", truncated);
    std::string path, refusal;
    try {
        DownloadModuleInstaller(location, digest_, path, refusal);
        ADD_FAILURE() << "no error for a cut installer";
    } catch (const quarto::internet::http::closed &error) {
        EXPECT_EQ(std::string(error.what()), "http.closed[the body ended after " + std::to_string(truncated.cutAt) +
                                                 " of " + std::to_string(installer_.size()) + " announced bytes]");
    }
    // The half-written installer must be gone even though the call ended by an exception, so the
    // clean-up cannot depend on a normal return.
    EXPECT_TRUE(NothingLeft());
}

TEST_F(ModuleUpdateClientTest, DownloadMakesTheFolderPrivateAndWritesANewFile) {
    // A folder left open to others, and a link planted where the installer goes: the folder is closed again and
    // the link replaced by a file of its own, leaving the link's target alone.
    std::filesystem::create_directories(UpdateFolder());
    ::chmod(UpdateFolder().c_str(), 0777);
    // Lies outside the update folder. Opening the installer path for writing without removing the
    // link first would overwrite this file.
    const std::string target = domino_test::RootDirectory() + "/elsewhere";
    WriteBytes(target, "not to be overwritten");
    std::filesystem::create_symlink(target, InstallerPath());

    std::string path, refusal;
    // Unlike a link or a file in its place, a real folder with too open a mode is no reason to
    // refuse: it is tightened to 0700 and used.
    ASSERT_TRUE(DownloadModuleInstaller(server_.Url("/downloads/ravelindominomodule.exe"), digest_, path, refusal));
    EXPECT_EQ(Mode(UpdateFolder()), 0700u);
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(ReadBytes(path), installer_);
    EXPECT_EQ(ReadBytes(target), "not to be overwritten");
}

TEST_F(ModuleUpdateClientTest, OnlyAFileSignedByTheConfiguredSignerIsTrusted) {
    const std::string foreign = ReadBytes(Key("installer.stranger"));
    std::string tampered = installer_;
    // Flips a single bit and leaves the length as it was, so the signature check has to notice the
    // content.
    tampered[1000] ^= 0x20;
    const std::string unsignedPayload = ReadBytes(Key("installer.payload"));
    const std::string thumbprint = test_support::ThumbprintHex(keys_->certificate_file("signer"));
    // The keys are made at test time, so the thumbprint may itself begin with any digit.
    std::string otherDigit = thumbprint;
    // Changes the first digit to one it cannot already be: "0A..." becomes "1A...", "7F..."
    // becomes "0F...". The length and the set of characters stay valid, so the row tests the
    // comparison and not the format check.
    otherDigit[0] = otherDigit[0] == '0' ? '1' : '0';
    std::string lowerThumbprint = thumbprint;
    for (char &c : lowerThumbprint)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Rows that vary the setting use the correctly signed installer, and rows that vary the bytes
    // use the correct thumbprint, so each refusal has one cause. substr(2) leaves 38 digits; "g"
    // plus substr(1) keeps 40 characters.
    const struct {
        const char *name;
        std::string bytes;
        std::string setting; // rvl_update_signer_sha1
        bool trusted;
    } rows[] = {
        {"signed by the signer", installer_, thumbprint, true},
        {"thumbprint in lower case", installer_, lowerThumbprint, true},
        {"unsigned", unsignedPayload, thumbprint, false},
        {"payload changed after signing", tampered, thumbprint, false},
        {"signed by another certificate", foreign, thumbprint, false},
        {"no thumbprint configured", installer_, "", false},
        {"thumbprint not 40 digits", installer_, thumbprint.substr(2), false},
        {"thumbprint with another digit", installer_, otherDigit, false},
        {"thumbprint with a character that is no digit", installer_, "g" + thumbprint.substr(1), false},
    };
    // No download runs in this test, so the folder has to be made by hand.
    std::filesystem::create_directories(UpdateFolder());
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Written anew for each row, because a refused check has removed the file of the row
        // before.
        WriteBytes(InstallerPath(), row.bytes);
        OSSetEnvironmentVariable("rvl_update_signer_sha1", row.setting.c_str());
        EXPECT_EQ(VerifyInstallerSignature(InstallerPath()), row.trusted);
        // The check deletes what it refuses, so an installer that failed cannot be started later
        // by its path. A missing or malformed thumbprint setting counts as a refusal too, even for
        // a properly signed file.
        EXPECT_EQ(std::filesystem::exists(InstallerPath()), row.trusted); // a refused file is removed
        // Holds after refusals as well, so the trust state is closed on the failing paths and not
        // just after success.
        EXPECT_EQ(win::PLATWIN_OpenTrustStates(), 0u);
    }
    // A path without a file gives false and no exception.
    EXPECT_FALSE(VerifyInstallerSignature(UpdateFolder() + "/missing.exe"));
}

TEST(VersionTexts, FourSixteenBitPartsHighestFirst) {
    // This conversion accepts any text, unlike ReadVersionText. Leading dots and doubled dots are
    // skipped, a part ends at its first non-digit, and parts after the fourth are dropped. Each
    // part keeps its low 16 bits: 70000 is 0x11170, which leaves 0x1170 or 4464, and -1 becomes
    // 65535.
    const struct {
        std::string text;
        std::uint64_t number;
        std::string back;
    } rows[] = {
        {"1.2.3.4", 0x0001000200030004ull, "1.2.3.4"},
        {"0.0.0.0", 0, "0.0.0.0"},
        {"65535.65535.65535.65535", 0xFFFFFFFFFFFFFFFFull, "65535.65535.65535.65535"},
        {"1.2", 0x0001000200000000ull, "1.2.0.0"},
        {"70000.1.0.0", 0x1170000100000000ull, "4464.1.0.0"},
        {"1..2", 0x0001000200000000ull, "1.2.0.0"},
        {".1.2.3.4.5", 0x0001000200030004ull, "1.2.3.4"},
        {" 7x.8", 0x0007000800000000ull, "7.8.0.0"},
        {"-1.0.0.0", 0xFFFF000000000000ull, "65535.0.0.0"},
        {"", 0, "0.0.0.0"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(VersionTextToNumber(row.text), row.number);
        EXPECT_EQ(VersionNumberToText(row.number), row.back);
        EXPECT_EQ(VersionTextToNumber(VersionNumberToText(row.number)), row.number);
    }
}

} // namespace
