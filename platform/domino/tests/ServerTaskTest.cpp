/* ServerTaskTest.cpp - the stand-in's server-task services: Extension Manager dispatch and deregistration,
 * add-in stop test and interval answers, the mail note's items, and the remote console's client side. */
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "domino/addin.h"
#include "domino/api.h"
#include "domino/em.h"
#include "domino/mailstore.h"
#include "domino/standin.h"

#include "tests/support/CapturedOutput.h"
#include "tests/support/OwnProcess.h"
#include "tests/support/ScratchInstallation.h"
#include "tests/support/TypedItems.h"

namespace {

namespace fs = std::filesystem;

// The scratch installation of the test in progress. It is held as a static object, so that it is removed also when
// the process ends before the test's tear-down: a death-test child runs the set-up and ends through exit().
std::optional<test_support::ScratchInstallation> &Installation() {
    static std::optional<test_support::ScratchInstallation> installation;
    return installation;
}

// A data directory and notes.ini of its own; the runtime is started afresh on it and handed back afterwards.
class ServerTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char *previous = std::getenv("NSTANDIN_NOTESINI"))
            previousIni_ = previous;
        Installation().emplace("servertask-");
        Installation()->WriteNotesIni("ServerName=CN=Mail1/O=Acme\n");
        root_ = Installation()->Root();
        NotesTerm();
        ASSERT_EQ(NotesInit(), NOERROR);
    }
    void TearDown() override {
        NotesTerm();
        Installation().reset();
        if (previousIni_.empty())
            ::unsetenv("NSTANDIN_NOTESINI");
        else
            ::setenv("NSTANDIN_NOTESINI", previousIni_.c_str(), 1);
    }
    fs::path root_;
    std::string previousIni_;
};

// --- Extension Manager ----------------------------------------------------------------------------------------

std::vector<std::string> calls;
STATUS answerOfB = ERR_EM_CONTINUE;

STATUS HandlerA(EMRECORD *r) {
    calls.push_back("A" + std::to_string(r->NotificationType) + ":" + std::to_string(r->Ap[1]));
    return ERR_EM_CONTINUE;
}
STATUS HandlerB(EMRECORD *r) {
    calls.push_back("B" + std::to_string(r->NotificationType) + ":" + std::to_string(r->Status));
    return answerOfB;
}
STATUS HandlerC(EMRECORD *) {
    calls.push_back("C");
    return ERR_EM_CONTINUE;
}

TEST_F(ServerTaskTest, DispatchOrderTypesAndFirstAnswer) {
    calls.clear();
    HEMREGISTRATION a, b, c, other;
    ASSERT_EQ(EMRegister(226, EM_REG_BEFORE, HandlerA, 0, &a), NOERROR);
    ASSERT_EQ(EMRegister(226, EM_REG_BEFORE | EM_REG_AFTER, HandlerB, 0, &b), NOERROR);
    ASSERT_EQ(EMRegister(226, EM_REG_BEFORE, HandlerC, 0, &c), NOERROR);
    ASSERT_EQ(EMRegister(227, EM_REG_BEFORE, HandlerC, 0, &other), NOERROR);
    const DWORD args[4] = {7, 42, 0, 0};

    struct Case {
        WORD type;
        STATUS answerOfB;
        STATUS expected;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {EM_BEFORE, ERR_EM_CONTINUE, ERR_EM_CONTINUE, {"A0:42", "B0:0", "C"}},
        {EM_BEFORE, ERR_SI_ARGUMENT, ERR_SI_ARGUMENT, {"A0:42", "B0:0"}}, // the first other answer ends it
        {EM_BEFORE, NOERROR, NOERROR, {"A0:42", "B0:0"}},                 // 0 is an answer too
        {EM_AFTER, ERR_EM_CONTINUE, ERR_EM_CONTINUE, {"B1:0"}},
    };
    for (const Case &c : cases) {
        calls.clear();
        answerOfB = c.answerOfB;
        EXPECT_EQ(NSTANDIN_EMRaise(226, c.type, NOERROR, args, 4), c.expected);
        EXPECT_EQ(calls, c.calls);
    }
    answerOfB = ERR_EM_CONTINUE;
    ASSERT_EQ(EMDeregister(b), NOERROR);
    calls.clear();
    EXPECT_EQ(NSTANDIN_EMRaise(226, EM_BEFORE, NOERROR, args, 4), ERR_EM_CONTINUE);
    EXPECT_EQ(calls, (std::vector<std::string>{"A0:42", "C"}));
    EXPECT_EQ(NSTANDIN_EMRaise(300, EM_BEFORE, NOERROR, args, 4), ERR_EM_CONTINUE); // no handler: continue

    EXPECT_EQ(EMDeregister(b), ERR_SI_INVALID_HANDLE);
    EXPECT_EQ(EMDeregister(NULLHANDLE), ERR_SI_INVALID_HANDLE);
    HEMREGISTRATION none = 0;
    EXPECT_EQ(EMRegister(226, EM_REG_BEFORE, nullptr, 0, &none), ERR_SI_ARGUMENT);
    for (HEMREGISTRATION h : {a, c, other})
        EXPECT_EQ(EMDeregister(h), NOERROR);
}

