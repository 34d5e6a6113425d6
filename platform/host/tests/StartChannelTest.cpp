/* StartChannelTest.cpp - what the server makes of what a task says on its start channel: the ready word, a reason
 * (one line, whatever it holds), an end without a word (told apart by how the task ended), and silence within the
 * budget; and a task end that no server handed over, which says nothing and does not fail. */
#include "StartChannel.h"

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

using host::StartChannel;
using std::chrono::milliseconds;

// What the task does with its end, handed over as the server hands it to a task program.
using TaskSide = std::function<void(StartChannel &task)>;

// The server's answer to a task that did `act`; `ending` is how the task ended, if it has.
std::string AnswerTo(const TaskSide &act, const std::string &ending = "", milliseconds budget = milliseconds(30000)) {
    StartChannel server = StartChannel::ForServer();
    StartChannel task = StartChannel::ForTask(std::to_string(::dup(server.TaskEnd())).c_str());
    server.TaskStarted();
    act(task);
    std::vector<StartChannel::Clock::time_point> asked;
    const std::string reason = server.Await(budget, [&](StartChannel::Clock::time_point deadline) {
        asked.push_back(deadline);
        return ending;
    });
    EXPECT_LE(asked.size(), 1u);
    return reason;
}

TEST(StartChannel, TheServerTellsEachOutcomeOfATasksStart) {
    const struct {
        const char *what;
        TaskSide act;
        std::string ending;
        std::string reason;
    } cases[] = {
        {"ready", [](StartChannel &task) { task.Say(host::kReadyWord); }, "", ""},
        {"refused", [](StartChannel &task) { task.Say("cannot open mail.box: File is not a database"); }, "",
         "cannot open mail.box: File is not a database"},
        // A word ends at its line end; the channel is closed after it, so nothing more is read.
        {"one word only",
         [](StartChannel &task) {
             task.Say("ready");
             task.Say("late");
         },
         "", ""},
        {"ended first", [](StartChannel &task) { task = StartChannel(); }, "with exit status 3",
         "it ended with exit status 3 before it was ready"},
        {"killed first", [](StartChannel &task) { task = StartChannel(); }, "by signal 9",
         "it ended by signal 9 before it was ready"},
        {"closed, still running", [](StartChannel &task) { task = StartChannel(); }, "",
         "it closed its start channel without a word"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AnswerTo(c.act, c.ending), c.reason) << c.what;
}

TEST(StartChannel, AReasonIsOneLineWhateverItHolds) {
    const std::string reason = AnswerTo([](StartChannel &task) { task.Say("bad value\nready"); });
    EXPECT_NE(reason, "");
    EXPECT_EQ(reason.find('\n'), std::string::npos);
    EXPECT_EQ(reason.rfind("bad value", 0), 0u);
    EXPECT_NE(reason.find("ready"), std::string::npos) << reason;
}

TEST(StartChannel, ATaskThatSaysNothingWithinTheBudgetIsNamedSoAndNotAskedHowItEnded) {
    StartChannel held; // the task keeps its end open and says nothing
    const auto before = StartChannel::Clock::now();
    EXPECT_EQ(AnswerTo([&](StartChannel &task) { held = std::move(task); }, "with exit status 0", milliseconds(50)),
              "it did not say within 1 s that it works");
    EXPECT_GE(StartChannel::Clock::now() - before, milliseconds(50));
}

TEST(StartChannel, ATaskEndNoServerHandedOverSaysNothingAndKeepsOtherDescriptors) {
    int spare[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, spare), 0);
    const std::string notOurs = std::to_string(spare[1]);
    for (const char *value : {static_cast<const char *>(nullptr), "", "x", "2", "-4", "3x", "2147483648", "99999"}) {
        StartChannel task = StartChannel::ForTask(value);
        EXPECT_FALSE(task.Waiting()) << (value ? value : "(unset)");
        task.Say(host::kReadyWord);
    }
    // A channel descriptor that is handed over is the task's; nothing the task starts inherits it.
    {
        StartChannel task = StartChannel::ForTask(notOurs.c_str());
        ASSERT_TRUE(task.Waiting());
        EXPECT_EQ(::fcntl(spare[1], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        task.Say(host::kReadyWord);
    }
    char said[16] = {0};
    EXPECT_EQ(::read(spare[0], said, sizeof said), 6);
    EXPECT_STREQ(said, "ready\n");
    EXPECT_EQ(::fcntl(spare[1], F_GETFD), -1) << "the word closes the task's end";
    ::close(spare[0]);
}

} // namespace
