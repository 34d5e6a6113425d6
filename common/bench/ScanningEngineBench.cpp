// ScanningEngine's cost over the engine's own: one scan of a 10 KB message through the class, against the same
// engine calls made directly on the same bytes, with the shipped core file.
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "rvkit/rvkit.h"

#include "common/ScanningEngine.h"

namespace {

std::string TenKilobyteMessage() {
    std::string message = "From: sender@example.test\r\nTo: ann@acme.test\r\nSubject: Quarterly figures\r\n"
                          "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
    const std::string line = "the meeting about the lottery of the year is moved to the big hall and you are a "
                             "winner if you click here\r\n";
    while (message.size() + line.size() <= 10240)
        message += line;
    // The loop stops before a line that would pass 10240 bytes, so this only pads with 'x' and
    // never cuts. Both benchmarks thus scan the same, exactly 10240 bytes.
    message.resize(10240, 'x');
    return message;
}

// Looks for the core file beside the library that holds RVKIT_Engine_Initialize, whose path dladdr
// supplies, so the benchmark does not depend on the working directory.
bool StartEngine() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void *>(&RVKIT_Engine_Initialize), &info) == 0)
        return false;
    const std::string core = (std::filesystem::path(info.dli_fname).parent_path() / "rvcore.dll").string();
    // Each byte becomes one UTF-16 unit, which holds for an ASCII path.
    const std::u16string path(core.begin(), core.end());
    // The benchmark library may call each benchmark function several times in one process, so an
    // engine left from an earlier call is shut down before the new start.
    RVKIT_Engine_Shutdown();
    return RVKIT_Engine_Initialize(path.data(), static_cast<std::uint32_t>(path.size())) == 0;
}

const std::vector<std::int32_t> kLanguages = {2057, 1031};

void ScanThroughScanningEngine(benchmark::State &state) {
    if (!StartEngine()) {
        state.SkipWithError("the engine stand-in could not be started");
        return;
    }
    const std::string message = TenKilobyteMessage();
    // The 3000, the 5, the 1 and the password recur in ScanByDirectEngineCalls; change them in
    // both places, or the two figures no longer compare the same work. The object is built outside
    // the timed loop, so its construction is not measured.
    ScanningEngine engine(3000, 3600);
    engine.productCode = 5;
    engine.accountId = 1;
    engine.SetPassword(L"benchmark");
    std::wstring trace;
    for (auto _ : state) {
        std::int32_t probability = 0, language = 0;
        benchmark::DoNotOptimize(
            engine.GetSpamProbability(probability, language, message, kLanguages, false, false, trace));
        benchmark::DoNotOptimize(language);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(message.size()));
}

void ScanByDirectEngineCalls(benchmark::State &state) {
    if (!StartEngine()) {
        state.SkipWithError("the engine stand-in could not be started");
        return;
    }
    const std::string message = TenKilobyteMessage();
    // Already UTF-16 and built before the loop, so no conversion counts towards the direct calls'
    // time.
    const std::u16string password = u"benchmark";
    for (auto _ : state) {
        RVKIT_SESSION session = 0;
        RVKIT_Session_CreateFromMemory(reinterpret_cast<const std::uint8_t *>(message.data()),
                                       static_cast<std::uint32_t>(message.size()), &session);
        RVKIT_Spam_SetCommunityCredentials(session, 5, 1, password.c_str(),
                                           static_cast<std::uint32_t>(password.size()));
        std::int32_t probability = 0, language = 0;
        std::uint32_t relevance = 0;
        RVKIT_Spam_GetProbability(session, 3000, &probability);
        // Asks for index 0, 1, 2 and so on until a call returns non-zero; two languages found
        // would mean three calls.
        for (std::uint32_t index = 0; RVKIT_Language_GetLanguageRelevance(session, index, &language, &relevance) == 0;)
            ++index;
        // Creating and destroying the session are both timed, and no session outlives its
        // iteration.
        RVKIT_Session_Destroy(session);
        benchmark::DoNotOptimize(probability);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(message.size()));
}

} // namespace

BENCHMARK(ScanThroughScanningEngine);
BENCHMARK(ScanByDirectEngineCalls);
BENCHMARK_MAIN();
