// OwnProcess - the test binary started again with a filter naming the running test, and the body run there.
#include "tests/support/OwnProcess.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace test_support {

namespace {

// Set in the child's environment: the body is to run here.
constexpr char kChildVariable[] = "RV_TEST_OWN_PROCESS";

} // namespace

tool_test::RunOutput RunInOwnProcess(const std::function<int()> &body) {
    if (std::getenv(kChildVariable) != nullptr)
        std::exit(body());
    const testing::TestInfo &test = *testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test.test_suite_name() + "." + test.name();
    // The binary under its own name, as a program names itself in its messages.
    const std::string binary = std::filesystem::read_symlink("/proc/self/exe").string();
    return tool_test::RunProgram(binary, {binary, filter}, {{kChildVariable, "1"}});
}

} // namespace test_support
