// Engine stand-in: the engine update from a file and from an http address served on loopback.
#include <chrono>
#include <functional>
#include <thread>
#include <unistd.h>

#include "../src/http_get.h"
#include "standin_fixture.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/ScratchInstallation.h"

using namespace rvtest;
using test_support::LoopbackHttpServer;

namespace {

uint32_t Update(const std::string &source) {
    std::u16string s = U16(source);
    return RVKIT_Engine_Update(s.data(), static_cast<uint32_t>(s.size()));
}

std::u16string Version() {
    char16_t ver[16], build[16];
    uint32_t verLen = 16, buildLen = 16;
    if (RVKIT_Engine_GetVersion(ver, &verLen, build, &buildLen) != 0)
        return u"?";
    return std::u16string(ver, verLen) + u"/" + std::u16string(build, buildLen);
}

const std::string kNewer = CoreText("2.1", "18", "rule 50 word newrule\n");
const std::string kNewerVersion = CoreText("2.10", "1");
const std::string kSame = CoreText("2.1", "17");
const std::string kOlder = CoreText("2.0", "99");
const std::string kIncompatible = [] {
    std::string text = CoreText("3.0", "1");
    return text.replace(text.find("compat 1"), 8, "compat 2");
}();
const std::string kUnsigned = [] {
    std::string text = CoreText("3.0", "1");
    return text.replace(text.find("signed yes"), 10, "signed no");
}();

} // namespace