WORD recursionId = 0;
int nestedCalls = 0;
STATUS Reentering(EMRECORD *r) {
    ++nestedCalls;
    const DWORD args[1] = {0};
    // The same event raised inside the handler skips this handler (its recursion id is active) but calls others.
    if (nestedCalls == 1) {
        EXPECT_EQ(NSTANDIN_EMRaise(r->EId, EM_BEFORE, NOERROR, args, 1), ERR_EM_CONTINUE);
    }
    return ERR_EM_CONTINUE;
}

TEST_F(ServerTaskTest, RecursionIdStopsReentry) {
    WORD first = 0, second = 0;
    ASSERT_EQ(EMCreateRecursionID(&first), NOERROR);
    ASSERT_EQ(EMCreateRecursionID(&second), NOERROR);
    EXPECT_NE(first, second);
    recursionId = first;
    calls.clear();
    nestedCalls = 0;
    HEMREGISTRATION r, c;
    ASSERT_EQ(EMRegister(500, EM_REG_BEFORE, Reentering, recursionId, &r), NOERROR);
    ASSERT_EQ(EMRegister(500, EM_REG_BEFORE, HandlerC, second, &c), NOERROR);
    EXPECT_EQ(NSTANDIN_EMRaise(500, EM_BEFORE, NOERROR, nullptr, 0), ERR_EM_CONTINUE);
    EXPECT_EQ(nestedCalls, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"C", "C"})); // once inside the nested raise, once after
    EMDeregister(r);
    EMDeregister(c);
}

std::promise<void> entered;
std::shared_future<void> release;
std::atomic<bool> returned{false};
STATUS Blocking(EMRECORD *) {
    entered.set_value();
    release.wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    returned = true;
    return ERR_EM_CONTINUE;
}

