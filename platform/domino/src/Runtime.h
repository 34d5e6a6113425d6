/* Runtime.h - lazy initialisation of the stand-in, notes.ini, the data and program directories, and the guard
 * that every exported call passes through (initialisation, call count, injection, call log).
 *
 * Initialisation fails with ERR_SI_NOT_INITIALISED when notes.ini cannot be read or its Directory is not a
 * directory; the failure sticks until NotesTerm, and the status's text names the file or folder and the reason.
 * notes.ini is read again when its modification time changes. */
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "domino/types.h"
#include "support/NumberSetting.h"

namespace standin {

// Initialises on first use; answers NOERROR or ERR_SI_NOT_INITIALISED.
STATUS EnsureInitialised();
// Lets a command-line tool run without notes.ini: the data directory is then the current directory.
void AllowRunWithoutIni();
// Why the last initialisation failed, naming the file or folder ("data directory <dir>: <reason>"); empty when none
// has failed since the last one that succeeded.
std::string InitialisationFailure();

std::optional<std::string> IniValue(std::string_view name);
STATUS SetIniValue(std::string_view name, std::string_view value);
std::string IniPath();
std::string DataDirectory();    // absolute, no final separator
std::string ProgramDirectory(); // notes.ini NotesProgram or the library's folder, final "/"
std::string LibraryDirectory(); // the folder of libnnotes.so, final "/"
std::string LocalServerName();

// A numeric environment variable of the stand-in, read whole at each call. A value it refuses gives the default, and
// once per process and variable the line "<program>: <refusal>" on the standard error (a server task's standard
// error ends up in the server's console log).
long long EnvironmentNumber(const support::NumberSetting &setting);

// Appends "<time> <text>" to <data>/.standin/console.log.
void ConsoleLog(std::string_view text);
// What OSLoadString answers for the status; through the call, so it is counted and can be made to fail.
std::string StatusText(STATUS status);

// Server-task start and end: run at initialisation when NSTANDIN_TASK is set and at NotesTerm. The library's
// own definitions are weak and do nothing; the server-task loader defines the strong ones.
void OnServerTaskInit();
void OnServerTaskTerm();
bool IsServerTask();

// The guard of one exported call: counts it, initialises, applies injections and writes the call log.
class Call {
public:
    explicit Call(const char *name);
    ~Call();
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    // NOERROR to go on, else the status to answer (initialisation failure).
    STATUS Ready() const { return ready_; }
    // NOERROR to go on, else the injected status (checked once per call).
    STATUS Injected(std::string_view first = {}, std::string_view second = {});
    // Ready(), then Injected().
    STATUS Enter(std::string_view first = {}, std::string_view second = {}) {
        return ready_ != NOERROR ? ready_ : Injected(first, second);
    }
    STATUS Result(STATUS status) {
        status_ = status;
        return status;
    }
    bool WasInjected() const { return injected_; }

private:
    const char *name_;
    STATUS ready_;
    STATUS status_ = NOERROR;
    bool injected_ = false;
};

} // namespace standin
