/* TaskProgram.h - what each task program of the server stand-in (nsmtp.exe, nrouter.exe) does to start and report.
 *
 * StartTask initialises the API for the task and, when it is refused, writes "<program>: <status text>" to the
 * standard error so the server's log shows why the task is missing. Ini reads a notes.ini variable with a fallback,
 * StatusText gives a status's text, Log writes one line to the server console. */
#pragma once

#include <string>

#include "domino/types.h"

namespace host {

// False when the API refused to start; the reason is already on the standard error then.
bool StartTask(const char *program, int argc, char **argv);
// The longest notes.ini value read, with its final NUL; longer ones are cut.
constexpr size_t kIniValueSize = 1024;
// The variable's value, or the fallback when it is unset or empty.
std::string Ini(const char *name, const std::string &fallback);
std::string StatusText(STATUS status);
void Log(const std::string &line);

} // namespace host