TEST_F(ServerTaskTest, DeregisterWaitsForCallsOnOtherThreads) {
    entered = std::promise<void>();
    std::promise<void> go;
    release = go.get_future().share();
    returned = false;
    HEMREGISTRATION h;
    ASSERT_EQ(EMRegister(600, EM_REG_BEFORE, Blocking, 0, &h), NOERROR);
    std::thread raiser([] { NSTANDIN_EMRaise(600, EM_BEFORE, NOERROR, nullptr, 0); });
    entered.get_future().wait();
    auto deregistered = std::async(std::launch::async, [h] { return EMDeregister(h); });
    EXPECT_EQ(deregistered.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
    go.set_value();
    EXPECT_EQ(deregistered.get(), NOERROR);
    EXPECT_TRUE(returned) << "EMDeregister returned while the handler still ran";
    raiser.join();
    // Once removed it is never called again.
    returned = false;
    EXPECT_EQ(NSTANDIN_EMRaise(600, EM_BEFORE, NOERROR, nullptr, 0), ERR_EM_CONTINUE);
    EXPECT_FALSE(returned);
}

HEMREGISTRATION self = 0;
STATUS DeregistersItself(EMRECORD *) {
    EXPECT_EQ(EMDeregister(self), NOERROR); // must not wait for its own call
    return ERR_SI_ARGUMENT;
}

TEST_F(ServerTaskTest, HandlerMayDeregisterItself) {
    ASSERT_EQ(EMRegister(601, EM_REG_BEFORE, DeregistersItself, 0, &self), NOERROR);
    EXPECT_EQ(NSTANDIN_EMRaise(601, EM_BEFORE, NOERROR, nullptr, 0), ERR_SI_ARGUMENT);
    EXPECT_EQ(NSTANDIN_EMRaise(601, EM_BEFORE, NOERROR, nullptr, 0), ERR_EM_CONTINUE);
}

// --- add-in services ------------------------------------------------------------------------------------------

TEST_F(ServerTaskTest, SecondsHaveElapsedPerIntervalAndPassOnTheStandInClock) {
    // The task's interval counts last as long as the process: a later run of this test starts later on the clock.
    static long long runs = 0;
    const long long t0 = 2000000000 + 100000 * runs++;
    NSTANDIN_SetClock(1, t0);
    NSTANDIN_SetAddin("mode=clock;pace=0");
    // Wherever the task's start lies, the first TRUE restarts the count of that interval.
    long long now = t0;
    AddInIdle();
    while (!AddInSecondsHaveElapsed(7) && now < t0 + 8) {
        NSTANDIN_SetClock(1, ++now);
        AddInIdle();
    }
    ASSERT_LT(now, t0 + 8) << "never elapsed";
    // Each step is one pass whose gates ask in turn; the gates of one interval in one pass get one answer.
    struct Step {
        long long advance;
        std::vector<BOOL> answers; // of the gates asking for 7 seconds, in order
    };
    const long long base = now;
    const Step steps[] = {{0, {FALSE, FALSE}}, {6, {FALSE}},         {7, {TRUE, TRUE, TRUE}},
                          {7, {FALSE}},        {13, {FALSE, FALSE}}, {14, {TRUE, TRUE}}};
    for (const Step &s : steps) {
        AddInIdle();
        NSTANDIN_SetClock(1, base + s.advance);
        for (std::size_t gate = 0; gate < s.answers.size(); ++gate)
            EXPECT_EQ(AddInSecondsHaveElapsed(7), s.answers[gate]) << "at +" << s.advance << ", gate " << gate;
    }
    NSTANDIN_SetAddin("mode=never");
    NSTANDIN_SetClock(1, base + 1000);
    EXPECT_FALSE(AddInSecondsHaveElapsed(7));
    NSTANDIN_SetAddin("mode=always");
    EXPECT_TRUE(AddInSecondsHaveElapsed(7));
    EXPECT_TRUE(AddInSecondsHaveElapsed(7));
    NSTANDIN_SetAddin("mode=clock");
    NSTANDIN_SetClock(0, 0);
}

// Each stop test runs in a process of its own: a stop, once requested, stays.
class AddInStopTest : public ServerTaskTest {};

// The bodies run in a child process and answer by their exit code.
int PassBudgetAndPace() {
    // A pace long beside a busy machine's scheduling delays, so that "did not wait" and "waited one pass" stay apart
    // however late the process is run.
    constexpr auto kPace = std::chrono::milliseconds(1000);
    NSTANDIN_SetAddin(("passes=2;pace=" + std::to_string(kPace.count())).c_str());
    const auto start = std::chrono::steady_clock::now();
    const bool first = AddInIdle(); // the first call does not wait
    const auto afterFirst = std::chrono::steady_clock::now();
    const bool second = AddInIdle(); // waits one pass
    const auto afterSecond = std::chrono::steady_clock::now();
    const bool third = AddInIdle(); // the budget is spent
    const bool ok = !first && !second && third && afterFirst - start < kPace / 2 && afterSecond - afterFirst >= kPace &&
                    !AddInShouldTerminate();
    return ok ? 0 : 1;
}

int SigtermEndsTheWait() {
    ::setenv("NSTANDIN_TASK", "probe", 1);
    NotesTerm();
    if (NotesInit() != NOERROR)
        return 2;
    NSTANDIN_SetAddin("pace=10000");
    AddInIdle();
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(::getpid(), SIGTERM);
    }).detach();
    const auto start = std::chrono::steady_clock::now();
    const bool stopped = AddInIdle();
    const bool quick = std::chrono::steady_clock::now() - start < std::chrono::seconds(3);
    return stopped && quick && AddInShouldTerminate() ? 0 : 1;
}

