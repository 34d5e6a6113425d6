// The thread-local last-error value behind GetLastError and SetLastError.
#include "win/error.h"

namespace win {

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
} // namespace

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD code) { lastError = code; }

} // namespace win
