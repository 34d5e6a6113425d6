// SchedulerTestInstallation - the add-in task's installation inside the test process.
//
// Each test gets a fresh RURizi.zor holding one active configuration, no directory (names.nsf), an empty product
// folder, the stand-in clock fixed at a known instant, and a working directory holding the engine's files (the task
// finds them by their bare names there). Helpers read back what the task left: its log as one text per entry, the
// console lines, the server profile and the documents of a form (read through the raw API by the fixtures of the common
// tests).
#pragma once

#include <string>
#include <vector>

#include "domino/types.h"

#include "tests/support/DominoTestData.h"
#include "tests/support/ProfileNotes.h"

namespace scheduler_test {

// 2026-12-16 06:32:00 UTC, a Wednesday.
constexpr long long kNow = 1797402720;

// Definitions of the engine stand-in: version 2.1, build 17.
extern const char *const kEngineCore;

class SchedulerTest : public domino_test::DominoTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces the active configuration document; its items are the given ones and LogLevel "3" unless given.
    static void SetConfiguration(const std::vector<profile_test::TypedItem> &items);
    // The texts of the task's log entries, in order, over every log file of the product folder.
    static std::vector<std::string> LogEntries();
    // The lines the stand-in wrote to its console log, without their time stamps.
    static std::vector<std::string> ConsoleLines();
    static std::string ProductFolder();
    // The stored documents of RURizi.zor whose Form is the form, in note-id order.
    static std::vector<profile_test::StoredNote> Documents(const std::string &form);
    // This server's server profile as stored.
    static profile_test::StoredNote ServerProfile();

    std::string workingDirectory_;
    std::string previousDirectory_;
};

} // namespace scheduler_test
