// RouterTestEnvironment - one temporary installation for the whole test run.
#include <gtest/gtest.h>

#include "RouterTestData.h"

namespace {

class Installation : public ::testing::Environment {
public:
    void SetUp() override { router_test::CreateInstallation(); }
    void TearDown() override { router_test::RemoveInstallation(); }
};

const auto *const g_installation = ::testing::AddGlobalTestEnvironment(new Installation);

} // namespace
