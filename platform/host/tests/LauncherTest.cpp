/* LauncherTest.cpp - every start runs on the launcher's one thread, whichever thread asks; a task program gets its
 * working folder, /dev/null for input, one pipe for its output and error, its own variables in place of those it is
 * given, its start channel on the agreed descriptor only when the server waits for it, and its signals at their
 * defaults although the server blocks and ignores them: SIGTERM and SIGPIPE unblocked, SIGINT and SIGHUP blocked, as
 * a terminal sends them to the whole process group and the server stops its tasks itself; a program that cannot be
 * started is refused with the system's reason. */
#include "Launcher.h"

#include <regex>
#include <set>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "StartChannel.h"
#include "TaskScript.h"

namespace {

using host::Launcher;
using host_test::ReadToEnd;
using host_test::TaskScripts;

int ExitCodeOf(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Launcher, EveryCallRunsOnTheLaunchersOwnThreadWhicheverThreadAsks) {
    Launcher launcher;
    constexpr int kCallers = 8;
    std::vector<std::thread::id> ran(kCallers);
    std::vector<int> answers(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&, i] {
            answers[i] = launcher.Call([&, i] {
                ran[i] = std::this_thread::get_id();
                return i * 10;
            });
        });
    std::set<std::thread::id> callerIds;
    for (std::thread &caller : callers) {
        callerIds.insert(caller.get_id());
        caller.join();
    }
    EXPECT_EQ(std::set<std::thread::id>(ran.begin(), ran.end()).size(), 1u);
    EXPECT_EQ(callerIds.count(ran[0]), 0u);
    EXPECT_NE(ran[0], std::this_thread::get_id());
    for (int i = 0; i < kCallers; ++i)
        EXPECT_EQ(answers[i], i * 10);
}

TEST(Launcher, ATaskGetsItsFolderOutputVariablesAndSignalsWhateverTheServerHas) {
    TaskScripts scripts;
    // The server blocks its stop signals for sigwait before it starts any thread, and ignores SIGPIPE; a task must
    // not inherit that.
    sigset_t blocked, before;
    sigemptyset(&blocked);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&blocked, sig);
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    struct sigaction ignore = {};
    struct sigaction old = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    Launcher launcher;
    // The signal masks are read by the shell itself: a child's look could fall into the moment the shell blocks its
    // signals to start that child.
    const std::string probe = "pwd\n"
                              "read line || echo 'input ended'\n"
                              "echo \"task=$NSTANDIN_TASK ini=$NSTANDIN_NOTESINI\"\n"
                              "echo \"kept=$KEPT fd=${NSTANDIN_READY_FD-none}\"\n"
                              "echo \"server=$NSTANDIN_SERVER_PID\"\n"
                              "while read -r key value; do case $key in\n"
                              "SigBlk:|SigIgn:) echo \"$key\t$value\";;\n"
                              "esac; done < /proc/$$/status\n"
                              "echo 'on the error output' >&2\n"
                              "exit 4\n";
    host::Launcher::Request request{"Probe",
                                    scripts.Write("probe", probe),
                                    scripts.Folder().Path(),
                                    "/etc/notes.ini",
                                    {"PATH=/usr/bin:/bin", "KEPT=yes", "NSTANDIN_TASK=forged", "NSTANDIN_READY_FD=9"},
                                    -1};
    const Launcher::Started started = launcher.Launch(request);
    ::sigaction(SIGPIPE, &old, nullptr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    const std::string output = ReadToEnd(started.output);
    EXPECT_EQ(ExitCodeOf(started.pid), 4);
    std::smatch blk, ign;
    ASSERT_TRUE(std::regex_search(output, blk, std::regex("SigBlk:\t([0-9a-f]+)\n"))) << output;
    ASSERT_TRUE(std::regex_search(output, ign, std::regex("SigIgn:\t([0-9a-f]+)\n"))) << output;
    const std::pair<int, bool> signals[] = {{SIGTERM, false}, {SIGPIPE, false}, {SIGINT, true}, {SIGHUP, true}};
    for (const auto &[sig, staysBlocked] : signals) {
        const unsigned long long bit = 1ULL << (sig - 1);
        EXPECT_EQ((std::stoull(blk[1], nullptr, 16) & bit) != 0, staysBlocked) << "blocked: " << sig;
        EXPECT_EQ(std::stoull(ign[1], nullptr, 16) & bit, 0u) << "ignored: " << sig;
    }
    EXPECT_EQ(std::regex_replace(output, std::regex("Sig(Blk|Ign):.*\n"), ""),
              scripts.Folder().Path() + "\ninput ended\ntask=Probe ini=/etc/notes.ini\nkept=yes fd=none\nserver=" +
                  std::to_string(::getpid()) + "\non the error output\n");
}

TEST(Launcher, ATaskTheServerWaitsForFindsItsStartChannelOnTheAgreedDescriptor) {
    TaskScripts scripts;
    Launcher launcher;
    host::StartChannel channel = host::StartChannel::ForServer();
    const Launcher::Started started = scripts.Launch(launcher, "Router",
                                                     "echo \"fd=$NSTANDIN_READY_FD\"\n"
                                                     "echo ready >&$NSTANDIN_READY_FD\n",
                                                     channel.TaskEnd());
    channel.TaskStarted();
    EXPECT_EQ(channel.Await(std::chrono::seconds(30), [](auto) { return std::string("with exit status 9"); }), "");
    EXPECT_EQ(ReadToEnd(started.output), "fd=" + std::to_string(host::kTaskDescriptor) + "\n");
    EXPECT_EQ(ExitCodeOf(started.pid), 0);
}

TEST(Launcher, AProgramThatCannotBeStartedIsRefusedWithTheSystemsReason) {
    TaskScripts scripts;
    Launcher launcher;
    const std::string notAProgram = scripts.Folder().Write("plain", "no program\n"); // not executable
    for (const auto &[program, reason] :
         {std::pair<std::string, std::string>{scripts.Folder().File("gone"), "No such file or directory"},
          {notAProgram, "Permission denied"}}) {
        host::Launcher::Request request{"Gone", program, scripts.Folder().Path(), "", {}, -1};
        try {
            launcher.Launch(request);
            ADD_FAILURE() << program << " was started";
        } catch (const host::LaunchError &e) {
            EXPECT_EQ(std::string(e.what()), reason) << program;
        }
    }
}

} // namespace
