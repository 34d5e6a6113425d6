// UpdateJobs - the engine-update and module-update jobs (see UpdateJobs.h).
#include "scheduler/UpdateJobs.h"

#include <cstdint>
#include <exception>
#include <string>

#include "domino/addin.h"
#include "win/error.h"
#include "win/process.h"

#include "quarto/environment.h"

#include "common/CustomerProfile.h"
#include "common/InstalledUpdateNote.h"
#include "common/JobTable.h"
#include "common/NsfDbConnection.h"
#include "common/NumberToWString.h"
#include "common/TextEncoding.h"
#include "common/TextHelpers.h"
#include "common/UpdateSettings.h"

#include "scheduler/ModuleUpdateClient.h"
#include "scheduler/SoftwareUpdateTools.h"

namespace {

const std::wstring kEnginePrefix = L"Scanning Engine Update: ";
const std::wstring kModulePrefix = L"Domino Module Update: ";
const std::wstring kStagingFile = L"rvcore.update.dll";
const std::wstring kEngineItem = L"Scanning Engine";
const std::string kUnknownModuleVersion = "0.0.0.0";

// How each answer of the engine's update is reported: a line for the log (with the prefix) and, for the answers an
// administrator must act on, the same line on the server console.
struct EngineAnswer {
    std::uint32_t answer;
    const wchar_t *text;
    bool console;
};
const EngineAnswer kEngineAnswers[] = {
    {RVKIT_E_NOT_INITIALIZED, L"RV Scheduler: The Scanning engine was not succesfully intialized.", false},
    {RVKIT_E_UPDATE_NOT_NEWER, L"RV Scheduler: An updated engine was not available.", false},
    {RVKIT_E_UPDATE_UNREACHABLE, L"RV Scheduler: The server was unreachable.", false},
    {RVKIT_E_UPDATE_NOT_WRITTEN, L"RV Scheduler: The updater has no permission to overwrite the existing engine.",
     true},
    {RVKIT_E_UPDATE_UNSIGNED,
     L"RV Scheduler: The updated Scanning Engine does not contain a valid Authenticode digital signature.", false},
    {RVKIT_E_UPDATE_INCOMPATIBLE,
     L"RV Scheduler: The updated Scanning Engine is not compatible with the current version.", true},
};

std::wstring InstalledVersion(const std::wstring &version, const std::wstring &build) {
    return version + L" (" + build + L")";
}

// Writes the engine version into the server profile; a refused write is logged and the job goes on.
void RecordEngineVersion(SchedulerState &state, const std::wstring &installed) {
    state.serverProfile->SetScanningEngineVersion(installed);
    try {
        state.serverProfile->Update();
    } catch (ServerProfileDocument::ServerProfileDocumentError error) {
        state.Log(L"Could not update server profile document: " + error.Message());
    }
}

void ReportEngineAnswer(SchedulerState &state, std::uint32_t answer) {
    for (const EngineAnswer &known : kEngineAnswers) {
        if (known.answer != answer)
            continue;
        if (known.console)
            AddInLogMessageText(WideToNarrow(known.text).c_str(), NOERROR);
        state.Log(kEnginePrefix + known.text);
        return;
    }
}

// A text that holds what the update service or the configuration sent, made safe for a log line.
std::wstring Outside(const std::string &text) {
    return EscapeControlCharacters(NarrowToWide(text));
}

// A module-update failure: its line, and the same text as a software-update event.
void ReportModuleFailure(SchedulerState &state, const std::wstring &text) {
    state.Log(kModulePrefix + text);
    state.Event(kJobSoftwareUpdate, kModulePrefix + text);
}

// Starts the verified installer with "silent" in a process group of its own and leaves it to run.
void StartInstaller(SchedulerState &state, const std::string &path) {
    std::string commandLine = "\"" + path + "\" silent";
    win::STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    win::PROCESS_INFORMATION process{};
    if (win::CreateProcessA(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, win::CREATE_NEW_PROCESS_GROUP,
                            nullptr, nullptr, &startup, &process)) {
        state.Log(kModulePrefix + L"Upgrade process spawned.");
        win::CloseHandle(process.hProcess);
        win::CloseHandle(process.hThread);
        return;
    }
    // Read once: the log write in between could change the thread's last error.
    ReportModuleFailure(state, L"Failed to spawn upgrade process: " +
                                   NumberToWString(static_cast<std::int32_t>(win::GetLastError())));
}

// The query, the download, the signature check and the start, with the sockets layer started around them.
void FetchAndStartInstaller(SchedulerState &state, const std::string &currentVersion) {
    quarto::internet::environment sockets; // released on every way out of this block
    std::string newVersion, location, digest, refusal;
    if (!QueryModuleUpdate(currentVersion, newVersion, location, digest, refusal)) {
        state.Log(kModulePrefix + (refusal.empty() ? L"A new update was not available." : Outside(refusal)));
        return;
    }
    state.Log(kModulePrefix + L"Upgrading to version " + NarrowToWide(newVersion));
    state.Log(kModulePrefix + L"Downloading " + Outside(location));
    std::string path;
    if (!DownloadModuleInstaller(location, digest, path, refusal)) {
        state.Log(kModulePrefix + Outside(refusal));
        return;
    }
    state.Log(kModulePrefix + L"Verifying: " + NarrowToWide(path));
    if (!VerifyInstallerSignature(path)) {
        ReportModuleFailure(state, L"Authenticity of upgrade file could not be verified.");
        return;
    }
    state.Log(kModulePrefix + L"This is an authentic upgrade signed by Ravelin ApS.");
    StartInstaller(state, path);
}

} // namespace

