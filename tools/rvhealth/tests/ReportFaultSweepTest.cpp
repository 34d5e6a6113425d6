// The whole report, run in this process on the configuration database that rvmkconf made, with every API call failed
// in turn, once and from there on: the run always ends (with 1, or with 0 after its line when the API cannot be
// started) with nothing open at its NotesTerm but what a refused free kept, every test event it does not report
// refused is stored whole, and a run without a fault afterwards writes its three events on what the failed run left
// and its import leaves one document per mail file, each item as a run without any fault leaves it.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/FaultSweep.h"
#include "tools/rvhealth/ReportMain.h"
#include "tools/rvhealth/tests/HealthTestSupport.h"

namespace {

using namespace health_test;

const std::string kEventRefused = "Create event error: ";
const std::string kNotStarted = "Could not initialize notes: ";
const std::vector<std::string> kEventTexts = {"This is a testmessage in the NABImport-category.",
                                              "This is a testmessage in the softwareupdate-category.",
                                              "This is a testmessage in the Usersync-category."};

bool StartsWith(const std::string &line, const std::string &prefix) {
    return line.compare(0, prefix.size(), prefix) == 0;
}

// Every stored test event, answered only when each is whole; -1 when one is not. The server is empty when its name
// could not be read, as without one.
int WholeEvents() {
    const std::vector<Document> events = DocumentsOfForm("rvEvent");
    for (const Document &event : events) {
        const std::string server = ValueOf(event, "Server");
        if (ValueOf(event, "Subject") != "Ravelin Event" || (server != kServer && !server.empty()) ||
            ValueOf(event, "category") == "<absent>" ||
            std::count(kEventTexts.begin(), kEventTexts.end(), ValueOf(event, "event")) == 0) {
            return -1;
        }
    }
    return static_cast<int>(events.size());
}

// The report as the administrator starts it with its echo, in this process.
struct InProcessReport {
    int exitCode = -1;
    std::vector<std::string> lines;
    test_support::TermWatch term; // the program ends with NotesTerm, which closes what it left open

    void operator()() {
        term = test_support::TermWatch();
        const tool_test::RunOutput run = tool_test::RunInProcess(ReportMain, "rvhealth", {"stdout"});
        exitCode = run.exitCode;
        lines = run.lines;
    }
};

class ReportFaultSweep : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tool_test::CreateConfigurationDatabase(); }
    void Sweep(test_support::FaultSpan span);
};

void ReportFaultSweep::Sweep(test_support::FaultSpan span) {
    InProcessReport report;
    int eventsAfterFault = 0;
    test_support::FaultSweepSteps steps;
    steps.setUp = [] {
        RemoveDocumentsOfForm("rvEvent");
        RemoveDocumentsOfForm("rvProfile");
    };
    steps.operation = [&] { report(); };
    steps.checkOutcome = [&](const test_support::SweepRun &run) {
        EXPECT_FALSE(run.error) << "the report ends with its exit code, it throws nothing";
        report.term.ExpectClosedAtTerm(run);
        const auto said = [&](const std::string &prefix) {
            return std::any_of(report.lines.begin(), report.lines.end(),
                               [&](const std::string &line) { return StartsWith(line, prefix); });
        };
        if (report.exitCode == 0) {
            EXPECT_TRUE(run.Faulted());
            EXPECT_TRUE(said(kNotStarted)) << "a run that ended with 0 without its line";
            return;
        }
        EXPECT_EQ(report.exitCode, 1);
        if (!run.Faulted()) {
            EXPECT_FALSE(said(kEventRefused));
            return;
        }
        eventsAfterFault = WholeEvents();
        if (!said(kEventRefused)) {
            EXPECT_EQ(eventsAfterFault, 3) << "an event not stored whole, and no refusal said";
        }
        EXPECT_GE(eventsAfterFault, 0) << "a half-written event";
    };
    steps.checkAfter = [&](const test_support::SweepRun &faulted) {
        EXPECT_EQ(WholeEvents(), (faulted.Faulted() ? eventsAfterFault : 0) + 3);
        std::map<std::string, int> documents;
        for (const Document &document : DocumentsOfForm("rvProfile")) {
            EXPECT_EQ(++documents[ValueOf(document, "REPLICAID")], 1) << "two documents of one mail file";
        }
    };
    steps.stored = [] {
        // The items of the import's documents; the events are counted above, each run adding its own.
        test_support::StoredValues values;
        std::map<std::string, int> seen;
        for (const Document &document : DocumentsOfForm("rvProfile")) {
            const std::string key = "document " + ValueOf(document, "REPLICAID") + "#" +
                                    std::to_string(++seen[ValueOf(document, "REPLICAID")]) + " ";
            for (const StoredItem &item : document)
                values[key + item.name] = item.type == TYPE_TIME ? "(a time)" : item.value;
        }
        return values;
    };
    EXPECT_GT(test_support::RunFaultSweep(steps, {.span = span}).calls, 0u);
}

TEST_F(ReportFaultSweep, EveryCallOfAReportFailedInTurn) {
    Sweep(test_support::FaultSpan::Once);
}

TEST_F(ReportFaultSweep, EveryCallOfAReportFromTheNthOnFailed) {
    Sweep(test_support::FaultSpan::FromThereOn);
}

} // namespace
