// win/shell.h - opening a document or a web address with the program the desktop has registered for it.
//
// ShellExecuteA with the verb "open" starts the desktop opener (xdg-open, looked up on PATH) with the file as its one
// argument, through posix_spawn and never through a shell, so the text arrives exactly as given. The opener runs in a
// session of its own and is not waited for; a detached thread collects it when it ends. A file text that begins
// with "-" reaches the opener as "./" followed by the text, a file of the working directory, never as an option.
// With the environment variable PLATWIN_SHELL_LOG naming a file, the call appends "open\t<argument>\n" there
// (the opener's argument) instead of starting anything.
// The answer is above 32 when the opener started (or the call was recorded), 32 or less on failure with the last
// error set: 2 for an empty file text, 31 for another verb, for parameters (the opener takes none) and for an opener
// that cannot be started.
#pragma once

#include <cstdint>

#include "win/types.h"

namespace win {

using HWND = void *;
using HINSTANCE = void *;

inline constexpr int SW_SHOWNORMAL = 1;

// Answers of ShellExecuteA, as the numeric value of the returned handle.
inline constexpr std::intptr_t SE_ERR_FNF = 2;
inline constexpr std::intptr_t SE_ERR_NOASSOC = 31;
inline constexpr std::intptr_t SHELL_EXECUTE_STARTED = 42;

// owner and show have no meaning here and are not read; directory, when given, is the opener's working directory.
HINSTANCE ShellExecuteA(HWND owner, const char *verb, const char *file, const char *parameters, const char *directory,
                        int show);

} // namespace win