int RequestStopWithoutWaiting() {
    if (AddInShouldTerminate())
        return 3;
    NSTANDIN_RequestStop();
    NSTANDIN_SetAddin("pace=10000");
    const auto start = std::chrono::steady_clock::now();
    const bool first = AddInIdle();
    const bool second = AddInIdle();
    const bool quick = std::chrono::steady_clock::now() - start < std::chrono::seconds(1);
    return first && second && quick && AddInShouldTerminate() ? 0 : 1;
}

TEST_F(AddInStopTest, PassBudgetAndPace) {
    const tool_test::RunOutput child = test_support::RunInOwnProcess(PassBudgetAndPace);
    EXPECT_EQ(child.exitCode, 0) << child.output << child.errorOutput;
}

TEST_F(AddInStopTest, SigtermInAServerTaskEndsTheWaitEarly) {
    const tool_test::RunOutput child = test_support::RunInOwnProcess(SigtermEndsTheWait);
    EXPECT_EQ(child.exitCode, 0) << child.output << child.errorOutput;
}

TEST_F(AddInStopTest, RequestStopIsSeenWithoutWaiting) {
    const tool_test::RunOutput child = test_support::RunInOwnProcess(RequestStopWithoutWaiting);
    EXPECT_EQ(child.exitCode, 0) << child.output << child.errorOutput;
}

TEST_F(ServerTaskTest, LogMessageTextCarriesTaskAndStatusText) {
    ::setenv("NSTANDIN_TASK", "probe", 1); // only the name; the runtime was started without it
    AddInLogMessageText("hello", NOERROR);
    AddInLogMessageText("cannot open", ERR_SI_FILE_NOT_FOUND);
    ::unsetenv("NSTANDIN_TASK");
    std::ifstream in(root_ / "data/.standin/console.log");
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("probe: hello\n"), std::string::npos) << log;
    EXPECT_NE(log.find("probe: cannot open: File does not exist\n"), std::string::npos) << log;
}

TEST_F(ServerTaskTest, ConsoleLinesShowControlCharactersEscapedAndAreKeptFromOthers) {
    const std::string text = std::string("from a\rb\x1b[2J\nc\x7f\xc2\x9b\tok \xc3\xa9") + '\0' + "cut";
    const std::string shown = "from a\\x0Db\\x1B[2J\\x0Ac\\x7F\\u009B\tok \xc3\xa9\\x00cut";
    char out[128];
    EXPECT_EQ(NSTANDIN_ConsoleText(text.data(), static_cast<DWORD>(text.size()), out, sizeof out), shown.size());
    EXPECT_EQ(std::string(out), shown);
    EXPECT_EQ(NSTANDIN_ConsoleText(text.data(), static_cast<DWORD>(text.size()), out, 8), shown.size());
    EXPECT_STREQ(out, "from a\\");
    NSTANDIN_ConsoleLog(text.c_str()); // the C string ends at the NUL
    const std::filesystem::path path = root_ / "data/.standin/console.log";
    std::ifstream in(path);
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find(" from a\\x0Db\\x1B[2J\\x0Ac\\x7F\\u009B\tok \xc3\xa9\n"), std::string::npos) << log;
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::others_all,
              std::filesystem::perms::none);
}

