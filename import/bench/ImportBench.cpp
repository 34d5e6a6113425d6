// ImportBench - the user import and the user synchronisation over many users, next to the bare API work they do.
//
// One installation: a names.nsf with one Person document per user, each naming its own mail file (with a title and a
// replica id), and a RURizi.zor that a first import and a first synchronisation have filled, so that every timed run
// is the steady state of the add-in task's pass: each import updates every user profile document, each
// synchronisation finds a profile note for every document. The baselines do only the API work that cannot be avoided:
// per user, open and close the mail file, read its replica id and title, and open, change, store and close one
// document of RURizi.zor; for the synchronisation, one search and per document its reads, its two stores and its
// opens and closes; and one formula search over the user profile documents. IMPORT_BENCH_USERS sets the number
// of users (2,000 by default); setting the installation up takes minutes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "domino/api.h"

#include "common/ConfigurationDatabase.h"
#include "common/FormulaSearch.h"

#include "import/NabImport.h"
#include "import/UserProfileSynchronisation.h"

#include "tests/support/BenchDirectory.h"
#include "tests/support/ScratchInstallation.h"

namespace {

namespace fs = std::filesystem;
using namespace benchdirectory;

constexpr const char *kConfiguration = kConfigurationDatabase;
constexpr char kUserProfileFormula[] = "SELECT @LowerCase(Form) = \"rvprofile\"";

struct Installation {
    // Removed at exit, after main's NotesTerm.
    std::unique_ptr<test_support::ScratchInstallation> scratch =
        std::make_unique<test_support::ScratchInstallation>("rvimportbench");
    std::vector<std::string> mailFiles;
    std::vector<NOTEID> documents;
};

Installation MakeInstallation(std::size_t users) {
    Installation made;
    made.scratch->WriteNotesIni("ServerName=Mail1/Acme\n");
    const std::string data = made.scratch->DataDirectory();
    fs::create_directories(data + "/mail");
    Check(NSFDbCreate((data + "/" + kConfiguration).c_str(), 0, TRUE), "NSFDbCreate RURizi.zor");
    Check(NSFDbCreate((data + "/names.nsf").c_str(), 0, TRUE), "NSFDbCreate names.nsf");
    Check(NSFDbCreate((data + "/mail/template.nsf").c_str(), 0, TRUE), "NSFDbCreate mail file");

    const auto start = std::chrono::steady_clock::now();
    made.mailFiles = AddUsers(data, "mail/template.nsf", users, 0x00000B00, 0);
    std::fprintf(stderr, "%zu users and mail files made in %.1f s\n", users, SecondsSince(start));

    auto step = std::chrono::steady_clock::now();
    RunImport();
    std::fprintf(stderr, "first import (creates every document) in %.1f s\n", SecondsSince(step));
    step = std::chrono::steady_clock::now();
    UserProfileSynchronisation sync;
    sync.Run();
    std::fprintf(stderr, "first synchronisation (creates every profile note) in %.1f s\n", SecondsSince(step));
    FormulaSearch search(kConfiguration, kUserProfileFormula);
    search.Execute();
    made.documents = search.GetNoteIds();
    if (made.documents.size() != users || sync.GetProfilesSynchronized() != static_cast<std::int32_t>(users))
        std::abort();
    return made;
}

// Made by the first benchmark that runs.
Installation &Prepared() {
    static Installation installation = [] {
        const char *count = std::getenv("IMPORT_BENCH_USERS");
        return MakeInstallation(count != nullptr ? std::strtoul(count, nullptr, 10) : 2000);
    }();
    return installation;
}

void BM_Import(benchmark::State &state) {
    Installation &installation = Prepared();
    for (auto _ : state)
        RunImport();
    state.counters["users"] = static_cast<double>(installation.mailFiles.size());
}

// Per user: the mail file's replica id and title, and one document of RURizi.zor changed and stored.
void BM_ImportBareApiWork(benchmark::State &state) {
    Installation &installation = Prepared();
    for (auto _ : state) {
        for (std::size_t n = 0; n < installation.mailFiles.size(); ++n) {
            DBHANDLE mail = NULLHANDLE;
            Check(NSFDbOpen(installation.mailFiles[n].c_str(), &mail), "NSFDbOpen mail file");
            DBREPLICAINFO replica{};
            Check(NSFDbReplicaInfoGet(mail, &replica), "NSFDbReplicaInfoGet");
            char info[NSF_INFO_SIZE] = "";
            Check(NSFDbInfoGet(mail, info), "NSFDbInfoGet");
            char title[NSF_INFO_SIZE] = "";
            NSFDbInfoParse(info, INFOPARSE_TITLE, title, NSF_INFO_SIZE - 1);
            Check(NSFDbClose(mail), "NSFDbClose");

            DBHANDLE configuration = NULLHANDLE;
            Check(NSFDbOpen(kConfiguration, &configuration), "NSFDbOpen RURizi.zor");
            NOTEHANDLE note = NULLHANDLE;
            Check(NSFNoteOpen(configuration, installation.documents[n], 0, &note), "NSFNoteOpen");
            Check(NSFItemSetText(note, "NAME", title, static_cast<WORD>(std::strlen(title))), "NSFItemSetText");
            Check(NSFNoteUpdate(note, 0), "NSFNoteUpdate");
            NSFNoteClose(note);
            Check(NSFDbClose(configuration), "NSFDbClose");
            benchmark::DoNotOptimize(replica);
        }
    }
    state.counters["users"] = static_cast<double>(installation.mailFiles.size());
}

void BM_Synchronisation(benchmark::State &state) {
    Installation &installation = Prepared();
    std::int32_t synchronised = 0;
    for (auto _ : state) {
        UserProfileSynchronisation sync;
        sync.Run();
        synchronised = sync.GetProfilesSynchronized();
        if (synchronised != static_cast<std::int32_t>(installation.documents.size()))
            state.SkipWithError("a document was not synchronised");
    }
    state.counters["documents"] = static_cast<double>(installation.documents.size());
    state.counters["synchronised"] = static_cast<double>(synchronised);
}

// The synchronisation's floor: one search for the user profile documents, then per document the API work it cannot
// avoid: open the document, read its REPLICAID, open the user's profile note, copy the four counters to the document
// and the six settings to the profile, store both and close them.
void BM_SynchronisationFloor(benchmark::State &state) {
    Installation &installation = Prepared();
    constexpr const char *kCounters[] = {"stat_incoming", "stat_spam", "stat_infected", "stat_language"};
    constexpr const char *kSettings[] = {"FilterSetting", "VirusScan", "REPLICAID", "NAME", "FULLNAME", "Server"};
    std::size_t synchronised = 0;
    for (auto _ : state) {
        FormulaSearch search(kConfiguration, kUserProfileFormula);
        search.Execute();
        synchronised = 0;
        for (NOTEID id : search.GetNoteIds()) {
            DBHANDLE configuration = NULLHANDLE;
            Check(NSFDbOpen(kConfiguration, &configuration), "NSFDbOpen RURizi.zor");
            NOTEHANDLE document = NULLHANDLE;
            Check(NSFNoteOpen(configuration, id, 0, &document), "NSFNoteOpen");
            char user[64] = "";
            const WORD userLength = NSFItemGetText(document, "REPLICAID", user, sizeof user);
            NOTEHANDLE profile = NULLHANDLE;
            Check(NSFProfileOpen(configuration, "rvProfile", 9, user, userLength, TRUE, &profile), "NSFProfileOpen");
            for (const char *counter : kCounters) {
                NUMBER value = 0;
                NSFItemGetNumber(profile, counter, &value);
                Check(NSFItemSetNumber(document, counter, &value), "NSFItemSetNumber");
            }
            for (const char *setting : kSettings) {
                char text[256] = "";
                const WORD length = NSFItemGetText(document, setting, text, sizeof text);
                Check(NSFItemSetText(profile, setting, text, length), "NSFItemSetText");
            }
            Check(NSFProfileUpdate(profile, "rvProfile", 9, user, userLength), "NSFProfileUpdate");
            Check(NSFNoteUpdate(document, 0), "NSFNoteUpdate");
            NSFNoteClose(profile);
            NSFNoteClose(document);
            Check(NSFDbClose(configuration), "NSFDbClose");
            ++synchronised;
        }
        if (synchronised != installation.documents.size())
            state.SkipWithError("a document was not found by the search");
    }
    state.counters["documents"] = static_cast<double>(synchronised);
}

void BM_SynchronisationSearchAlone(benchmark::State &state) {
    Installation &installation = Prepared();
    for (auto _ : state) {
        FormulaSearch search(kConfiguration, kUserProfileFormula);
        search.Execute();
        benchmark::DoNotOptimize(search.GetCount());
    }
    state.counters["documents"] = static_cast<double>(installation.documents.size());
}

BENCHMARK(BM_Import)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ImportBareApiWork)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Synchronisation)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SynchronisationFloor)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SynchronisationSearchAlone)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    NotesTerm();
    return 0;
}