TEST_F(EngineTest, UpdateAnswersAndTakesOnlyNewerSignedCompatibleDefinitions) {
    LoopbackHttpServer server({
        {"/newer", {200, kNewer, false}},
        {"/newer-chunked", {200, kNewer, true}},
        {"/newer-kept-open", {200, kNewer, false, true}},
        {"/newer-chunked-kept-open", {200, kNewer, true, true}},
        {"/newer-version", {200, kNewerVersion, false}},
        {"/same", {200, kSame, false}},
        {"/older", {200, kOlder, false}},
        {"/incompatible", {200, kIncompatible, false}},
        {"/unsigned", {200, kUnsigned, false}},
        {"/garbage", {200, "<html>moved</html>", false}},
        {"/broken", {500, "oops", false}},
    });
    const std::string closed = "http://127.0.0.1:" + std::to_string(test_support::UnusedLoopbackPort()) + "/newer";
    WriteText(dir_ / "newer.txt", kNewer);
    WriteText(dir_ / "same.txt", kSame);
    WriteText(dir_ / "incompatible.txt", kIncompatible);
    WriteText(dir_ / "unsigned.txt", kUnsigned);

    struct Row {
        const char *name;
        std::string source;
        uint32_t answer;
        const char16_t *version; // after the update
    };
    const Row rows[] = {
        {"file: newer build", (dir_ / "newer.txt").string(), 0, u"2.1/18"},
        {"http: newer build", server.Url("/newer"), 0, u"2.1/18"},
        {"http: chunked", server.Url("/newer-chunked"), 0, u"2.1/18"},
        {"http: connection kept open", server.Url("/newer-kept-open"), 0, u"2.1/18"},
        {"http: chunked, connection kept open", server.Url("/newer-chunked-kept-open"), 0, u"2.1/18"},
        {"http: 2.10 is newer than 2.1", server.Url("/newer-version"), 0, u"2.10/1"},
        {"file: same", (dir_ / "same.txt").string(), RVKIT_E_UPDATE_NOT_NEWER, u"2.1/17"},
        {"http: same", server.Url("/same"), RVKIT_E_UPDATE_NOT_NEWER, u"2.1/17"},
        {"http: older version, higher build", server.Url("/older"), RVKIT_E_UPDATE_NOT_NEWER, u"2.1/17"},
        {"file: incompatible", (dir_ / "incompatible.txt").string(), RVKIT_E_UPDATE_INCOMPATIBLE, u"2.1/17"},
        {"http: incompatible", server.Url("/incompatible"), RVKIT_E_UPDATE_INCOMPATIBLE, u"2.1/17"},
        {"http: not a core file", server.Url("/garbage"), RVKIT_E_UPDATE_INCOMPATIBLE, u"2.1/17"},
        {"file: unsigned", (dir_ / "unsigned.txt").string(), RVKIT_E_UPDATE_UNSIGNED, u"2.1/17"},
        {"http: unsigned", server.Url("/unsigned"), RVKIT_E_UPDATE_UNSIGNED, u"2.1/17"},
        {"http: 404", server.Url("/nothing"), RVKIT_E_UPDATE_NOT_NEWER, u"2.1/17"},
        {"http: 500", server.Url("/broken"), RVKIT_E_UPDATE_UNREACHABLE, u"2.1/17"},
        {"http: unreachable", closed, RVKIT_E_UPDATE_UNREACHABLE, u"2.1/17"},
        {"file: missing", (dir_ / "missing.txt").string(), RVKIT_E_UPDATE_UNREACHABLE, u"2.1/17"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        WriteText(core_, kSame);
        RVKIT_Engine_Shutdown();
        InitializeOrFail();
        EXPECT_EQ(Update(row.source), row.answer);
        EXPECT_EQ(Version(), row.version);
        // The core file on disk follows the engine: replaced by an accepted update, untouched otherwise.
        EXPECT_EQ(ReadText(core_) == kSame, row.answer != 0);
        EXPECT_FALSE(std::filesystem::exists(core_.string() + ".new"));
    }
}

TEST_F(EngineTest, UpdateLeavesRunningSessionsOnTheirDefinitions) {
    InitializeOrFail();
    RVKIT_SESSION before = 0, after = 0;
    ASSERT_EQ(Create("newrule", before), 0u);
    WriteText(dir_ / "newer.txt", kNewer);
    ASSERT_EQ(Update((dir_ / "newer.txt").string()), 0u);
    ASSERT_EQ(Create("newrule", after), 0u);
    int32_t p1 = -1, p2 = -1;
    Credentials(before, 4711, u"secret");
    Credentials(after, 4711, u"secret");
    EXPECT_EQ(RVKIT_Spam_GetProbability(before, 3000, &p1), 0u);
    EXPECT_EQ(p1, 0);
    EXPECT_EQ(RVKIT_Spam_GetProbability(after, 3000, &p2), RVKIT_PROBABILITY_40_59);
    EXPECT_EQ(p2, 50);
    RVKIT_Session_Destroy(before);
    RVKIT_Session_Destroy(after);
}

TEST_F(EngineTest, UpdateFailsWhenNotInitialisedOrTheCoreCannotBeReplaced) {
    WriteText(dir_ / "newer.txt", kNewer);
    EXPECT_EQ(Update((dir_ / "newer.txt").string()), RVKIT_E_NOT_INITIALIZED);
    InitializeOrFail();
    // A folder where the temporary core file must go makes the write fail, whoever runs the test.
    std::filesystem::create_directory(core_.string() + ".new");
    EXPECT_EQ(Update((dir_ / "newer.txt").string()), RVKIT_E_UPDATE_NOT_WRITTEN);
    EXPECT_EQ(Version(), u"2.1/17");
    EXPECT_EQ(ReadText(core_), CoreText());
}

// A server that sends the newer core a piece at a time, each well within the read time-out: the fetch ends at the
// deadline of StandIn_EngineUpdateDeadline (from the notes.ini the stand-in runtime reads), and without a usable
// setting at the default deadline, which the trickle's 1.5 s do not reach; a refused value is named on the standard
// error with the default taken instead.
TEST_F(EngineTest, UpdateFromATricklingServerEndsAtItsDeadline) {
    constexpr std::size_t kPieces = 10;
    LoopbackHttpServer::Reply trickle;
    trickle.script = [](const std::function<bool(const std::string &)> &send) {
        if (!send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kNewer.size()) + "\r\n\r\n"))
            return;
        const std::size_t piece = kNewer.size() / kPieces + 1;
        for (std::size_t at = 0; at < kNewer.size(); at += piece) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            if (!send(kNewer.substr(at, piece)))
                return;
        }
    };
    LoopbackHttpServer server({{"/trickle", trickle}});
    const char *before = std::getenv("NSTANDIN_NOTESINI");
    const std::string kept = before != nullptr ? before : "";
    test_support::ScratchInstallation installation{"rvkit-settings-"};
    const struct {
        const char *setting; // the notes.ini line
        uint32_t answer;
        const char16_t *version;
        const char *refusal; // what the standard error says, or "" for nothing
    } rows[] = {
        {"StandIn_EngineUpdateDeadline=1", RVKIT_E_UPDATE_UNREACHABLE, u"2.1/17", ""},
        {"STANDIN_ENGINEUPDATEDEADLINE= 1", RVKIT_E_UPDATE_UNREACHABLE, u"2.1/17", ""},
        {"StandIn_EngineUpdateDeadline=0", 0, u"2.1/18",
         "StandIn_EngineUpdateDeadline \"0\" is not a whole number from 1 to 86400; using 300\n"},
        {"StandIn_EngineUpdateDeadline=soon", 0, u"2.1/18",
         "StandIn_EngineUpdateDeadline \"soon\" is not a whole number from 1 to 86400; using 300\n"},
        {"", 0, u"2.1/18", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.setting);
        installation.WriteNotesIni(std::string(row.setting) + "\n");
        WriteText(core_, kSame);
        RVKIT_Engine_Shutdown();
        InitializeOrFail();
        test_support::CapturedOutput errors(STDERR_FILENO);
        EXPECT_EQ(Update(server.Url("/trickle")), row.answer);
        const std::string said = errors.Take();
        EXPECT_EQ(Version(), row.version);
        if (*row.refusal == '\0')
            EXPECT_EQ(said, "");
        else
            EXPECT_TRUE(said.ends_with(std::string(": ") + row.refusal)) << said;
    }
    if (before != nullptr)
        ::setenv("NSTANDIN_NOTESINI", kept.c_str(), 1);
    else
        ::unsetenv("NSTANDIN_NOTESINI");
}

