// standin_fixture - shared helpers of the engine stand-in's tests: a temporary folder with a core file, UTF-16
// texts, and a fixture that starts every test from a shut-down engine with no injections.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "rvkit/rvkit.h"
#include "rvkit/standin.h"

#include "tests/support/ScratchFolder.h"

namespace rvtest {

// Prepares the engine's input and wraps its calls, so that tests can work with plain strings and
// paths. CoreText builds the rules, SetUp writes them to core_ with WriteText, InitializeOrFail
// loads that file, and Create and Credentials then prepare a session for rating. U16 widens byte
// by byte, so it is right for ASCII only, and that holds for the paths given to Initialize as
// well.
inline std::u16string U16(const std::string &ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

inline void WriteText(const std::filesystem::path &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string ReadText(const std::filesystem::path &path) {
    // A file that cannot be opened reads as an empty string, so comparing it with a core text
    // fails.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A small core file whose rules and stop words the tests can reason about.
inline std::string CoreText(const std::string &version = "2.1", const std::string &build = "17",
                            const std::string &extra = "") {
    // The extra text goes after the last line as it is and must bring its own line end, as "rule
    // 50 word newrule\n" does.
    return "RVCORE-STANDIN 1\n"
           "version " +
           version +
           "\n"
           "build " +
           build +
           "\n"
           "compat 1\n"
           "signed yes\n"
           "maxdepth 64\n"
           "rule 100 phrase XJS*C4JDBQADN1.NSBN3*2IDNEN*GTUBE-STANDARD-ANTI-UBE-TEST-EMAIL*C.34X\n"
           "rule 40 word lottery\n"
           "rule 30 phrase act now\n"
           "rule 15 word winner\n"
           "rule -20 word meeting\n"
           "lang 2057 the and\n"
           "lang 1031 der und\n"
           "lang 1041 \xE3\x81\xAF\n"
           "account 4711 secret\n"
           "reject 9999\n" +
           extra;
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The engine outlives a single test, and a second start without a shut-down is refused as
        // already initialised.
        RVKIT_Engine_Shutdown();
        RVKIT_STANDIN_ClearInjections();
        WriteText(core_, CoreText());
    }
    void TearDown() override {
        // Injections go first, so that none can answer in place of the shut-down.
        RVKIT_STANDIN_ClearInjections();
        RVKIT_Engine_Shutdown();
    }

    uint32_t Initialize(const std::filesystem::path &path) {
        std::u16string p = U16(path.string());
        return RVKIT_Engine_Initialize(p.data(), static_cast<uint32_t>(p.size()));
    }
    // ASSERT_EQ leaves only this helper, not the test that calls it.
    void InitializeOrFail() { ASSERT_EQ(Initialize(core_), 0u); }

    uint32_t Create(const std::string &message, RVKIT_SESSION &session) {
        return RVKIT_Session_CreateFromMemory(reinterpret_cast<const uint8_t *>(message.data()),
                                              static_cast<uint32_t>(message.size()), &session);
    }
    static uint32_t Credentials(RVKIT_SESSION session, int32_t account, const std::u16string &password) {
        return RVKIT_Spam_SetCommunityCredentials(session, 5, account, password.data(),
                                                  static_cast<uint32_t>(password.size()));
    }

    // Members are initialised in the order declared, and each of these three builds on the one
    // before, so keep the order.
    const test_support::ScratchFolder folder_{"rvkit-test-"};
    const std::filesystem::path dir_ = folder_.Path();
    const std::filesystem::path core_ = dir_ / "rvcore.dll";
};

} // namespace rvtest
