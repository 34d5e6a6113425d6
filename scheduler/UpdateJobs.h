// UpdateJobs - the two jobs of the add-in task's loop that keep the software current.
//
// UpdateEngine lets the engine library replace its core (from the staging file first, then from the update service),
// records the engine version in the server profile before and after, and notes an installed update; each answer of
// the engine has its own line. UpdateModule asks the update service for a newer installer of the module, downloads it
// into the private update folder, checks its signature and starts it with "silent" in a process group of its own,
// without waiting for it; a refusal or failure is logged and written as a software-update event, and an exchange
// setting that falls back to its default is named in a line of its own before each run's exchanges. Both read the
// update schedule first: its error, and an error neither job handles, passes to the loop; every other failure ends the
// job with its line.
#pragma once

#include "scheduler/SchedulerState.h"

class UpdateJobs {
public:
    UpdateJobs() = delete;

    static void UpdateEngine(SchedulerState &state);
    static void UpdateModule(SchedulerState &state);
};
