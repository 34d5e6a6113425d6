// The SMTP extension's message handler with each of its API calls failed in turn, once and from there on, on a clean,
// a spam and a black-listed message: the handler always lets the message go on; a run that failed a call either gave
// the whole verdict or logged its failure line and left no verdict mark without its verdict; and the handler raised
// again on the note that run left gives the whole verdict.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domino/em.h"
#include "domino/standin.h"

#include "common/CustomerProfile.h"
#include "common/Logger.h"
#include "common/ScanningEngine.h"
#include "common/SenderFilterCache.h"
#include "common/SharedConfiguration.h"
#include "common/TextEncoding.h"

#include "ExtensionTestSupport.h"
#include "smtp/ExtensionContext.h"
#include "smtp/MessageHandler.h"
#include "tests/support/FaultSweep.h"
#include "tests/support/TypedItems.h"

namespace {

using test_support::FaultSweepSteps;
using test_support::SweepRun;

constexpr std::int32_t kNotDue = 3600; // seconds: neither the configuration nor the filter reloads in a run

// The lines the handler logs when it gives a message up. NSFNoteHasMIME answers FALSE when it fails: the message
// is then taken for one without MIME content, and let go unscanned with that line.
const char kMarkKept[] = "The verdict mark could not be removed: the message goes on with its verdict in part.";
const char *const kFailureLines[] = {"Could not add scan-result: ", "Could not read Mime-message: ",
                                     "Could not scan message: ", "Message is not MIME-formatted.",
                                     "This is not a MIME-formatted message."};

// The Ravelin items of a note, each as name=value bytes, in the order of their names (a verdict written again after
// a failure may put its items in another order).
std::string VerdictItems(NOTEHANDLE note) {
    std::vector<test_support::TypedItem> items;
    EXPECT_EQ(test_support::ReadItems(note, items), NOERROR);
    std::set<std::string> verdict;
    for (const test_support::TypedItem &item : items)
        if (item.name.rfind("Ravelin", 0) == 0)
            verdict.insert(item.name + "=" + item.value + ";");
    std::string text;
    for (const std::string &entry : verdict)
        text += entry;
    return text;
}

class MessageHandlerFaultSweep : public ::testing::Test {
protected:
    void SetUp() override {
        exttest::Settings settings;
        settings.filter = {{"Spammer@Evil.test", false, true}};
        exttest::Prepare(settings);
        configuration_.Init();
        bool reloaded = false;
        configuration_.Reload(reloaded);
        ASSERT_TRUE(reloaded);
        folder_ = mailtest::Root() + "/handler-sweep";
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        productFolder_ = std::filesystem::path(folder_).wstring();
        logger_ =
            std::make_unique<Logger>(productFolder_, L"sweep-", L".log", L"Sweep", L"%d-%m-%Y %H:%M:%S", 3, false);
        ASSERT_TRUE(logger_->Open());
        engine_ = std::make_unique<ScanningEngine>(3000, 3600);
        engine_->Initialize(configuration_.Get()->engineCoreFileName);
        engine_->productCode = 5;
        engine_->accountId = 4711;
        engine_->SetPassword(L"secret");
        filter_ = std::make_unique<SenderFilterCache>(kNotDue);
        filter_->Reload(reloaded);
        ASSERT_TRUE(reloaded);
        context_ = std::make_unique<ExtensionContext>(
            ExtensionContext{configuration_, *logger_, *engine_, *filter_, profile_, productFolder_});
    }
    void TearDown() override {
        context_.reset();
        logger_.reset();
        std::filesystem::remove_all(folder_);
        NSTANDIN_ClearInjections();
    }

    // The verdict items the handler gives a new note of the message when nothing fails.
    std::string Whole(const std::string &message) {
        note_ = box_.Mail(message);
        const DWORD arguments[4] = {7, note_, 0, 0};
        const EMRECORD record{EM_SMTPMESSAGEACCEPT, EM_BEFORE, 0, arguments};
        EXPECT_EQ(OnSmtpMessageAccept(*context_, &record), ERR_EM_CONTINUE);
        return VerdictItems(note_);
    }

    std::string LogSince(std::uintmax_t from) const {
        const std::string text = mailtest::ReadFile(WideToNarrow(logger_->GetFilePath()));
        return from < text.size() ? text.substr(from) : std::string();
    }

