/* TaskTableTest.cpp - a task's output is forwarded line by line under its name and its end logged once, after its
 * last line, every time, also when it writes right before it ends; a child that keeps the output open holds the end
 * back only for the drain budget, and what it writes later still follows under the task's name; exits and signals
 * are told apart; the running tasks are found by name, program and program without ".exe", an ended one no longer,
 * and it is no longer signalled; a stop goes in reverse start order and kills what does not stop in time. The tasks
 * are shell scripts started through the launcher. */
#include "TaskTable.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Launcher.h"
#include "TaskScript.h"

namespace {

using host::TaskTable;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Lines = std::vector<std::string>;

constexpr auto kPatience = std::chrono::seconds(30);

// The lines the table logs, as "[tag] text", and waits for them.
class Console {
public:
    TaskTable::Line Line() {
        return [this](const std::string &tag, const std::string &text) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back("[" + tag + "] " + text);
            }
            logged_.notify_all();
        };
    }
    Lines Taken() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Whether `line` has been logged `times` times before the deadline.
    bool Await(const std::string &line, std::size_t times = 1) {
        std::unique_lock<std::mutex> lock(mutex_);
        return logged_.wait_for(lock, kPatience, [&] {
            return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line)) >= times;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable logged_;
    Lines lines_;
};

class TaskTableTest : public ::testing::Test {
protected:
    // Starts the script `file` (by default the task's name) as the task `name`.
    TaskTable::Id Start(TaskTable &table, const std::string &name, const std::string &body, std::string file = "") {
        file = file.empty() ? name : file;
        const host::Launcher::Started started = scripts_.Launch(launcher_, file, body);
        return table.Add(name, scripts_.Folder().File(file), started.pid, started.output);
    }

    host_test::TaskScripts scripts_;
    host::Launcher launcher_;
    Console console_;
};

TEST_F(TaskTableTest, ATasksEndIsLoggedOnceAfterItsLastLinesEveryTime) {
    TaskTable table(console_.Line());
    constexpr int kRuns = 20;
    Lines expected;
    for (int run = 0; run < kRuns; ++run) {
        const std::string name = "t" + std::to_string(run);
        // The last line comes without a line end and right before the exit; the line end is CR LF.
        Start(table, name, "echo 'first\r'\nprintf 'last words'\nexit 3\n");
        expected.insert(expected.end(), {"[" + name + "] first", "[" + name + "] last words",
                                         "[Server] Task " + name + " ended with exit status 3"});
    }
    for (int run = 0; run < kRuns; ++run)
        ASSERT_TRUE(console_.Await("[Server] Task t" + std::to_string(run) + " ended with exit status 3"));
    // Each task's lines in order, its end after them and once; tasks may interleave with one another.
    const Lines lines = console_.Taken();
    EXPECT_EQ(lines.size(), expected.size());
    for (int run = 0; run < kRuns; ++run) {
        const std::string tag = "t" + std::to_string(run);
        Lines own;
        for (const std::string &line : lines)
            if (line.find("[" + tag + "]") == 0 || line.find("Task " + tag + " ") != std::string::npos)
                own.push_back(line);
        EXPECT_EQ(own, Lines(expected.begin() + 3 * run, expected.begin() + 3 * run + 3));
    }
    EXPECT_TRUE(table.Running().empty());
}

TEST_F(TaskTableTest, AChildHoldingTheOutputHoldsTheEndBackOnlyForTheDrainBudget) {
    TaskTable table(console_.Line(), milliseconds(100));
    const std::string fifo = scripts_.Folder().File("go");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The child waits for the fifo to be written, then writes on the output it inherited from the task. Whatever
    // the test finds, the child is let go at its end: opening the fifo waits for the child to open it too.
    const TaskTable::Id id = Start(table, "keeper", "(read go < '" + fifo + "'; echo late) &\necho early\nexit 0\n");
    struct LetGo {
        const std::string &fifo;
        bool done = false;
        void operator()() {
            if (std::exchange(done, true))
                return;
            if (FILE *go = std::fopen(fifo.c_str(), "w"); go != nullptr)
                std::fclose(go);
        }
        ~LetGo() { (*this)(); }
    } letGo{fifo};
    ASSERT_TRUE(console_.Await("[Server] Task keeper ended with exit status 0"));
    EXPECT_EQ(console_.Taken(), (Lines{"[keeper] early", "[Server] Task keeper ended with exit status 0"}));
    EXPECT_EQ(table.EndingBy(id, Clock::now()), "with exit status 0");
    letGo();
    ASSERT_TRUE(console_.Await("[keeper] late"));
    EXPECT_EQ(console_.Taken().size(), 3u) << "the end is not logged twice";
}

