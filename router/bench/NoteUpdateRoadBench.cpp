// NoteUpdateRoadBench - the hook's own cost per message, next to what the server spends storing the same message.
//
// One installation: a configuration (spam handling "M", log level 2, per-user statistics on), one user profile
// document per user in RURizi.zor, each looked up once so that the user cache holds them all, and one mail file whose
// user has the spam filter on. Each iteration hands the hook a new scanned note as the router does, then lets the
// server store it when the hook answered 0 (outside the timing). The baseline stores the same note with no hook at all.
//
// Most of the road's cost per message is searching RURizi.zor, whose time grows with its number of documents: once
// for the user's profile document and once for each statistic event (two for a clean message, three for spam). The
// search and the cache look-up are timed alone as well. ROUTER_BENCH_USERS sets the number of users (10,000 by
// default); filling the cache takes about as many searches, so a run takes minutes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "domino/api.h"
#include "domino/hook.h"

#include "common/GetUserByReplicaId.h"
#include "common/ScanResultItemNames.h"

#include "router/HookLibrary.h"
#include "router/UserCache.h"
#include "router/tests/RouterTestData.h"

namespace {

using namespace router_test;

struct Installation {
    DBHOOKVEC vector{};
    MailFile mail;
    std::int64_t users = 0;
};

std::string ReplicaIdOfUser(std::int64_t n) {
    char text[17] = {};
    std::snprintf(text, sizeof text, "%08X%08X", 0x51u, static_cast<unsigned>(n)); // user numbers fit 32 bits
    return text;
}

Installation installation;

// Built at the first benchmark; every benchmark of a run uses the same user count.
Installation &Prepared(std::int64_t users) {
    if (installation.users == users)
        return installation;
    if (installation.users != 0)
        std::abort(); // one user count per run: the cache cannot shrink
    CreateInstallation();
    WriteConfiguration({TextItem("LogLevel", "2"), TextItem("SpamHandling", "M")});
    installation.mail = CreateMailFile("ann");
    AddUserProfile({TextItem("REPLICAID", installation.mail.replicaId), TextItem("NAME", "Ann Lee"),
                    TextItem("FilterSetting", "1"), TextItem("VirusScan", "1")});
    installation.vector.Size = sizeof(DBHOOKVEC);
    if (StartHook(&installation.vector, L"nrouter.exe") != NOERROR || installation.vector.NoteUpdate == nullptr)
        std::abort();
    // Each profile is stored and then looked up, so a search in the fill sees only the documents stored so far.
    const auto start = std::chrono::steady_clock::now();
    HookUserCache.Lookup(installation.mail.replicaId);
    for (std::int64_t n = 1; n < users; ++n) {
        AddUserProfile({TextItem("REPLICAID", ReplicaIdOfUser(n)), TextItem("NAME", "User " + std::to_string(n)),
                        TextItem("FilterSetting", "1"), TextItem("VirusScan", "1"),
                        ListItem("blacklist_domain", {"spam.test"})});
        HookUserCache.Lookup(ReplicaIdOfUser(n));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "user cache filled with %u profiles in %.1f s\n", HookUserCache.Size(), seconds);
    installation.users = users;
    return installation;
}

std::vector<TypedItem> Message(bool spam) {
    std::vector<TypedItem> items = {TextItem("From", "Bob Sender <bob@example.org>"),
                                    TextItem(ScanResultItem::Scanned, "Yes"),
                                    TextItem(ScanResultItem::Processed, "Yes"),
                                    TextItem(ScanResultItem::From, "bob@example.org"),
                                    NumberItem(ScanResultItem::SpamProbability, spam ? 100 : 3),
                                    TextItem("Body", std::string(10000, 'x'))};
    if (spam)
        items.push_back(TextItem(ScanResultItem::Spam, "Yes"));
    return items;
}

void Road(benchmark::State &state, bool spam) {
    Installation &installation = Prepared(state.range(0));
    const std::vector<TypedItem> items = Message(spam);
    for (auto _ : state) {
        state.PauseTiming();
        {
            IncomingNote incoming(installation.mail, items);
            WORD flags = 0;
            state.ResumeTiming();
            const STATUS status = installation.vector.NoteUpdate(&installation.vector, "Mail1/Acme", nullptr,
                                                                 incoming.Database(), 0, incoming.Note(), &flags);
            state.PauseTiming();
            if (status != (spam ? 549 : NOERROR))
                state.SkipWithError("unexpected hook status");
            incoming.FinishStore(status);
        }
        state.ResumeTiming();
    }
}

void BM_RoadCleanMessageDelivered(benchmark::State &state) {
    Road(state, false);
}
void BM_RoadSpamFiledIntoFolder(benchmark::State &state) {
    Road(state, true);
}

// One search of RURizi.zor for a user's profile document, as the road makes for every message.
void BM_UserProfileSearch(benchmark::State &state) {
    Installation &installation = Prepared(state.range(0));
    for (auto _ : state) {
        GetUserByReplicaId search(installation.mail.replicaId);
        if (search.Find() == 0)
            state.SkipWithError("profile document not found");
    }
}

// The cache's share: a look-up of a cached, fresh profile among all users.
void BM_UserCacheLookup(benchmark::State &state) {
    Prepared(state.range(0)); // the users exist and their profiles are cached
    const std::string replicaId = ReplicaIdOfUser(state.range(0) / 2);
    for (auto _ : state) {
        const std::lock_guard<std::mutex> lock(UserLookupMutex);
        benchmark::DoNotOptimize(HookUserCache.Lookup(replicaId));
    }
}

// What the server itself spends storing the clean message in the mail file.
void BM_ServerStoresMessage(benchmark::State &state) {
    Installation &installation = Prepared(state.range(0));
    const std::vector<TypedItem> items = Message(false);
    for (auto _ : state) {
        state.PauseTiming();
        {
            IncomingNote incoming(installation.mail, items);
            state.ResumeTiming();
            incoming.FinishStore(NOERROR);
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
}

const std::int64_t kUsers = [] {
    const char *text = std::getenv("ROUTER_BENCH_USERS");
    return text != nullptr && std::atoll(text) > 0 ? std::atoll(text) : 10000;
}();
BENCHMARK(BM_ServerStoresMessage)->Arg(kUsers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoadCleanMessageDelivered)->Arg(kUsers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoadSpamFiledIntoFolder)->Arg(kUsers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UserProfileSearch)->Arg(kUsers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UserCacheLookup)->Arg(kUsers)->Unit(benchmark::kNanosecond);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (installation.users != 0) {
        RavelinTerm(&installation.vector);
        RemoveInstallation();
    }
    return 0;
}