// --- mail note -------------------------------------------------------------------------------------------------

using test_support::Rfc822Value;

TEST_F(ServerTaskTest, MailNoteItemsFromHeaderFields) {
    const std::string db = (root_ / "data/mail.box").string();
    ASSERT_EQ(NSFDbCreate(db.c_str(), 0, FALSE), NOERROR);
    DBHANDLE handle;
    ASSERT_EQ(NSFDbOpen(db.c_str(), &handle), NOERROR);
    const std::string longValue(70000, 'v');

    struct Case {
        std::string message;
        std::vector<std::pair<std::string, std::string>> items; // item name → RFC 822 value
    };
    const Case cases[] = {
        {"Subject: Hi\r\nTo:\tann@acme.test\r\n\r\nBody: not a header\r\n",
         {{"Subject", Rfc822Value("", "Subject", ": ", "Hi")}, {"To", Rfc822Value("", "To", ":\t", "ann@acme.test")}}},
        // A folded field keeps its inner line ends; the final one is not part of the value.
        {"X-F: a\r\n b\r\n\tc\r\nSubject:\r\n\r\n",
         {{"X-F", Rfc822Value("", "X-F", ": ", "a\r\n b\r\n\tc")}, {"Subject", Rfc822Value("", "Subject", ":", "")}}},
        // Forged or reserved names, a bad name, a value beyond an item's size: Body only.
        {"ravelinspam: y\r\n$Ref: x\r\nForm: Bad\r\nDeliveredDate: now\r\nBad Name: x\r\n continued: x\r\n"
         "X-Big: " +
             longValue + "\r\nX-Ok: 1\r\n\r\n",
         {{"X-Ok", Rfc822Value("", "X-Ok", ": ", "1")}}},
        // Names are cut to 31 bytes; the name as received stays in the value. No empty line: all is header.
        {"A234567890123456789012345678901234567890: x",
         {{"A234567890123456789012345678901", Rfc822Value("", "A234567890123456789012345678901234567890", ": ", "x")}}},
    };
    for (const Case &c : cases) {
        NOTEHANDLE note;
        ASSERT_EQ(NSFNoteCreate(handle, &note), NOERROR);
        const char *recipients[] = {"ann@acme.test", "bob@acme.test"};
        const TIMEDATE arrival = {{123, 2461000}};
        ASSERT_EQ(NSTANDIN_MailNoteFill(note, c.message.data(), static_cast<DWORD>(c.message.size()), "s@x.test",
                                        recipients, 2, &arrival),
                  NOERROR);
        std::vector<test_support::TypedItem> items;
        ASSERT_EQ(test_support::ReadItems(note, items), NOERROR);
        ASSERT_EQ(items.size(), 6 + c.items.size()) << c.message.substr(0, 40);
        EXPECT_EQ(items[0].name, "Form");
        EXPECT_EQ(items[0].value, "Memo");
        EXPECT_EQ(items[1].name, "Recipients");
        EXPECT_EQ(items[1].type, TYPE_TEXT_LIST);
        EXPECT_EQ(items[1].value, std::string("\x02\x00\x0d\x00\x0d\x00", 6) + "ann@acme.testbob@acme.test");
        EXPECT_EQ(items[2].value, "s@x.test");
        EXPECT_EQ(items[3].type, TYPE_TIME);
        EXPECT_EQ(items[3].value, std::string("\x7b\x00\x00\x00\x48\x8d\x25\x00", 8));
        EXPECT_EQ(items[4].name, "$NoteHasNativeMIME");
        for (size_t i = 0; i < c.items.size(); ++i) {
            EXPECT_EQ(items[5 + i].name, c.items[i].first);
            EXPECT_EQ(items[5 + i].type, TYPE_RFC822_TEXT);
            EXPECT_EQ(items[5 + i].value, c.items[i].second);
        }
        EXPECT_EQ(items.back().name, "Body");
        EXPECT_EQ(items.back().type, TYPE_MIME_PART);
        EXPECT_EQ(items.back().value, c.message);
        NSFNoteClose(note);
    }
    const TIMEDATE t = {{0, 0}};
    EXPECT_EQ(NSTANDIN_MailNoteFill(NULLHANDLE, nullptr, 0, "s", nullptr, 0, &t), ERR_SI_ARGUMENT);
    NSFDbClose(handle);
}

