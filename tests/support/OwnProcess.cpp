// OwnProcess - the test binary started again with a filter naming the running test, and the body run there.
#include "tests/support/OwnProcess.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace test_support {

namespace {

// Set in the child's environment: the body is to run here.
constexpr char kChildVariable[] = "RV_TEST_OWN_PROCESS";

} // namespace

tool_test::RunOutput RunInOwnProcess(const std::function<void()> &body) {
    if (std::getenv(kChildVariable) != nullptr) {
        body();
        std::exit(kBodyReturned);
    }
    const testing::TestInfo &test = *testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test.test_suite_name() + "." + test.name();
    return tool_test::RunProgram("/proc/self/exe", {"/proc/self/exe", filter}, {{kChildVariable, "1"}});
}

} // namespace test_support