TEST_F(TaskTableTest, ExitsAndSignalsAreToldApart) {
    TaskTable table(console_.Line());
    const struct {
        const char *name;
        const char *body;
        const char *ending;
    } cases[] = {
        {"zero", "exit 0\n", "with exit status 0"},
        {"three", "exit 3\n", "with exit status 3"},
        {"killed", "kill -9 $$\n", "by signal 9"},
        {"terminated", "kill -TERM $$\nsleep 30\n", "by signal 15"},
    };
    for (const auto &c : cases) {
        const TaskTable::Id id = Start(table, c.name, c.body);
        EXPECT_EQ(table.EndingBy(id, Clock::now() + kPatience), c.ending) << c.name;
        EXPECT_TRUE(console_.Await(std::string("[Server] Task ") + c.name + " ended " + c.ending));
    }
}

TEST_F(TaskTableTest, RunningTasksAreFoundAndSignalledUntilTheyEnd) {
    TaskTable table(console_.Line());
    const TaskTable::Id id = Start(table, "Worker", "read line\n", "worker.exe"); // input /dev/null: ends at once
    const TaskTable::Id waiting =
        Start(table, "Alias", "trap 'exit 7' TERM\necho up\nwhile :; do sleep 0.05; done\n", "relay.exe");
    EXPECT_EQ(table.EndingBy(id, Clock::now() + kPatience), "with exit status 1");
    EXPECT_FALSE(table.Find("worker")) << "an ended task is not running";
    EXPECT_FALSE(table.Signal(id, SIGTERM)) << "an ended task is not signalled";
    for (const char *name : {"alias", "ALIAS", "relay.exe", "Relay"}) {
        const auto found = table.Find(name);
        ASSERT_TRUE(found) << name;
        EXPECT_EQ(found->id, waiting);
        EXPECT_EQ(found->name, "Alias");
        EXPECT_EQ(found->program, scripts_.Folder().File("relay.exe"));
    }
    for (const char *name : {"relay.ex", "relay.exe.exe", "Alia", ""})
        EXPECT_FALSE(table.Find(name)) << name;
    ASSERT_EQ(table.Running().size(), 1u);
    EXPECT_EQ(table.EndingBy(waiting, Clock::now() + milliseconds(20)), "") << "still running";
    ASSERT_TRUE(console_.Await("[Alias] up")) << "the script has set its trap";
    EXPECT_TRUE(table.Signal(waiting, SIGTERM));
    EXPECT_EQ(table.EndingBy(waiting, Clock::now() + kPatience), "with exit status 7");
    EXPECT_TRUE(table.Running().empty());
}

TEST_F(TaskTableTest, AStopGoesInReverseStartOrderAndKillsWhatDoesNotStopInTime) {
    TaskTable table(console_.Line());
    Start(table, "stubborn", "trap '' TERM\necho up\nwhile :; do sleep 0.05; done\n");
    Start(table, "middle", "trap 'echo bye; exit 0' TERM\necho up\nwhile :; do sleep 0.05; done\n");
    Start(table, "last", "trap 'exit 0' TERM\necho up\nwhile :; do sleep 0.05; done\n");
    for (const char *name : {"stubborn", "middle", "last"}) // each has set its trap
        ASSERT_TRUE(console_.Await("[" + std::string(name) + "] up"));
    table.StopAll(std::chrono::seconds(2));
    EXPECT_TRUE(table.Running().empty());
    Lines server;
    for (const std::string &line : console_.Taken())
        if (line.rfind("[Server] ", 0) == 0 || line == "[middle] bye")
            server.push_back(line);
    EXPECT_EQ(server,
              (Lines{"[Server] Stopping task last", "[Server] Task last ended with exit status 0",
                     "[Server] Stopping task middle", "[middle] bye", "[Server] Task middle ended with exit status 0",
                     "[Server] Stopping task stubborn", "[Server] Task stubborn did not stop in time; killing it",
                     "[Server] Task stubborn ended by signal 9"}));
}

} // namespace
