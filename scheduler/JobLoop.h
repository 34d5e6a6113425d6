// JobLoop - one pass of the add-in task's loop: the gates in their fixed order and the jobs behind them.
//
// A pass sets the status line, then offers each job its turn: engine update, module update, configuration reload,
// profile information file, log export and, on the main server only, user synchronisation and user import. Every gate
// asks the interval test once with its interval before it looks at the first-pass flag or the main-server flag. A job
// reports its own failures in the log (and the directory jobs as events); an error that a job does not handle ends the
// pass with one log line. The first-pass flag is cleared at the end of every pass, also of one that an error ended, so
// a failing job cannot make every pass a first pass.
#pragma once

#include "scheduler/SchedulerState.h"

class JobLoop {
public:
    JobLoop() = delete;

    static void RunPass(SchedulerState &state);
    // The gates and jobs of one pass; an error that a job does not handle passes.
    static void RunJobs(SchedulerState &state);

    static void ReloadConfiguration(SchedulerState &state);
    static void WriteProfileInformationFile(SchedulerState &state);
    static void ExportLogs(SchedulerState &state);
    static void SynchroniseUsers(SchedulerState &state);
    static void ImportUsers(SchedulerState &state);
};