// The fetch gives up a server that brings fewer bytes in a window than the minimum rate asks when that window ends,
// long before its deadline; a server that keeps the rate over several windows, and a response that is whole within
// its first window however small, are read whole. Windows that keep the rate do not lengthen the time-out.
TEST(HttpGetTest, MinimumRateEndsASlowResponse) {
    // The head, then pieces of the given size after each pause.
    auto paced = [](int pieces, std::size_t size, int pause) {
        LoopbackHttpServer::Reply reply;
        reply.script = [=](const std::function<bool(const std::string &)> &send) {
            if (!send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(pieces * size) + "\r\n\r\n"))
                return;
            for (int piece = 0; piece < pieces; ++piece) {
                std::this_thread::sleep_for(std::chrono::milliseconds(pause));
                if (!send(std::string(size, 'x')))
                    return;
            }
        };
        return reply;
    };
    LoopbackHttpServer::Reply silent;
    silent.script = [](const std::function<bool(const std::string &)> &send) {
        if (send("HTTP/1.1 200 OK\r\n\r\nsome"))
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    };
    LoopbackHttpServer server({{"/trickle", paced(20, 1, 50)},
                               {"/steady", paced(24, 20, 50)},
                               {"/small", paced(1, 2, 0)},
                               {"/silent", silent}});
    const struct {
        const char *path;
        std::uint32_t minRate; // bytes a second
        int window;            // milliseconds
        bool fetched;
        std::size_t body;
    } rows[] = {
        {"/trickle", 1000, 300, false, 0}, // about 50 bytes in the first window, where 300 are asked
        {"/steady", 100, 300, true, 480},  // about 120 bytes in each window of four, where 30 are asked
        {"/small", 1000000, 2000, true, 2},
        {"/silent", 1, 200, false, 0}, // every window asks for no byte: only the time-out ends the silence
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path);
        rvkit::FetchLimits limits;
        limits.timeoutSeconds = 1;
        limits.minRate = row.minRate;
        limits.rateWindow = std::chrono::milliseconds(row.window);
        int status = 0;
        std::string body;
        EXPECT_EQ(rvkit::HttpGet(server.Url(row.path), status, body, limits), row.fetched);
        EXPECT_EQ(body.size(), row.body);
    }
}