void UpdateJobs::UpdateEngine(SchedulerState &state) {
    std::wstring reason;
    // The first pass records the engine version whatever the schedule says.
    if (!SoftwareUpdateTools::ShouldUpdateEngine(state.configuration, reason) && !state.firstPass) {
        state.Log(kEnginePrefix + L"According to configuration, the scanning engine should not be updated: " + reason);
        return;
    }
    try {
        state.Log(L"RV Scheduler: Checking for Scanning engine updates.");
        state.serverProfile->Load();
        std::wstring version, build;
        state.engine->GetVersion(version, build);
        RecordEngineVersion(state, InstalledVersion(version, build));

        const std::uint32_t answer = state.engine->Update(kStagingFile);
        if (answer != RVKIT_OK) {
            ReportEngineAnswer(state, answer);
            return;
        }
        state.Log(L"RV Scheduler: Scanning engine update installed.");
        state.engine->GetVersion(version, build);
        const std::wstring installed = InstalledVersion(version, build);
        RecordEngineVersion(state, installed);
        try {
            InstalledUpdateNote(kEngineItem, installed, state.serverProfile->ServerName()).Write();
        } catch (InstalledUpdateNote::InstalledUpdateNoteError error) {
            state.Log(L"Could not create softwareupdatenote: " + error.Message());
        } catch (NsfDbConnection::DbConnectionError error) {
            state.Log(L"Could not create softwareupdatenote: " + error.Message());
        }
        state.Log(kEnginePrefix + L"New version: " + version + L", build: " + build);
    } catch (const std::exception &) {
        // A server profile that cannot be read ends the job without a line; the next run tries again.
    }
}

void UpdateJobs::UpdateModule(SchedulerState &state) {
    std::wstring reason;
    if (!SoftwareUpdateTools::ShouldUpdateModule(state.configuration, reason)) {
        state.Log(kModulePrefix + L"According to the configuration, the Domino Module should not be updated: " +
                  reason);
        return;
    }
    try {
        if (UpdateSettings::Host().empty()) {
            state.Log(kModulePrefix + L"No update host is configured.");
            return;
        }
        // Once a run: a setting the exchanges cannot use is named before they run on its default.
        for (const std::string &fallback : UpdateSettings::ExchangeFallbacks())
            state.Log(kModulePrefix + Outside(fallback));
        std::string currentVersion = kUnknownModuleVersion;
        if (state.serverProfile->HasProductVersion())
            currentVersion = WideToNarrow(state.serverProfile->GetProductVersion());
        try {
            FetchAndStartInstaller(state, currentVersion);
        } catch (const std::exception &error) {
            // The system's own error classes answer "Unknown exception" here, as the support library's do not.
            ReportModuleFailure(state, L"Software upgrade failed: " + Outside(error.what()));
        }
    } catch (CustomerProfile::CustomerProfileError error) {
        ReportModuleFailure(state, L"Could not update RVL-software: " + error.Message());
    } catch (SoftwareUpdateTools::SoftwareUpdateToolsError error) {
        ReportModuleFailure(state, L"Could not update RVL-software: " + error.Message());
    }
}
