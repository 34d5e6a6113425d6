// win/module.h - loading a library by name at run time and finding its entries.
//
// LoadLibraryA/W look a bare name ("nnotes.dll") up in the current directory only, as the file itself or as
// lib<stem>.so, so a wrong program directory leaves the library unloadable; a name with a directory goes to dlopen as
// it is. Failure: a null handle (GetProcAddress: a null entry) and the last error 126 (127 for a missing entry).
#pragma once

#include "win/types.h"

namespace win {

inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;

HMODULE LoadLibraryA(const char *name);
HMODULE LoadLibraryW(const wchar_t *name);
void *GetProcAddress(HMODULE module, const char *name);
BOOL FreeLibrary(HMODULE module);

} // namespace win
