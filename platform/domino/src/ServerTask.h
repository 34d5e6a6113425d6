/* ServerTask.h - the identity and stop signal of a server task.
 *
 * The task's libraries are loaded by OnServerTaskInit and ended by OnServerTaskTerm (declared with the runtime);
 * the loader installs the stop signal. Nothing here fails. */
#pragma once

#include <string>

#include "Runtime.h"

namespace standin {

// NSTANDIN_TASK, or the running program's file name when it is not set.
std::string TaskName();
// SIGTERM requests a stop, seen by AddInIdle and AddInShouldTerminate; SIGXFSZ is ignored.
void InstallStopSignal();
// A task started by the server (NSTANDIN_SERVER_PID) stops when the server dies, so no task outlives it: SIGTERM on
// the server's death, or a stop at once when the server is already gone.
void StopWithServer();

} // namespace standin
