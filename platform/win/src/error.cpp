// The thread-local last-error value behind GetLastError and SetLastError.
//
// Each thread starts with 0 (success); the sockets layer reads and writes the same value.
#include "win/error.h"

namespace win {

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
} // namespace

DWORD GetLastError() {
    return lastError;
}

void SetLastError(DWORD code) {
    lastError = code;
}

} // namespace win
