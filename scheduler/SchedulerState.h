// SchedulerState - what the add-in task keeps for its whole run, and the two ways its jobs report.
//
// The task's start-up fills it and the jobs of its loop read and change it; nothing of the task is global. Log writes
// one line at the normal level (nothing at the levels below); Event writes an event document for this server and
// logs a refused write instead of passing it on. The members are released in the reverse order of their
// declaration: the engine first, the configuration last.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/Logger.h"
#include "common/MainServer.h"
#include "common/RVLConfiguration.h"
#include "common/ScanningEngine.h"
#include "common/ServerProfileDocument.h"

#include "import/NabImport.h"

struct SchedulerState {
    // Writes the text when the log exists and its level is 2 or higher.
    void Log(const std::wstring &text) const;
    // An event of the job category with the text, for the server profile's server name.
    void Event(std::int32_t category, const std::wstring &text) const;

    RVLConfiguration configuration;
    bool configurationLoaded = false;
    std::wstring logFolder;
    std::unique_ptr<Logger> log;
    std::unique_ptr<ServerProfileDocument> serverProfile;
    std::wstring serverName; // as the server profile held it at start-up; the main-server election refers to it
    std::unique_ptr<MainServer> mainServer;
    bool mainServerFlag = false; // this server is the elected main server: the directory jobs run here
    std::unique_ptr<NAB::NabImport> userImport;
    std::unique_ptr<ScanningEngine> engine;
    bool firstPass = true;
};
