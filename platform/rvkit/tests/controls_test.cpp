// Engine stand-in: the environment controls seen from another process (injection and the call log).
#include <sstream>
#include <string>
#include <vector>

#include "standin_fixture.h"
#include "tests/support/Spawn.h"

using namespace rvtest;

TEST_F(EngineTest, EnvironmentInjectsAndLogsCallsOfAnotherProcess) {
    const std::string log = (dir_ / "calls.log").string();
    // The child runs one test that asks for the version three times; the second answer is the injected one.
    const std::string self = "/proc/self/exe";
    tool_test::RunProgram(self, {self, "--gtest_filter=EngineTest.VersionNeedsLargeEnoughBuffers"},
                          {{"RVKIT_STANDIN_INJECT", "RVKIT_Engine_GetVersion=0x10009@1x1;RVKIT_Session_Destroy=7"},
                           {"RVKIT_STANDIN_CALLLOG", log}});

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
