// controls - the stand-in's test controls as the engine calls see them: injected answers, call counts, the call
// log and per-call delays. Thread-safe; the environment (RVKIT_STANDIN_INJECT, RVKIT_STANDIN_CALLLOG) is read once.
#pragma once

#include <cstdint>

namespace rvkit::controls {

// True when an injection takes this call; `answer` is then the answer to give without acting.
bool Injected(const char *fn, uint32_t &answer);

// Counts the call and writes it to the call log when one is configured.
void Record(const char *fn, uint32_t answer);

// Sleeps for the delay set for this call, if any.
void Delay(const char *fn);

} // namespace rvkit::controls