// --- remote console --------------------------------------------------------------------------------------------

TEST_F(ServerTaskTest, RemoteConsoleClient) {
    const std::string dir = (root_ / "data/.standin").string();
    fs::create_directories(dir);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (dir + "/console.sock").c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    std::thread echo([listener] {
        for (int i = 0; i < 2; ++i) {
            const int fd = ::accept(listener, nullptr, nullptr);
            char buf[256] = {0};
            const ssize_t n = ::recv(fd, buf, sizeof buf - 1, MSG_WAITALL);
            const std::string reply = "got " + std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
            EXPECT_EQ(::send(fd, reply.data(), reply.size(), 0), static_cast<ssize_t>(reply.size()));
            ::close(fd);
        }
    });
    for (const char *server : {"mail1/acme", ""}) {
        DHANDLE answer = 0;
        ASSERT_EQ(NSFRemoteConsole(server, "show tasks", &answer), NOERROR) << server;
        EXPECT_STREQ(static_cast<const char *>(OSLockObject(answer)), "got show tasks\n");
        OSUnlockObject(answer);
        OSMemFree(answer);
    }
    echo.join();
    ::close(listener);

    struct Case {
        const char *server;
        const char *command;
        STATUS expected;
    };
    const Case cases[] = {
        {"Mail1/Acme", "show tasks", ERR_SI_SERVER_NOT_RESPONDING}, // nobody listens any more
        {"Other/Acme", "show tasks", ERR_SI_SERVER_NOT_RESPONDING},
        {"Mail1/Acme", "show tasks\nquit", ERR_SI_ARGUMENT},
        {"Mail1/Acme", "", ERR_SI_ARGUMENT},
    };
    for (const Case &c : cases) {
        DHANDLE answer = 99;
        EXPECT_EQ(NSFRemoteConsole(c.server, c.command, &answer), c.expected) << c.server << " " << c.command;
        EXPECT_EQ(answer, NULLHANDLE);
    }

    // An injected status, 0 and the upper flag bits included, is answered as it is, with no answer handle.
    for (const STATUS injected : {STATUS{0}, STATUS{0xC123}}) {
        NSTANDIN_Inject("NSFRemoteConsole", "mail1", injected, 0, 1);
        DHANDLE answer = 99;
        EXPECT_EQ(NSFRemoteConsole("Mail1/Acme", "show tasks", &answer), injected);
        EXPECT_EQ(answer, NULLHANDLE);
    }
    NSTANDIN_ClearInjections();
}

// A console deadline that is not a whole number of milliseconds is named once on the standard error, however often
// the client is called, and the default is used. Once named it stays named for the whole process, so the calls run in
// a process of their own, which checks what was said and answers by its exit code.
TEST_F(ServerTaskTest, ARefusedConsoleDeadlineIsSaidOnce) {
    const tool_test::RunOutput child = test_support::RunInOwnProcess([] {
        ::setenv("NSTANDIN_CONSOLE_MS", "15 s", 1);
        test_support::CapturedOutput errors(STDERR_FILENO);
        for (int i = 0; i < 2; ++i) {
            DHANDLE answer = 99;
            EXPECT_EQ(NSFRemoteConsole("Mail1/Acme", "show tasks", &answer), ERR_SI_SERVER_NOT_RESPONDING);
        }
        const std::string said = errors.Take();
        EXPECT_EQ(said, std::string(program_invocation_short_name) +
                            ": NSTANDIN_CONSOLE_MS \"15 s\" is not a whole number from 1 to 3600000; using 15000\n");
        return testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(child.exitCode, 0) << child.output << child.errorOutput;
}

} // namespace
