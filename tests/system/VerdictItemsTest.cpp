// The verdict items between the two libraries: what the SMTP extension's writers put on a message note, the mail-file
// hook's reader and remover find under the same names. The literal texts are pinned here once, against the shared
// names both libraries use.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "domino/api.h"

#include "common/Logger.h"
#include "common/NoteHandle.h"
#include "common/NsfDbConnection.h"
#include "common/NsfNote.h"
#include "common/RVLConfiguration.h"
#include "common/ScanResultItemNames.h"

#include "router/ScanResult.h"
#include "router/ScanResultItems.h"
#include "smtp/ScanResultWriters.h"
#include "tests/support/DominoTestData.h"

namespace {

constexpr const char *kMailFile = "verdict-items.nsf";
constexpr std::int32_t kThreshold = 50;
constexpr std::int32_t kSpamProbability = 87;
constexpr std::int32_t kGerman = 1031;
constexpr std::int32_t kNothingLogged = -1;

// A new message note in memory, as the listener hands it to the extension and the router to the hook.
class MessageNote {
public:
    MessageNote() : database_(kMailFile), note_(Create(database_)), items(note_) {
        items.SetTextItem("Subject", "Quarterly figures");
    }

    NsfNote &Items() { return items; }

private:
    static NOTEHANDLE Create(NsfDbConnection &database) {
        NOTEHANDLE handle = NULLHANDLE;
        if (NSFNoteCreate(database.GetHandle(), &handle) != NOERROR)
            throw std::runtime_error("NSFNoteCreate failed");
        return handle;
    }

    NsfDbConnection database_;
    NoteHandle note_;
    NsfNote items;
};

class VerdictItems : public domino_test::DominoTest {
protected:
    static void SetUpTestSuite() { domino_test::CreateDatabase(kMailFile); }
    static void TearDownTestSuite() { domino_test::RemoveDatabase(kMailFile); }

    VerdictItems() : logger(L"", L"unused", L".log", L"test", L"%H", kNothingLogged, false) {
        configuration.Init();
        configuration.spamThreshold = kThreshold;
        configuration.languageMoveFlag = true;
    }

    ScanResult Loaded(NsfNote &note) {
        ScanResult result(note);
        result.Load();
        return result;
    }

    RVLConfiguration configuration;
    Logger logger;
};

TEST_F(VerdictItems, EachItemIsWrittenReadAndRemovedUnderOneName) {
    const auto spam = [this](NsfNote &note) { WriteSpamResult(note, kSpamProbability, configuration, logger); };
    const auto language = [this](NsfNote &note) { WriteLanguageResult(note, kGerman, configuration, logger); };
    const auto senderFilter = [this](NsfNote &note) { WriteSenderFilterResult(note, logger); };
    const auto virus = [this](NsfNote &note) { WriteVirusResult(note, L"invoice.exe", L"Worm.Test", logger); };
    const auto addresses = [](NsfNote &note) { WriteAddresses(note, "ann@acme.test", "bob@acme.test"); };
    struct Row {
        const char *literal; // the stored text, spelt once here
        const char *name;
        // The extension's writer that puts the item on; empty: no writer of the extension (the test sets it).
        std::function<void(NsfNote &)> write;
        // What the hook's reader makes of the item; empty: the reader passes it over.
        std::function<bool(const ScanResult &)> seen;
        bool removed;
    } rows[] = {
        {"RavelinProcessed", ScanResultItem::Processed, spam, nullptr, false},
        {"RavelinScanned", ScanResultItem::Scanned, senderFilter, [](const ScanResult &r) { return r.scanned; }, true},
        {"RavelinSPAM", ScanResultItem::Spam, spam, [](const ScanResult &r) { return r.spam; }, true},
        {"RavelinSPAMProbabilty", ScanResultItem::SpamProbability, spam,
         [](const ScanResult &r) { return r.spamProbability == kSpamProbability; }, true},
        {"RavelinLanguage", ScanResultItem::Language, language,
         [](const ScanResult &r) { return r.language == kGerman; }, true},
        {"RavelinMove", ScanResultItem::Move, language, [](const ScanResult &r) { return r.languageMove; }, true},
        {"RavelinCaughtInSenderfilter", ScanResultItem::CaughtInSenderFilter, senderFilter,
         [](const ScanResult &r) { return r.caughtInSenderFilter; }, true},
        {"RavelinFileInfection", ScanResultItem::FileInfection, virus, [](const ScanResult &r) { return r.infected; },
         true},
        {"RavelinFileInfected", ScanResultItem::FileInfected, virus, nullptr, true},
        {"RavelinFrom", ScanResultItem::From, addresses, [](const ScanResult &r) { return r.from == L"ann@acme.test"; },
         true},
        {"RavelinTo", ScanResultItem::To, addresses, [](const ScanResult &r) { return r.to == L"bob@acme.test"; },
         true},
        // The hook's own mark, set on its road before filing or deleting.
        {"RavelinSorted", ScanResultItem::Sorted, nullptr, [](const ScanResult &r) { return r.sorted; }, true},
        {"RavelinScanningEngineServer", ScanResultItem::ScanningEngineServer, nullptr, nullptr, true},
        {"RavelinValidReceiver", ScanResultItem::ValidReceiver, nullptr, nullptr, true},
        {"RavelinReject", ScanResultItem::Reject, nullptr, nullptr, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.literal);
        EXPECT_STREQ(row.name, row.literal);
        const auto write = [&row](NsfNote &note) {
            if (row.write)
                row.write(note);
            else
                note.SetTextItem(row.name, "Yes");
        };
        MessageNote message;
        NsfNote &note = message.Items();
        write(note);
        ASSERT_TRUE(note.HasItem(row.literal));
        if (row.seen) {
            EXPECT_TRUE(row.seen(Loaded(note)));
            // The reader looks at this item, not at a companion that the same writer sets.
            MessageNote without;
            write(without.Items());
            without.Items().DeleteItem(row.literal);
            EXPECT_FALSE(row.seen(Loaded(without.Items())));
        }
        RemoveScanResultItems(note, logger);
        EXPECT_EQ(note.HasItem(row.literal), !row.removed);
        EXPECT_TRUE(note.HasItem("Subject"));
        RemoveScanResultItems(note, logger); // once more, on a note without the items: nothing fails
        EXPECT_TRUE(note.HasItem("Subject"));
    }
}

} // namespace
