// The sender-filter load with each of its API calls failed in turn, once and from there on: a load that fails throws
// its error and keeps the filter it had; one that completes holds every document it read right and records each one
// it could not read as a load error that names the API's failure (no document lost, or read wrong, in silence); the
// load after it holds every document, as a load without any fault does.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domino/standin.h"

#include "common/SenderColor.h"
#include "common/SenderFilterCache.h"
#include "common/TextEncoding.h"

#include "tests/support/DominoTestData.h"
#include "tests/support/FaultSweep.h"
#include "tests/support/ProfileNotes.h"
#include "tests/support/TypedItems.h"

namespace {

using test_support::FaultSweepSteps;
using test_support::SweepRun;

const std::string kDatabase = "RURizi.zor";
constexpr std::int32_t kAlways = 0; // reload interval: every reload loads

const std::map<std::wstring, std::int32_t> kWhole{{L"spam@example.com", kSenderBlack},
                                                  {L"friends.example", kSenderWhite}};

class SenderFilterLoadFaultSweep : public domino_test::DominoTest {
protected:
    void SetUp() override {
        domino_test::RemoveDatabase(kDatabase);
        domino_test::CreateDatabase(kDatabase);
        using test_support::NumberItem;
        using test_support::TextItem;
        profile_test::StoreDocument(kDatabase,
                                    {TextItem("Form", "rvsenderfilter"), TextItem("original_input", "a"),
                                     NumberItem("filter_email_or_domain", 1), NumberItem("filter_black_or_white", 1),
                                     TextItem("filter_email", "Spam@Example.com")});
        profile_test::StoreDocument(kDatabase,
                                    {TextItem("Form", "rvsenderfilter"), TextItem("original_input", "b"),
                                     NumberItem("filter_email_or_domain", 2), NumberItem("filter_black_or_white", 2),
                                     TextItem("filter_domain", "friends.example")});
    }
    void TearDown() override {
        domino_test::DominoTest::TearDown();
        domino_test::RemoveDatabase(kDatabase);
    }

    // The colours the filter gives now to the documents' keys (those it holds).
    std::map<std::wstring, std::int32_t> Held() const {
        std::map<std::wstring, std::int32_t> held;
        for (const auto &[key, colour] : kWhole) {
            std::int32_t found = kSenderNone;
            cache_->GetColor(key, found);
            if (found != kSenderNone)
                held[key] = found;
        }
        return held;
    }

    FaultSweepSteps Steps() {
        return FaultSweepSteps{
            .setUp = [this] { cache_ = std::make_unique<SenderFilterCache>(kAlways); },
            .operation =
                [this] {
                    reloaded_ = false;
                    cache_->Reload(reloaded_);
                },
            .checkOutcome =
                [this](const SweepRun &run) {
                    const std::map<std::wstring, std::int32_t> held = Held();
                    if (run.Threw<SenderFilterCache::SenderFilterCacheError>()) {
                        EXPECT_TRUE(run.Faulted()) << "a load without a fault failed";
                        EXPECT_TRUE(held.empty()) << "a failed load changed the filter";
                        EXPECT_FALSE(cache_->HasLoadErrors());
                        return;
                    }
                    ASSERT_FALSE(run.error) << "not the filter's error: " << run.What();
                    EXPECT_TRUE(reloaded_);
                    for (const auto &[key, colour] : held)
                        EXPECT_EQ(colour, kWhole.at(key)) << "a document read wrong";
                    if (!run.Faulted() || !cache_->HasLoadErrors()) {
                        EXPECT_EQ(held, kWhole) << "a load without a load error left out a document";
                        EXPECT_FALSE(cache_->HasLoadErrors());
                    } else {
                        std::wstring errors;
                        cache_->LoadErrorsText(errors);
                        errors_ = errors;
                    }
                },
            .stored =
                [this] {
                    test_support::StoredValues values;
                    for (const auto &[key, colour] : Held())
                        values[WideToNarrow(key)] = std::to_string(colour);
                    return values;
                },
        };
    }

    std::unique_ptr<SenderFilterCache> cache_;
    bool reloaded_ = false;
    std::wstring errors_; // the load errors of the last faulted load that recorded some
};

TEST_F(SenderFilterLoadFaultSweep, EveryCallFailedInTurn) {
    const test_support::FaultSweepSummary summary = test_support::RunFaultSweep(Steps());
    EXPECT_GT(summary.calls, 0u);
}

TEST_F(SenderFilterLoadFaultSweep, EveryCallFromTheNthOnFailed) {
    const test_support::FaultSweepSummary summary =
        test_support::RunFaultSweep(Steps(), {.span = test_support::FaultSpan::FromThereOn});
    EXPECT_GT(summary.calls, 0u);
}

// A document whose item the API could not read was once recorded as an invalid one, without the failure: now its
// load error names the item and the API's failure, for every read of the document.
TEST_F(SenderFilterLoadFaultSweep, AnUnreadDocumentNamesTheFailure) {
    const struct Row {
        test_support::CallAt call;
        const wchar_t *error; // the load error recorded
    } rows[] = {
        {{"NSFItemGetText", 1},
         L"NsfNote-error: Could not read item: Item \"original_input\": its text could not be read"},
        {{"NSFItemGetNumber", 1},
         L"NsfNote-error: Could not read item: Item \"filter_email_or_domain\": its number could not be read"},
        {{"NSFItemGetNumber", 2},
         L"NsfNote-error: Could not read item: Item \"filter_black_or_white\": its number could not be read"},
        {{"NSFItemGetText", 2},
         L"NsfNote-error: Could not read item: Item \"filter_email\": its text could not be read"},
    };
    for (const Row &row : rows) {
        errors_.clear();
        test_support::SweepAt(Steps(), row.call);
        EXPECT_NE(errors_.find(row.error), std::wstring::npos) << Describe(row.call) << ": " << WideToNarrow(errors_);
    }
}

} // namespace
