// The hook's note-update road with each of its API calls failed in turn, once and from there on, as the router drives
// it: the road never lets an exception out (the entry point logs it and lets the message be stored); a message the
// road answers as done (filed or deleted) is filed or gone; and once the router has handed the same message over again
// after a failed store, the mail file holds it exactly once (none when deleted). What the road did not do for the
// message (its verdict items removed, its filing or deletion, its counting on the user's profile note and in the
// server statistics) is each explained by the line of the step that could not do it, and the user's counters and the
// server statistics hold exactly what a delivery without a fault stores, or, where that line was logged, what they
// held before.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domino/api.h"
#include "domino/standin.h"

#include "common/ErrorBase.h"
#include "common/Logger.h"
#include "common/ProfileNoteLock.h"
#include "common/SharedConfiguration.h"
#include "common/TextEncoding.h"

#include "RouterTestData.h"
#include "router/HookContext.h"
#include "router/NoteUpdateRoad.h"
#include "router/RavelinStatistic.h"
#include "router/UserCache.h"
#include "tests/support/FaultSweep.h"

namespace {

using namespace router_test;
using test_support::CallAt;
using test_support::FaultSpan;
using test_support::FaultSweepSteps;
using test_support::StoredValues;
using test_support::SweepRun;

constexpr STATUS kRefused = 549; // the road's answer for a message it filed or deleted itself
// The user cache's interval on the road to the folder: it loads the profile at every lookup, so that the load's reads
// are swept there; the other roads, whose profile load makes the same calls, keep the profile they loaded first.
constexpr std::int32_t kLoadEvery = 0;
constexpr std::int32_t kKeepLoaded = 3600;
constexpr long long kNow = 1800001800; // a fixed half hour: every run counts in the same hour's statistics
const std::string kServer = "Mail1/Acme";

// The user's counters and the hour's statistics before each message, away from 0 and 1 so that a count started
// afresh shows.
const std::map<std::string, double> kUserCounters{{"stat_incoming", 41}, {"stat_spam", 7}, {"stat_language", 3}};
const std::map<std::string, double> kStatistics{{"incoming", 20}, {"scanned", 20}, {"marked_spam", 5}};

// The lines of the road's steps, each the one that explains a step left undone.
const char kVerdictUnread[] = "Could not read the verdict: ";
const char kUserNotLoaded[] = "Could not load user: ";
const char kCountRefused[] = "Could not update profile document with statistics: ";
const char kProfileNoteUnopened[] = "Could not open user-profile from RavelinConfiguration-database: ";
const char kStatisticFailed[] = "Could not update or create statisticsnote";
const char kItemsKept[] = "Could not remove the Ravelin-items from note: ";
const char kNotSorted[] = "Could not sort mail";

enum class Outcome { Filed, Deleted, Delivered };

std::vector<TypedItem> Verdict(bool spam) {
    std::vector<TypedItem> items{TextItem("RavelinScanned", "Yes"), TextItem("RavelinProcessed", "Yes"),
                                 TextItem("RavelinFrom", "bob@example.org")};
    items.push_back(spam ? TextItem("RavelinSPAM", "Yes") : NumberItem("RavelinSPAMProbabilty", 3));
    return items;
}

class NoteUpdateRoadFaultSweep : public ::testing::Test {
protected:
    void TearDown() override {
        NSTANDIN_ClearInjections();
        NSTANDIN_SetClock(0, 0);
    }

    // The configuration with the spam handling, a user with the filter on and a sender list, and the road's objects.
    void Prepare(const char *spamHandling, const std::string &user, std::int32_t cacheInterval) {
        NSTANDIN_SetClock(1, kNow);
        WriteConfiguration({TextItem("LogLevel", "3"), TextItem("SpamHandling", spamHandling)});
        mail_ = CreateMailFile(user);
        AddUserProfile({TextItem("FilterSetting", "1"), TextItem("VirusScan", "1"),
                        TextItem("REPLICAID", mail_.replicaId), ListItem("whitelist_email", {"friend@example.org"})});
        configuration_ = std::make_unique<SharedConfiguration>();
        configuration_->Init();
        bool reloaded = false;
        configuration_->Reload(reloaded);
        ASSERT_TRUE(reloaded);
        logger_ = std::make_unique<Logger>(std::filesystem::path(DataDirectory()).wstring(), L"roadsweep-", L".log",
                                           L"sweep", L"%H", 3, false);
        ASSERT_TRUE(logger_->Open());
        cache_ = std::make_unique<UserCache>(cacheInterval);
        statistic_ = std::make_unique<RavelinStatistic>(true, kServer);
        statistic_->Enable();
        last_ = MailHeld(true);
    }

    // The items of the message being swept: its verdict and its serial number, which finds its documents.
    std::vector<TypedItem> MessageItems() const {
        std::vector<TypedItem> items = Verdict(spam_);
        items.push_back(TextItem("SweepMessage", std::to_string(serial_)));
        return items;
    }

