// BenchCheck - what a benchmark does with a failing API call: it names the call and its status on the standard error
// and aborts, since a figure measured past a failure would mean nothing. Header-only; it needs only the API's types.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "domino/types.h"

namespace bench {

inline void Check(STATUS status, const char *what) {
    if (status != NOERROR) {
        std::fprintf(stderr, "%s failed with status 0x%04X\n", what, static_cast<unsigned>(status));
        std::abort();
    }
}

} // namespace bench
