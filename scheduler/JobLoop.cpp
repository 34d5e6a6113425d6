// JobLoop - the gates and the jobs of one pass (see JobLoop.h).
#include "scheduler/JobLoop.h"

#include <exception>

#include "domino/addin.h"

#include "quarto/path_join.h"

#include "common/DominoApiTools.h"
#include "common/JobTable.h"
#include "common/LogLevel.h"
#include "common/ProductEnvironment.h"
#include "common/ProfileInformationFile.h"
#include "common/TextEncoding.h"
#include "common/TextHelpers.h"

#include "import/UserProfileSynchronisation.h"

#include "scheduler/LogExport.h"
#include "scheduler/UpdateJobs.h"

namespace {

constexpr std::int32_t kReportIndent = 6;
constexpr std::int32_t kImportReportIndent = 2;

const std::wstring kConfigurationPrefix = L"Configuration-update: ";
const std::wstring kLogExportPrefix = L"LogExport: ";
const std::wstring kSynchronisationPrefix = L"UserSynchronisation: ";
const std::wstring kImportPrefix = L"Userfile import: ";

} // namespace

// An error thrown by one job skips the jobs behind it for this pass. If the engine update throws
// on the first pass, for example, the profile file, log export and user import wait for their
// interval, because the flag is already cleared when the next pass begins.
void JobLoop::RunPass(SchedulerState &state) {
    AddInSetStatus(ADDIN_STATUS_LINE_CODE, "Idle");
    try {
        RunJobs(state);
    } catch (const std::exception &error) {
        // The system's own error classes answer "Unknown exception" here; their message stays with them.
        state.Log(L"Exception thrown in AddinIdleLoop: " + NarrowToWide(error.what()));
    } catch (...) {
        state.Log(L"Exception thrown in AddinIdle-loop.");
    }
    state.firstPass = false;
}

void JobLoop::RunJobs(SchedulerState &state) {
    // This is a reference, not a copy, so the gates below the reload read the reloaded interval
    // within the same pass.
    const RVLConfiguration &configuration = state.configuration;
    if (AddInSecondsHaveElapsed(configuration.engineUpdateInterval) || state.firstPass)
        UpdateJobs::UpdateEngine(state);
    // The first-pass flag is left out here, so a module update waits for its interval even right
    // after start-up.
    if (AddInSecondsHaveElapsed(configuration.moduleUpdateInterval))
        UpdateJobs::UpdateModule(state);
    if (AddInSecondsHaveElapsed(configuration.jobInterval))
        ReloadConfiguration(state);
    if (AddInSecondsHaveElapsed(configuration.jobInterval) || state.firstPass)
        WriteProfileInformationFile(state);
    if (AddInSecondsHaveElapsed(configuration.jobInterval) || state.firstPass)
        ExportLogs(state);
    // Unlike the import below, synchronisation does not run merely because the pass is the first.
    if (AddInSecondsHaveElapsed(configuration.jobInterval) && state.mainServerFlag)
        SynchroniseUsers(state);
    // The inner parentheses are needed: && binds tighter than ||, so without them an elapsed
    // interval alone would start the import on a server that is not the main one.
    if ((AddInSecondsHaveElapsed(configuration.jobInterval) || state.firstPass) && state.mainServerFlag)
        ImportUsers(state);
}

void JobLoop::ReloadConfiguration(SchedulerState &state) {
    bool reloaded = false;
    state.configuration.Reload(reloaded); // its error has no handler here: it ends the pass
    if (reloaded) {
        state.Log(kConfigurationPrefix + state.configuration.ToString());
        // The log holds its own level, so a reloaded level has no effect on it until it is
        // assigned here.
        state.log->level = state.configuration.logLevel;
    }
}

void JobLoop::WriteProfileInformationFile(SchedulerState &state) {
    // The product folder, whether or not start-up could make it.
    const std::wstring path = quarto::path_join(ProductFolderPath(state.configuration.dataDirectory),
                                                state.configuration.profileInformationFileName);
    // Only this error class is handled; any other goes up to RunPass and ends the pass.
    try {
        ProfileInformationFile::Write(path);
    } catch (ProfileInformationFileError error) {
        state.Log(L"Could not create ProfileInformationFile: " + error.Message());
    }
}

void JobLoop::ExportLogs(SchedulerState &state) {
    const std::string folder = WideToNarrow(ProductFolderPath(state.configuration.dataDirectory)) + "/";
    // At the debug level the log files stay on disk.
    const bool removeFiles = state.configuration.logLevel != LogLevel::Debug;
    // A refused text item or a failed database connection is not caught here, so it also costs
    // this pass its synchronisation and import.
    try {
        LogExport::ExportAll(folder, removeFiles);
        // Reached only when no file failed, since the first failure leaves ExportAll by an
        // exception.
        state.Log(kLogExportPrefix + L"Done exporting logfiles.");
    } catch (LogExport::LogExportError error) {
        state.Log(kLogExportPrefix + L"Error: " + error.Message());
    }
}

void JobLoop::SynchroniseUsers(SchedulerState &state) {
    state.Log(kSynchronisationPrefix + L"Starting");
    // Made anew for each run, whereas the import object stays in the state between passes.
    UserProfileSynchronisation synchronisation;
    try {
        synchronisation.Run();
        state.Log(synchronisation.GetReport(kReportIndent));
    } catch (UserProfileSynchronisation::UserProfileSynchronisationError error) {
        const std::wstring text = kSynchronisationPrefix + L"Error" + error.Message();
        state.Log(text);
        state.Event(kJobUserSync, text);
    }
}

void JobLoop::ImportUsers(SchedulerState &state) {
    NAB::NabImport &userImport = *state.userImport;
    state.Log(kImportPrefix + L"This is the Main Server. Starting user-import.");
    try {
        // The first step runs before IsDone is asked, so every call does at least one step.
        if (!userImport.Run()) {
            state.Log(kImportPrefix + L"Import error.");
            // The read step's report is not logged and the next step clears its messages: each reason is logged
            // here, one line per document or address book that could not be read.
            for (const std::wstring &message : userImport.GetEntryMessages())
                state.Log(kImportPrefix + message);
        }
        while (!userImport.IsDone()) {
            // Asked between steps only: a step under way is finished before the task gives way to
            // a shutdown.
            if (AddInShouldTerminate()) {
                state.Log(kImportPrefix + L"Addin should terminate.");
                break;
            }
            // A failed step does not leave the loop; the steps go on until IsDone answers true or
            // termination is requested.
            if (!userImport.Run())
                state.Log(kImportPrefix + L"Import error.");
            state.Log(kImportPrefix + L"IMPORTING:\n" + userImport.GetReport(kImportReportIndent));
        }
        state.Log(kImportPrefix + L"Exiting user-import.");
    } catch (DominoApiTools::DominoApiError error) {
        // One text serves both the log and the event, with control characters escaped first.
        const std::wstring text = kImportPrefix + EscapeControlCharacters(error.Message());
        state.Log(text);
        state.Event(kJobNabImport, text);
    }
}
