// Runs rvrelcheck in a stand-in installation whose server reports release 8.5.3 and checks the verdict for a table
// of minimums, and the runs whose release cannot be read.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ToolInstallation.h"

namespace {

using namespace tool_test;

const std::string kCurrent = "Current version: 8.5.3";
const std::string kMet = "The running version meets the requirements.";
const std::string kNotMet = "The running version does not meet the requirements.";

RunOutput RunCheck(const std::vector<std::string> &minimumAndMore, const std::string &inject = "") {
    RunOutput output = RunTool(ToolCall("rvrelcheck", minimumAndMore, inject));
    EXPECT_EQ(output.errorOutput, "");
    return output;
}

TEST(RvrelcheckRun, TheVerdictComparesTheReleasesPartByPartAsNumbers) {
    struct Case {
        std::vector<std::string> arguments;
        bool met;
    };
    const std::vector<Case> cases = {
        {{"8.5.2"}, true},
        {{"7.0.2"}, true},
        {{"8.5.3"}, true}, // equal meets
        {{"8.5"}, true},
        {{"8.5.4"}, false},
        {{"8.5.10"}, false}, // numbers, not text
        {{"9"}, false},
        {{"40000.0.0"}, false}, // a high first part is a higher release
        {{"8.5.3.1"}, false},   // the fourth part counts
        {{"8.5.3.0.9"}, true},  // the fifth does not
        {{""}, true},
        {{"..."}, true},
        {{"release"}, true},
        {{"0"}, true},
        {{"8..6"}, false}, // empty parts are dropped: 8.6
        {{" 8.5"}, true},
        {{"8a.5b"}, true},
        {{"8a.6b"}, false},
        {{"-1"}, false},       // 65535 in the first field
        {{"65536.0.0"}, true}, // 0 in the first field
        {{"8.5.2", "further", "arguments"}, true},
        {{"8.5.4", "further"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const RunOutput run = RunCheck(c.arguments);
        EXPECT_EQ(run.lines, (std::vector<std::string>{kCurrent, c.met ? kMet : kNotMet}));
        EXPECT_EQ(run.exitCode, c.met ? 1 : 0);
    }
}

TEST(RvrelcheckRun, AnUnreadableReleaseGivesNoVerdictAndZero) {
    const std::string failed = "0x3E07";
    struct Case {
        std::string inject;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"NSFDbGetMajMinVersion=" + failed, {}},
        {"NSFDbOpen:names=" + failed, {}},
        {"NSFDbGetMajMinVersion=" + failed + "@1", {kCurrent}}, // the comparison's own read fails
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.inject);
        const RunOutput run = RunCheck({"7.0.2"}, c.inject);
        EXPECT_EQ(run.lines, c.lines);
        EXPECT_EQ(run.exitCode, 0);
    }
}

} // namespace
