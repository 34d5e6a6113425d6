// SenderFilterBench - one colour look-up in a sender filter of 100,000 entries.
//
// The filter is loaded once from a RURizi.zor of 100,000 sender-filter documents (addresses and domains, black and
// white), built through the API in the benchmark's own temporary installation; the look-ups alternate between a
// stored key in another letter case and a key the filter does not hold.
#include <algorithm>
#include <string>

#include <benchmark/benchmark.h>

#include "domino/nsf.h"

#include "common/ConfigurationDatabase.h"
#include "common/SenderColor.h"
#include "common/SenderFilterCache.h"

#include "smtp/tests/MailTestSupport.h"
#include "tests/support/TypedItems.h"

namespace {

constexpr int kEntries = 100000;

void StoreDocuments() {
    DBHANDLE db = NULLHANDLE;
    NSFDbCreate((mailtest::Root() + "/data/RURizi.zor").c_str(), 0, TRUE);
    NSFDbOpen(kConfigurationDatabase, &db);
    for (int i = 0; i < kEntries; ++i) {
        NOTEHANDLE note = NULLHANDLE;
        NSFNoteCreate(db, &note);
        const bool domain = i % 4 == 0;
        const std::string key =
            domain ? "Domain" + std::to_string(i) + ".example" : "Sender" + std::to_string(i) + "@Example.org";
        const NUMBER action = domain ? 2 : 1, color = i % 2 == 0 ? 1 : 2;
        for (const test_support::TypedItem &item :
             {test_support::TextItem("Form", "rvsenderfilter"), test_support::TextItem("original_input", key),
              test_support::NumberItem("filter_email_or_domain", action),
              test_support::NumberItem("filter_black_or_white", color),
              test_support::TextItem(domain ? "filter_domain" : "filter_email", key)})
            test_support::SetItem(note, item);
        NSFNoteUpdate(note, 0);
        NSFNoteClose(note);
    }
    NSFDbClose(db);
}

void BM_SenderFilterLookup(benchmark::State &state) {
    static SenderFilterCache *cache = [] {
        StoreDocuments();
        auto *loaded = new SenderFilterCache(3600);
        bool reloaded = false;
        loaded->Reload(reloaded);
        return loaded;
    }();
    const std::wstring keys[] = {L"SENDER77777@example.ORG", L"nobody@nowhere.example"};
    std::int32_t color = kSenderNone;
    std::size_t i = 0;
    for (auto _ : state) {
        cache->GetColor(keys[i++ & 1], color);
        benchmark::DoNotOptimize(color);
    }
    std::wstring dump;
    cache->ToString(dump, 0);
    state.counters["entries"] = static_cast<double>(std::count(dump.begin(), dump.end(), L'\n'));
}
BENCHMARK(BM_SenderFilterLookup);

} // namespace