    // What the mail file holds now: the documents of the message being swept and those of them with verdict items,
    // read through the API, and (only when asked: it takes a run of nsfctl) the documents filed into a folder.
    struct Held {
        size_t documents = 0, filed = 0, withVerdict = 0;
    };
    Held MailHeld(bool folders) const {
        struct Walk {
            DBHANDLE db = NULLHANDLE;
            Held held;
        } walk;
        EXPECT_EQ(NSFDbOpen(mail_.path.c_str(), &walk.db), NOERROR);
        const std::string selection = "SELECT SweepMessage = \"" + std::to_string(serial_) + "\"";
        FORMULAHANDLE formula = NULLHANDLE;
        WORD length = 0;
        STATUS error = NOERROR;
        EXPECT_EQ(NSFFormulaCompile(nullptr, 0, selection.c_str(), static_cast<WORD>(selection.size()), &formula,
                                    &length, &error, nullptr, nullptr, nullptr, nullptr),
                  NOERROR);
        const auto visit = [](void *parameter, SEARCH_MATCH *match, ITEM_TABLE *) -> STATUS {
            auto &walk = *static_cast<Walk *>(parameter);
            NOTEHANDLE note = NULLHANDLE;
            if (NSFNoteOpen(walk.db, match->ID.NoteID, 0, &note) != NOERROR)
                return NOERROR;
            std::vector<TypedItem> items;
            test_support::ReadItems(note, items);
            NSFNoteClose(note);
            StoredNote stored;
            for (const TypedItem &item : items)
                stored.items.insert(item.name);
            ++walk.held.documents;
            walk.held.withVerdict += CarriesVerdictItems(stored) ? 1 : 0;
            return NOERROR;
        };
        EXPECT_EQ(NSFSearch(walk.db, formula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, visit, &walk, nullptr),
                  NOERROR);
        OSMemFree(formula);
        NSFDbClose(walk.db);
        if (folders) {
            for (const StoredNote &note : ReadMailFile(mail_).documents)
                walk.held.filed += note.folders.empty() ? 0 : 1;
        }
        return walk.held;
    }

    // The user's counters and the server statistics, by name.
    StoredValues Stored() const {
        StoredValues values;
        for (const auto &[name, value] : ReadUserCounters(mail_.replicaId))
            values["user " + name] = std::to_string(value);
        for (const auto &[name, value] : ReadStatistics())
            values["statistic " + name] = std::to_string(value);
        return values;
    }

    // One router attempt at the message: the road on a new incoming note with the message's id, then the router's
    // store when the road answered 0. Nothing once an attempt has delivered it or the road has answered it as done.
    void Attempt() {
        if (done_)
            return;
        if (!incoming_) {
            incoming_.emplace(mail_, MessageItems());
            NSFNoteSetInfo(incoming_->Note(), _NOTE_OID, &oid_);
        }
        HookContext context{*configuration_, *logger_, *cache_, mutex_, lockReport_, [this](std::int32_t kind) {
                                statistic_->Add(kind);
                                ++events_[kind];
                            }};
        WORD flags = 0;
        STATUS status = NOERROR; // also what the entry point answers for a road that threw
        try {
            status = NoteUpdateRoad(context, incoming_->Database(), 0, incoming_->Note(), &flags);
        } catch (const ErrorBase &error) {
            escaped_ = WideToNarrow(error.Message()); // the entry point logs it and lets the message be stored
        } catch (const std::exception &error) {
            escaped_ = error.what();
        }
        lastStatus_ = status;
        if (status == kRefused)
            done_ = true;
        else if (status == NOERROR)
            done_ = NSFNoteUpdate(incoming_->Note(), 0) == NOERROR; // else the router tries again later
        incoming_.reset();
    }

    // Whether the faulted run logged one of the lines (or let an exception out, which the entry point logs).
    bool Explained(std::initializer_list<const char *> lines) const {
        if (!faultedEscape_.empty())
            return true;
        for (const char *line : lines)
            if (faultedLog_.find(line) != std::string::npos)
                return true;
        return false;
    }

    void Sweep(const char *name, const char *spamHandling, bool spam, Outcome outcome, FaultSpan span);

