// The sender-filter load with each of its API calls failed in turn: a load that fails throws its error and keeps the
// filter it had; one that completes holds every document it read right and records each one it could not read as a
// load error (no document lost, or read wrong, in silence); the load after it holds every document.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domino/standin.h"

#include "common/SenderColor.h"
#include "common/SenderFilterCache.h"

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

} // namespace
