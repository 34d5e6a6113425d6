// ScanningEngineFixture - a started engine stand-in with a small core file in a scratch folder, and a scan helper that
// tells the outcome apart by exact error class, for the ScanningEngine tests.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rvkit/rvkit.h"
#include "rvkit/standin.h"

#include "common/ScanningEngine.h"

#include "tests/support/ScratchFolder.h"

namespace setest {

// Rules and stop words the tests can reason about; account 918273 with a password used nowhere else.
inline const char *kCore = "RVCORE-STANDIN 1\n"
                           "version 2.1\nbuild 17\ncompat 1\nsigned yes\nmaxdepth 64\n"
                           "rule 100 phrase XJS*C4JDBQADN1.NSBN3*2IDNEN*GTUBE-STANDARD-ANTI-UBE-TEST-EMAIL*C.34X\n"
                           "rule 40 word lottery\n"
                           "rule 15 word winner\n"
                           "lang 2057 the and\n"
                           "lang 1031 der und\n"
                           "lang 1036 le la\n"
                           "account 918273 S3cr3t-Pa55\n"
                           "account 4712 p\xF0\x9F\x98\x80\n";

inline const wchar_t *kPassword = L"S3cr3t-Pa55";
inline constexpr std::int32_t kAccount = 918273;

struct Outcome {
    std::string kind; // "ok", "EngineError" or "InvalidCredentials"
    std::wstring message;
    std::int32_t returned = 0;
};

class ScanningEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        RVKIT_Engine_Shutdown();
        RVKIT_STANDIN_ClearInjections();
        const std::string core = folder_.Write("rvcore.dll", kCore);
        const std::u16string path(core.begin(), core.end());
        ASSERT_EQ(RVKIT_Engine_Initialize(path.data(), static_cast<std::uint32_t>(path.size())), 0u);
        RVKIT_STANDIN_ResetCallCounts();
    }
    void TearDown() override {
        RVKIT_STANDIN_ClearInjections();
        RVKIT_Engine_Shutdown();
    }

    // An engine object as the SMTP start-up leaves it.
    static void StartUp(ScanningEngine &engine) {
        engine.productCode = 5;
        engine.accountId = kAccount;
        engine.SetPassword(kPassword);
    }

    static Outcome Scan(ScanningEngine &engine, const std::string &message, std::int32_t &probability,
                        std::int32_t &language, const std::vector<std::int32_t> &languages = {},
                        bool statistics = false, bool trace = false, std::wstring *traceText = nullptr) {
        std::wstring ownTrace;
        Outcome outcome;
        try {
            outcome.returned = engine.GetSpamProbability(probability, language, message, languages, statistics, trace,
                                                         traceText ? *traceText : ownTrace);
            outcome.kind = "ok";
        } catch (ScanningEngine::EngineError error) {
            outcome.kind = "EngineError";
            outcome.message = error.Message();
        } catch (ScanningEngine::InvalidCredentials error) {
            outcome.kind = "InvalidCredentials";
            outcome.message = error.Message();
        }
        return outcome;
    }

    static std::uint32_t Calls(const char *fn) { return RVKIT_STANDIN_CallCount(fn); }

    const test_support::ScratchFolder folder_{"scanning-engine-"};
};

} // namespace setest