    // The handler on a new note of the message; whole is the verdict items a run without a fault gives it.
    FaultSweepSteps Steps(const std::string &message, const std::string &whole) {
        return FaultSweepSteps{
            .setUp =
                [this, message] {
                    note_ = box_.Mail(message);
                    markKept_ = false;
                },
            .operation =
                [this] {
                    logStart_ = std::filesystem::file_size(WideToNarrow(logger_->GetFilePath()));
                    const DWORD arguments[4] = {7, note_, 0, 0};
                    const EMRECORD record{EM_SMTPMESSAGEACCEPT, EM_BEFORE, 0, arguments};
                    EXPECT_EQ(OnSmtpMessageAccept(*context_, &record), ERR_EM_CONTINUE);
                },
            .checkOutcome =
                [this, whole](const SweepRun &run) {
                    ASSERT_FALSE(run.error) << "the handler let out: " << run.What();
                    const std::string items = VerdictItems(note_);
                    if (!run.Faulted() && markKept_) {
                        EXPECT_NE(items.find("RavelinScanned=Yes"), std::string::npos) << items;
                        return;
                    }
                    if (!run.Faulted() || items == whole) {
                        EXPECT_EQ(items, whole);
                        return;
                    }
                    const std::string log = LogSince(logStart_);
                    bool logged = false;
                    for (const char *line : kFailureLines)
                        logged = logged || log.find(line) != std::string::npos;
                    EXPECT_TRUE(logged) << "a verdict left incomplete without its failure line; items: " << items
                                        << "\nlog: " << log;
                    // Only a mark the API would not remove either may stay with a verdict in part, and the line says
                    // so; the handler raised again then leaves the note as it is.
                    markKept_ = log.find(kMarkKept) != std::string::npos;
                    if (!markKept_) {
                        EXPECT_EQ(items.find("RavelinScanned="), std::string::npos)
                            << "the verdict mark without the whole verdict: " << items;
                    }
                },
        };
    }

    void SweepMessages(test_support::FaultSpan span);

    SharedConfiguration configuration_;
    std::string folder_;
    std::wstring productFolder_;
    std::unique_ptr<Logger> logger_;
    std::unique_ptr<ScanningEngine> engine_;
    std::unique_ptr<SenderFilterCache> filter_;
    CustomerProfile profile_;
    std::unique_ptr<ExtensionContext> context_;
    mailtest::MailBox box_;
    NOTEHANDLE note_ = NULLHANDLE;
    std::uintmax_t logStart_ = 0;
    bool markKept_ = false; // the faulted run said that the verdict mark stays with a verdict in part
};

const std::string kClean = exttest::Message("bob@example.org", "ann@acme.test", "Hello Ann");
const std::string kSpam = exttest::Message("bob@example.org", "ann@acme.test", exttest::kGtube);
const std::string kBlackListed = exttest::Message("spammer@evil.test", "ann@acme.test", "Hello Ann");

// The three messages swept, once or from there on.
void MessageHandlerFaultSweep::SweepMessages(test_support::FaultSpan span) {
    const struct Row {
        const char *name;
        const std::string &message;
        const char *verdict; // an item of the whole verdict
    } rows[] = {
        {"clean", kClean, "RavelinSPAMProbabilty="},
        {"spam", kSpam, "RavelinSPAM=Yes"},
        {"black-listed", kBlackListed, "RavelinCaughtInSenderfilter=Yes"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string whole = Whole(row.message);
        ASSERT_NE(whole.find(row.verdict), std::string::npos) << whole;
        const test_support::FaultSweepSummary summary =
            test_support::RunFaultSweep(Steps(row.message, whole), {.span = span});
        EXPECT_GT(summary.calls, 0u);
        std::printf("[ sweep    ] %s message: %u calls\n", row.name, summary.calls);
    }
}

TEST_F(MessageHandlerFaultSweep, CleanSpamAndBlackListedMessages) {
    SweepMessages(test_support::FaultSpan::Once);
}

TEST_F(MessageHandlerFaultSweep, CleanSpamAndBlackListedMessagesFromThereOn) {
    SweepMessages(test_support::FaultSpan::FromThereOn);
}

// The item writes that once left the verdict mark on a note without the rest of its verdict: the handler raised
// again on that note took it for scanned, and the message went on without its verdict.
TEST_F(MessageHandlerFaultSweep, PartVerdictsOnceKeptTheirMark) {
    const struct Row {
        const char *name;
        const std::string &message;
        test_support::CallAt call;
        test_support::FaultSpan span;
    } rows[] = {
        {"clean: the probability", kClean, {"NSFItemSetNumber", 1}, test_support::FaultSpan::Once},
        {"spam: the probability", kSpam, {"NSFItemSetNumber", 1}, test_support::FaultSpan::Once},
        {"spam: RavelinSPAM", kSpam, {"NSFItemSetText", 5}, test_support::FaultSpan::Once},
        {"black-listed: RavelinCaughtInSenderfilter",
         kBlackListed,
         {"NSFItemSetText", 4},
         test_support::FaultSpan::Once},
        // Then the mark's removal fails too: it stays, said in the line.
        {"spam: the probability, and the rest", kSpam, {"NSFItemSetNumber", 1}, test_support::FaultSpan::FromThereOn},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        test_support::SweepAt(Steps(row.message, Whole(row.message)), row.call, {.span = row.span});
        EXPECT_EQ(markKept_, row.span == test_support::FaultSpan::FromThereOn);
    }
}

} // namespace
