// ConfigurationTestFixture - the configuration tests' fixture: an empty RURizi.zor and the stand-in clock fixed at
// kStart for every test, with a configuration initialised and loaded once and the message of a failed reload.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "domino/standin.h"

#include "common/RVLConfiguration.h"

#include "tests/support/DominoTestData.h"

inline constexpr char kConfigDb[] = "RURizi.zor";
inline constexpr long long kStart = 1800000000; // a fixed stand-in time for the reload tests

class ConfigurationTest : public domino_test::DominoTest {
protected:
    void SetUp() override {
        domino_test::RemoveDatabase(kConfigDb);
        domino_test::CreateDatabase(kConfigDb);
        NSTANDIN_SetClock(1, kStart);
    }
    void TearDown() override {
        domino_test::DominoTest::TearDown();
        domino_test::RemoveDatabase(kConfigDb);
    }

    // A configuration initialised and loaded once.
    RVLConfiguration Loaded() {
        RVLConfiguration configuration;
        configuration.Init();
        bool reloaded = false;
        configuration.Reload(reloaded);
        EXPECT_TRUE(reloaded);
        return configuration;
    }

    std::wstring ReloadError(RVLConfiguration &configuration) {
        bool reloaded = false;
        try {
            configuration.Reload(reloaded);
        } catch (RVLConfiguration::ConfigurationError error) {
            return error.Message();
        }
        return L"<no error>";
    }
};
