// Engine stand-in: the environment controls seen from another process (injection and the call log).
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <vector>

#include "standin_fixture.h"

extern char **environ;

using namespace rvtest;

TEST_F(EngineTest, EnvironmentInjectsAndLogsCallsOfAnotherProcess) {
    const std::string log = (dir_ / "calls.log").string();
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    env.push_back("RVKIT_STANDIN_INJECT=RVKIT_Engine_GetVersion=0x10009@1x1;RVKIT_Session_Destroy=7");
    env.push_back("RVKIT_STANDIN_CALLLOG=" + log);
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // The child runs one test that asks for the version three times; the second answer is the injected one.
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=EngineTest.VersionNeedsLargeEnoughBuffers";
    char *argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    std::istringstream lines(ReadText(log));
    std::vector<std::string> calls;
    for (std::string line; std::getline(lines, line);)
        calls.push_back(line);
    const std::vector<std::string> expected = {
        "RVKIT_Engine_Shutdown 0",       "RVKIT_Engine_GetVersion 65536", "RVKIT_Engine_Initialize 0",
        "RVKIT_Engine_GetVersion 65545", "RVKIT_Engine_GetVersion 0",     "RVKIT_Engine_Shutdown 0",
    };
    EXPECT_EQ(calls, expected);
}
