// BenchCheck.h - what the stand-in's benchmarks do with a failing API call: name it with its status and abort, since
// a figure measured past a failure would mean nothing.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "domino/types.h"

namespace bench {

inline void Check(STATUS status, const char *what) {
    if (status != NOERROR) {
        std::fprintf(stderr, "%s failed: 0x%04X\n", what, status);
        std::abort();
    }
}

} // namespace bench