    FaultSweepSteps Steps(Outcome outcome) {
        return FaultSweepSteps{
            .setUp =
                [this] {
                    done_ = false;
                    escaped_.clear();
                    events_.clear();
                    faultedLog_.clear();
                    faultedEscape_.clear();
                    logStart_ = std::filesystem::file_size(WideToNarrow(logger_->GetFilePath()));
                    ++serial_; // a new message: none of its documents yet; the folders as the last check left them
                    before_ = Held{.documents = 0, .filed = last_.filed, .withVerdict = 0};
                    WriteUserCounters(mail_.replicaId, kUserCounters);
                    WriteStatistics(kStatistics);
                    incoming_.emplace(mail_, MessageItems());
                    NSFNoteGetInfo(incoming_->Note(), _NOTE_OID, &oid_);
                },
            .operation = [this] { Attempt(); },
            .checkOutcome =
                [this, outcome](const SweepRun &run) {
                    EXPECT_FALSE(run.error) << run.What();
                    if (run.Faulted()) {
                        faultedLog_ = LogSince(logStart_);
                        faultedEscape_ = escaped_;
                    }
                    if (lastStatus_ == kRefused && outcome == Outcome::Filed) {
                        // Answered as done: the message is there once (in the folder, as the after-check sees).
                        EXPECT_EQ(MailHeld(false).documents, 1u) << "answered as filed, but not stored once";
                    }
                },
            .checkAfter =
                [this, outcome](const SweepRun &faulted) {
                    EXPECT_TRUE(done_) << "the message was not delivered after the router's second attempt";
                    const Held held = MailHeld(outcome != Outcome::Deleted);
                    last_ = held;
                    const std::string lines =
                        "\nthe faulted run logged:\n" + faultedLog_ + "\nand let out: " + faultedEscape_;
                    const size_t stored = held.documents - before_.documents;
                    const bool noLine = !faulted.Faulted();
                    if (outcome == Outcome::Deleted) {
                        EXPECT_LE(stored, 1u) << "a deleted message stored twice";
                        if (stored == 1u) {
                            EXPECT_TRUE(!noLine && Explained({kVerdictUnread, kUserNotLoaded}))
                                << "a message to delete was stored without its line" << lines;
                        }
                    } else {
                        EXPECT_EQ(stored, 1u) << "the message is not in the mail file exactly once";
                    }
                    if (outcome == Outcome::Delivered) {
                        EXPECT_EQ(held.filed, before_.filed) << "a clean message filed";
                    }
                    if (outcome == Outcome::Filed && held.filed != before_.filed + 1) {
                        EXPECT_TRUE(!noLine && Explained({kVerdictUnread, kUserNotLoaded, kNotSorted}))
                            << "not filed, without its line" << lines;
                    }
                    if (held.withVerdict != before_.withVerdict) {
                        EXPECT_TRUE(!noLine && Explained({kVerdictUnread, kUserNotLoaded, kItemsKept}))
                            << "a stored message kept its verdict items, without its line" << lines;
                    }
                    for (const auto &[kind, count] : events_)
                        EXPECT_LE(count, 1) << "statistic event " << kind << " recorded twice";
                },
            .stored = [this] { return Stored(); },
            .mayKeepSetUpValue =
                [this](const std::string &name, const SweepRun &faulted) {
                    if (!faulted.Faulted())
                        return false;
                    if (name.rfind("user ", 0) == 0)
                        return Explained({kVerdictUnread, kUserNotLoaded, kCountRefused, kProfileNoteUnopened});
                    return Explained({kVerdictUnread, kUserNotLoaded, kStatisticFailed});
                },
        };
    }

