// HandlerBench - the SMTP extension's own cost per message, apart from the engine's scoring.
//
// A 10 KB message is raised through the Extension Manager to the started extension (log level 2), on a fresh
// mail note each time; the engine's scoring of the same text is timed alone. The handler's own cost is the first
// figure less the second: record copy, tests, settings check, MIME read, sender look-up and the item writes.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "smtp/Extension.h"
#include "smtp/ExtensionState.h"
#include "smtp/tests/ExtensionTestSupport.h"

namespace {

std::string TenKilobyteMessage() {
    std::string body;
    while (body.size() < 10000)
        body += "The quarterly figures are attached; see you at the meeting on Friday.\r\n";
    return exttest::Message("Bob Sender <bob@example.org>", "Ann Lee <ann@acme.test>", body);
}

void Start() {
    static bool started = false;
    if (started)
        return;
    exttest::Settings settings;
    settings.logLevel = "2";
    settings.filter = {{"spammer@evil.test", false, true}};
    exttest::Prepare(settings);
    DllMain(nullptr, 1, nullptr);
    StartInTask(L"nsmtp.exe");
    started = true;
}

void BM_HandlerWithScoring(benchmark::State &state) {
    Start();
    mailtest::MailBox box;
    const std::string message = TenKilobyteMessage();
    for (auto _ : state) {
        state.PauseTiming();
        NOTEHANDLE note = box.Mail(message);
        state.ResumeTiming();
        benchmark::DoNotOptimize(exttest::Raise(note));
    }
}
BENCHMARK(BM_HandlerWithScoring)->Unit(benchmark::kMicrosecond);

void BM_EngineScoringAlone(benchmark::State &state) {
    Start();
    const std::string message = TenKilobyteMessage();
    std::vector<std::int32_t> languages;
    for (auto _ : state) {
        std::int32_t probability = 0;
        std::int32_t language = 0;
        std::wstring trace;
        benchmark::DoNotOptimize(
            ExtensionEngine->GetSpamProbability(probability, language, message, languages, false, false, trace));
    }
}
BENCHMARK(BM_EngineScoringAlone)->Unit(benchmark::kMicrosecond);

} // namespace
// The main of the folder's benchmark program is in MimeNoteBench.cpp.
