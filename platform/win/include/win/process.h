// win/process.h - process and thread ids, module paths, sleeping, and starting a program.
//
// GetModuleFileNameA/W give the absolute POSIX path of the executable (null module: /proc/self/exe, the real file)
// or of the library that holds the address given as module; the text is cut to size - 1 characters, and then the
// call returns size with the last error 122. Failure: 0 with the last error set.
// CreateProcessA starts the application (or the command line's first word) with the command line split into
// arguments as Windows programs split theirs, without a shell and without waiting; CREATE_NEW_PROCESS_GROUP puts it
// into a process group of its own, and without inherited handles it gets none of the caller's descriptors but the
// standard three. A program file without the owner's execute bit gets it first (Windows has no such bit). Failure:
// FALSE with 2 (missing), 5 (denied), 193 (not a program) or 31. CloseHandle closes the process and thread handles
// it hands out; any other handle gives FALSE with 6.
#pragma once

#include "win/types.h"

namespace win {

DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();
void Sleep(DWORD milliseconds);

DWORD GetModuleFileNameA(HMODULE module, char *buffer, DWORD size);
DWORD GetModuleFileNameW(HMODULE module, wchar_t *buffer, DWORD size);

inline constexpr DWORD CREATE_NEW_PROCESS_GROUP = 0x200;

// Fields other than cb are not read.
struct STARTUPINFOA {
    DWORD cb;
    DWORD dwFlags;
    WORD wShowWindow;
};

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId; // the process id: the program's first thread
};

// The security attributes are not read; environment is a block "NAME=value\0...\0\0" or null for the caller's.
BOOL CreateProcessA(const char *applicationName, char *commandLine, void *processAttributes, void *threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, void *environment, const char *currentDirectory,
                    STARTUPINFOA *startupInfo, PROCESS_INFORMATION *processInformation);
BOOL CloseHandle(HANDLE handle);

} // namespace win