    std::string LogSince(std::uintmax_t from) const {
        std::ifstream in(WideToNarrow(logger_->GetFilePath()), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return from < text.size() ? text.substr(from) : std::string();
    }

    MailFile mail_;
    bool spam_ = true;
    int serial_ = 0;
    std::uintmax_t logStart_ = 0;
    std::unique_ptr<SharedConfiguration> configuration_;
    std::unique_ptr<Logger> logger_;
    std::unique_ptr<UserCache> cache_;
    std::unique_ptr<RavelinStatistic> statistic_;
    std::mutex mutex_;
    ProfileNoteLockReport lockReport_;
    std::optional<IncomingNote> incoming_;
    ORIGINATORID oid_{};
    bool done_ = false;
    std::string escaped_;       // what the road let out, which the entry point logs
    std::string faultedLog_;    // what the road logged in the faulted run
    std::string faultedEscape_; // what the road let out in the faulted run
    STATUS lastStatus_ = NOERROR;
    std::map<std::int32_t, int> events_;
    Held before_, last_; // the mail file before the run; after the last check
};

// One road swept: the spam handling of the configuration, the message's verdict, where it must end. Each road and
// span is a test of its own, so that CTest runs them side by side.
void NoteUpdateRoadFaultSweep::Sweep(const char *name, const char *spamHandling, bool spam, Outcome outcome,
                                     FaultSpan span) {
    Prepare(spamHandling, std::string("sweep-") + name, outcome == Outcome::Filed ? kLoadEvery : kKeepLoaded);
    spam_ = spam;
    const test_support::FaultSweepSummary summary = test_support::RunFaultSweep(Steps(outcome), {.span = span});
    EXPECT_GT(summary.calls, 0u);
    std::printf("[ sweep    ] %s: %u calls\n", name, summary.calls);
}

TEST_F(NoteUpdateRoadFaultSweep, Filing) {
    Sweep("filed", "M", true, Outcome::Filed, FaultSpan::Once);
}

TEST_F(NoteUpdateRoadFaultSweep, FilingFromThereOn) {
    Sweep("filed", "M", true, Outcome::Filed, FaultSpan::FromThereOn);
}

TEST_F(NoteUpdateRoadFaultSweep, Deletion) {
    Sweep("deleted", "D", true, Outcome::Deleted, FaultSpan::Once);
}

TEST_F(NoteUpdateRoadFaultSweep, DeletionFromThereOn) {
    Sweep("deleted", "D", true, Outcome::Deleted, FaultSpan::FromThereOn);
}

TEST_F(NoteUpdateRoadFaultSweep, Delivery) {
    Sweep("delivered", "D", false, Outcome::Delivered, FaultSpan::Once);
}

TEST_F(NoteUpdateRoadFaultSweep, DeliveryFromThereOn) {
    Sweep("delivered", "D", false, Outcome::Delivered, FaultSpan::FromThereOn);
}

// The faults the sweeps found on the road to the folder, each kept at its call with the line it must give: a verdict
// mark, or the sender the user's lists colour, that the API could not read let the message pass as never scanned, or
// unlisted, in silence; an item the API would not delete stayed on the stored message, in silence; a copy stored for
// the folder whose id could not be read, or that could not be removed again, stayed beside the incoming note, which
// the router stored too: the message was there twice. On the user's profile note a counter, or the memory of the
// messages counted, that the API could not read was taken for an absent one and stored afresh, and a message whose id
// could not be read was remembered as counted under an id of zeros; a counter the API would not write left the message
// remembered without its count; a switch of the profile document that could not be read was taken for "off", the
// profile cached so; a counter of the hour's statistics that could not be read was stored as 1.
TEST_F(NoteUpdateRoadFaultSweep, FaultsOnceFoundOnTheRoadToTheFolder) {
    Prepare("M", "sweep-rows", kLoadEvery);
    // The first message filed makes the folder; the rows' calls are those of a message filed after it.
    const FaultSweepSteps first = Steps(Outcome::Filed);
    first.setUp();
    first.operation();
    last_ = MailHeld(true);
    const struct Row {
        CallAt call;
        FaultSpan span;
        const char *line; // what the entry point or the road logs
    } rows[] = {
        {{"NSFItemInfo", 4}, FaultSpan::Once, "Could not read the verdict: Item \"RavelinScanned\": "},
        {{"NSFItemDelete", 1}, FaultSpan::Once, "Could not remove the Ravelin-items from note: RavelinSPAM"},
        {{"NSFNoteGetInfo", 2}, FaultSpan::Once, "Could not read the id of the copy of note; the copy is delivered."},
        {{"NSFNoteGetInfo", 1},
         FaultSpan::Once,
         "Could not update profile document with statistics: Could not read the id of the message."},
        {{"NSFItemInfo", 16},
         FaultSpan::Once,
         "Could not load user: Could not load userprofile: Could not read item: Item \"FilterSetting\": "},
        {{"NSFItemInfo", 53},
         FaultSpan::Once,
         "Could not update profile document with statistics: Could not read item: Item \"$RavelinCounted\": "},
        {{"NSFItemInfo", 54},
         FaultSpan::Once,
         "Could not update profile document with statistics: Could not read item: Item \"stat_incoming\": "},
        {{"NSFItemSetNumber", 1},
         FaultSpan::Once,
         "Could not update profile document with statistics: Could not write item: Item \"stat_incoming\": "},
        {{"NSFItemInfo", 66}, FaultSpan::Once, "Could not read the verdict: Item \"RavelinFrom\": "},
        {{"NSFItemInfo", 72},
         FaultSpan::Once,
         "Could not update or create statisticsnote: Could not update statistical note: Could not read item: Item "
         "\"incoming\": "},
        {{"NSFItemDelete", 1},
         FaultSpan::FromThereOn,
         "Could not remove the Ravelin-items from note: RavelinSPAM, RavelinSPAMProbabilty"},
        {{"NSFNoteGetInfo", 2}, FaultSpan::FromThereOn, "Could not sort mail. Could not close new note: "},
        {{"NSFNoteClose", 6}, FaultSpan::FromThereOn, "Could not sort mail. Could not remove copy of note: "},
    };
    for (const Row &row : rows) {
        test_support::SweepAt(Steps(Outcome::Filed), row.call, {.span = row.span});
        EXPECT_NE((faultedEscape_ + faultedLog_).find(row.line), std::string::npos)
            << Describe(row.call) << ": " << faultedEscape_ << "\n"
            << faultedLog_;
    }
}

} // namespace
