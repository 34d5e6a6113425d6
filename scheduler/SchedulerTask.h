// SchedulerTask - the add-in task nrvjobs: start-up, the job loop until the server asks it to stop, shut-down.
//
// Start builds, in this order, the configuration, the log, the server profile, the main-server election, the user
// import and the scanning engine, and writes the server's own facts into the server profile. A configuration that
// cannot be read, a missing engine file or a log file that cannot be opened is reported on the console; an engine
// that does not start or a server profile that cannot be written is logged; each of them ends the task (Start answers
// false). A server profile or a main-server election that cannot be loaded is only logged. Run asks the stop test
// before every pass and runs the pass (JobLoop). ShutDown stops the engine and logs the end. The task runs on one
// thread; nothing leaves these calls but the standard allocation failure.
#pragma once

#include "scheduler/SchedulerState.h"

class SchedulerTask {
public:
    bool Start();
    void Run();
    void ShutDown();

    SchedulerState state;
};
