// SchedulerTask - start-up, loop and shut-down of the add-in task (see SchedulerTask.h).
#include "scheduler/SchedulerTask.h"

#include "domino/addin.h"

#include "quarto/console.h"

#include "common/FileTools.h"
#include "common/ProductEnvironment.h"

#include "scheduler/JobLoop.h"

namespace {

constexpr std::int32_t kProbabilityParameter = 3000;
constexpr std::int32_t kServerGroupParameter = 3600;

} // namespace

// The order matters: each step uses what earlier ones left in the state. Failures before the log
// is open go to the console, because SchedulerState::Log drops its text while there is no log.
bool SchedulerTask::Start() {
    AddInSetStatus(ADDIN_STATUS_LINE_CODE, "Initializing");
    // UpdateJobs::UpdateEngine reads this flag and, while it is set, goes ahead outside the update
    // schedule too.
    state.firstPass = true;

    RVLConfiguration &configuration = state.configuration;
    try {
        configuration.Init();
        configuration.Reload(state.configurationLoaded);
    } catch (RVLConfiguration::ConfigurationError error) {
        Console::WriteLine(L"Ravelin (nrvjobs.exe) fatal error: " + error.Message());
        return false;
    }
    // Bare names: they resolve against the task's current directory, the server's program directory.
    if (!FileExists(configuration.engineCoreFileName) || !FileExists(configuration.engineLibraryFileName)) {
        Console::WriteLine(L"Ravelin fatal error. Could not find scanningEngine: " + configuration.engineCoreFileName);
        return false;
    }

    state.logFolder = ProductFolderOrDataDirectory(configuration.dataDirectory);
    state.log = std::make_unique<Logger>(state.logFolder, configuration.logFilePrefix + L"-rvschd-",
                                         configuration.logSuffix, configuration.logLabelPrefix + L"(rvschd)",
                                         configuration.dateFormat, configuration.logLevel, false);
    if (!state.log->Open()) {
        Console::WriteLine(L"Ravelin (nrvjobs.exe) could not be loaded. The logfile( " + state.log->GetFilePath() +
                           L") could not be opened.");
        return false;
    }
    // The log opens only after the configuration is read, since its folder, name and level come
    // from there, so the settings can be written out no earlier than here.
    if (state.configurationLoaded)
        state.Log(configuration.ToString());

    state.serverProfile = std::make_unique<ServerProfileDocument>();
    // A failed load does not end the start: the profile object stays in place and is filled and
    // written further down.
    try {
        state.serverProfile->Load();
    } catch (ServerProfileDocument::ServerProfileDocumentError error) {
        state.Log(L"Could not load Server profile document: " + error.Message());
    }

    // A copy taken before SetServerName below changes the profile, so the election and the user
    // import work with the name the profile held until then.
    state.serverName = state.serverProfile->ServerName();
    // Cleared before the load, so that a failed election leaves this server out of the directory
    // jobs.
    state.mainServerFlag = false;
    state.mainServer = std::make_unique<MainServer>(state.serverName);
    try {
        state.mainServer->Load();
        // Only the elected server runs the directory jobs, so that one server alone imports into the database.
        state.mainServerFlag = state.mainServer->IsMainServer();
    } catch (MainServer::MainServerError error) {
        state.Log(L"Could not load Mainserver: " + error.Message());
    }

    state.userImport =
        std::make_unique<NAB::NabImport>(configuration.importBatchSize, state.serverName, ReadUseNamesOnly(), true);
    state.engine = std::make_unique<ScanningEngine>(kProbabilityParameter, kServerGroupParameter);

    // Initialize comes first because the version is asked of the running engine. Unlike the loads
    // above, a failure in this block ends the start.
    try {
        state.engine->Initialize(configuration.engineCoreFileName);
        state.Log(L"RV Scheduler: Initialization complete.");
        std::wstring version, build;
        state.engine->GetVersion(version, build);
        state.Log(L"Scanning engine version: " + version + L"(" + build + L")");
        // Same form as InstalledVersion in UpdateJobs.cpp: version 5.1 and build 20 give "5.1
        // (20)", while the log line above has no space.
        state.serverProfile->SetScanningEngineVersion(version + L" (" + build + L")");
        std::wstring value;
        ReadIniVariableWide("ServerName", value);
        state.serverProfile->SetServerName(value);
        ReadIniVariableWide("FaultRecovery_Build", value);
        state.serverProfile->SetDominoVersion(value);
        // The setters are followed by this one write, which stores the engine version, server name
        // and Domino build together.
        state.serverProfile->Update();
    } catch (ScanningEngine::EngineError error) {
        state.Log(L"Could not load scanningengine: " + error.Message());
        state.Log(L"RV Scheduler: Initialization not complete.");
        return false;
    } catch (ServerProfileDocument::ServerProfileDocumentError error) {
        state.Log(L"Could not create server profile document: " + error.Message());
        return false;
    }
    return true;
}

void SchedulerTask::Run() {
    // AddInIdle yields to the server and answers true once the task should end. It is asked only
    // between passes, so a pass under way finishes first.
    while (!AddInIdle())
        JobLoop::RunPass(state);
}

// Needs a Start that got as far as creating the engine, since engine and log are used here without
// a test.
void SchedulerTask::ShutDown() {
    state.engine->Shutdown(); // the answer is not looked at
    state.serverProfile.reset();
    state.Log(L"RV Scheduler: Exiting.");
    // Closed last, so that the exit line still reaches the file.
    state.log->Close();
}
