// EngineFault - a row's fault of the scanning engine's stand-in for the fault tables of FaultTable.h: the named engine
// call answers the given value once, without acting, when the row arms its faults, and every engine injection is
// cleared when the row ends. Header-only; it needs the engine stand-in library beside the API's.
#pragma once

#include <cstdint>
#include <string>

#include "rvkit/standin.h"

#include "tests/support/FaultTable.h"

namespace test_support {

// Traced as "call=answer".
inline OtherFault EngineFault(const char *call, std::uint32_t answer) {
    return {.what = std::string(call) + "=" + std::to_string(answer),
            .arm = [call, answer] { RVKIT_STANDIN_Inject(call, answer, 0, 1); },
            .clear = [] { RVKIT_STANDIN_ClearInjections(); }};
}

} // namespace test_support
