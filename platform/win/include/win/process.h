// win/process.h - process and thread ids, module paths and sleeping.
//
// GetModuleFileNameA/W give the absolute POSIX path of the executable (null module: /proc/self/exe, the real file)
// or of the library that holds the address given as module; the text is cut to size - 1 characters, and then the
// call returns size with the last error 122. Failure: 0 with the last error set.
#pragma once

#include "win/types.h"

namespace win {

DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();
void Sleep(DWORD milliseconds);

DWORD GetModuleFileNameA(HMODULE module, char *buffer, DWORD size);
DWORD GetModuleFileNameW(HMODULE module, wchar_t *buffer, DWORD size);

} // namespace win
