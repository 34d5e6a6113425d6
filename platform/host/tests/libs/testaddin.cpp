/* testaddin.cpp - an add-in task for the host's tests: runs its pass loop until the stop test turns true.
 *
 * It sets its status line, logs its start and the stop it saw, and takes a moment before it exits, so a test can
 * see that the server waits for it. */
#include <chrono>
#include <string>
#include <thread>

#include "domino/addin.h"

#include "testlog.h"

int AddInMain(DHANDLE, int, char **) {
    AddInSetStatus(ADDIN_STATUS_LINE_CODE, "Idle");
    AddInLogMessageText("started", NOERROR);
    TestLog("addin start");
    int passes = 0;
    while (!AddInIdle()) {
        ++passes;
        if (passes == 1)
            AddInSetStatus(ADDIN_STATUS_LINE_CODE, "Working");
    }
    TestLog("addin stop " + std::to_string(AddInShouldTerminate()));
    AddInLogMessageText("stopping", NOERROR);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    TestLog("addin exit");
    return 0;
}
