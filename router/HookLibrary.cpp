// HookLibrary - start-up, note update and termination of the mail-file hook.
#include "router/HookLibrary.h"

#include <atomic>
#include <exception>

#include "quarto/console.h"

#include "common/EscapedException.h"
#include "common/HandlerGate.h"
#include "common/Logger.h"
#include "common/ProcessAndTextHelpers.h"
#include "common/ProductEnvironment.h"
#include "common/ProfileNoteLock.h"
#include "common/SharedConfiguration.h"
#include "common/TextHelpers.h"

#include "router/HookContext.h"
#include "router/NoteUpdateRoad.h"
#include "router/RavelinStatistic.h"
#include "router/UserCache.h"

// The cache is built before the configuration, so the configuration is destroyed first at unload.
UserCache HookUserCache(3600);
SharedConfiguration HookConfiguration;
// Null until StartHook has recognised the router program. RavelinTerm closes the log but keeps the
// object.
std::unique_ptr<Logger> HookLogger;
std::mutex UserLookupMutex;
ProfileNoteLockReport HookProfileLockReport;
// Created by StartHook and freed by RavelinTerm; note updates test it for null before they record
// anything.
std::unique_ptr<RavelinStatistic> HookStatistic;

namespace {

// Set once everything the note update uses exists; the note update does nothing before.
std::atomic<bool> Hooked{false};
// Every note update passes it; termination closes it and waits for the updates in flight before it frees.
HandlerGate HookGate;

// StartHook runs this before its first check, so each early return leaves these four entries
// empty. A null vector is accepted.
void ClearVector(DBHOOKVEC *vector) {
    if (vector == nullptr)
        return;
    vector->Term = nullptr;
    vector->NoteOpen = nullptr;
    vector->NoteUpdate = nullptr;
    vector->DbAction = nullptr;
}

} // namespace

// Compares the whole name, so a folder in front of the program name would prevent a match. The
// configuration must be loaded before the call.
bool IsHookedProcess(std::wstring fileName) {
    std::wstring routerName = HookConfiguration.Get()->routerProgramName;
    LowerCase(fileName);
    LowerCase(routerName);
    return fileName == routerName;
}

// Answers NOERROR on each return; whether the hook is active shows only in the filled vector and
// the open gate. An exception not caught here goes to MainEntryPoint, which clears the vector
// again.
STATUS StartHook(DBHOOKVEC *vector, const std::wstring &executableFileName) {
    // Updates are turned away and those in flight have finished before the logger and statistics
    // objects are replaced, which matters when start-up runs a second time.
    Hooked = false;
    HookGate.CloseAndWait();
    ClearVector(vector);
    try {
        HookConfiguration.Init();
        bool reloaded = false;
        HookConfiguration.Reload(reloaded);
    } catch (RVLConfiguration::ConfigurationError error) {
        // No log has been opened by this start-up yet, so the console is the place to report to.
        Console::WriteLine(L"Ravelin rvrouter error: " + error.Message());
        Console::WriteLine(std::wstring(L"Ravelin rvrouter will not start."));
        return NOERROR;
    } catch (const std::exception &) {
        // The reload switch, still off, decides below.
    }
    // The shared pointer keeps this one configuration alive for all the settings read below.
    const std::shared_ptr<const RVLConfiguration> configuration = HookConfiguration.Get();
    // Stands before the log is created, so a program other than the router opens no log here.
    if (!configuration->reloadSwitch || !IsHookedProcess(executableFileName))
        return NOERROR;
    const std::wstring logFolder = ProductFolderOrDataDirectory(configuration->dataDirectory);
    HookLogger = std::make_unique<Logger>(logFolder, configuration->logFilePrefix + L"-rvrouter-",
                                          configuration->logSuffix, configuration->logLabelPrefix + L"[rvrouter]",
                                          configuration->dateFormat, configuration->logLevel, false);
    if (!HookLogger->Open()) {
        Console::WriteLine(L"Ravelin rvrouter will not start. The logfile(" + HookLogger->GetFilePath() +
                           L") could not be opened.");
        return NOERROR;
    }
    Logger &logger = *HookLogger;
    if (logger.level >= LogLevel::Minimal) {
        logger.LogMinimal(L"NSF-hooking " + executableFileName);
        logger.LogMinimal(L"Configuration: " + configuration->ToString());
    }
    HookUserCache.SetRefreshInterval(configuration->userCacheInterval);
    if (logger.level >= LogLevel::Debug)
        logger.LogDebug(L"User cache: " + HookUserCache.Describe());
    HookStatistic = std::make_unique<RavelinStatistic>(true, configuration->serverName);
    HookStatistic->Enable();
    // The vector is filled last: the server calls nothing before every object the entries use exists.
    Hooked = true;
    // Opened after Hooked is set, as an update that passes the gate still does nothing while
    // Hooked is false.
    HookGate.Open();
    if (vector != nullptr) {
        vector->Term = &RavelinTerm;
        vector->NoteUpdate = &RavelinNoteUpdate;
    }
    return NOERROR;
}

// Accepts the load and does nothing else; the start-up work waits for MainEntryPoint.
extern "C" __attribute__((visibility("default"))) int DllMain(void *, DWORD, void *) {
    return 1;
}

extern "C" __attribute__((visibility("default"))) STATUS MainEntryPoint(DBHOOKVEC *vector) {
    try {
        return StartHook(vector, ExecutableFileName());
    } catch (...) {
        Hooked = false;
        ClearVector(vector);
        // The logger pointer is still null if the exception came before the log was created.
        ReportEscapedException(L"MainEntryPoint", std::current_exception(), HookLogger.get());
    }
    return NOERROR;
}

extern "C" __attribute__((visibility("default"))) STATUS RavelinNoteUpdate(DBHOOKVEC *, const char *, void *,
                                                                           DBHANDLE database, NOTEID noteId,
                                                                           NOTEHANDLE note, WORD *updateFlags) {
    // Taken before any shared object is touched and held until the function returns. RavelinTerm
    // waits for it, so the logger and the statistics object outlive this call.
    GatePass pass(HookGate);
    if (!pass.Entered() || !Hooked || !HookLogger)
        return NOERROR;
    try {
        // Built anew for each update and made of references; the last member starts empty and
        // stays so without a statistics object.
        HookContext context{HookConfiguration, *HookLogger, HookUserCache, UserLookupMutex, HookProfileLockReport, {}};
        if (HookStatistic) {
            RavelinStatistic *statistic = HookStatistic.get();
            // The captured raw pointer owns nothing; it stays valid because the pass is held while
            // the road runs.
            context.recordStatistic = [statistic](std::int32_t kind) { statistic->Add(kind); };
        }
        return NoteUpdateRoad(context, database, noteId, note, updateFlags);
    } catch (...) {
        // An escaped exception ends in NOERROR and not in the refusal status, so a failure inside
        // the hook does not itself refuse the note.
        ReportEscapedException(L"RavelinNoteUpdate", std::current_exception(), HookLogger.get());
    }
    return NOERROR;
}

extern "C" __attribute__((visibility("default"))) STATUS RavelinTerm(DBHOOKVEC *) {
    try {
        // Cleared before the wait, so an update that has entered the gate but not yet tested the
        // flag leaves early.
        Hooked = false;
        // A note update still running on another thread uses the log and the statistics until it returns.
        HookGate.CloseAndWait();
        if (HookLogger)
            HookLogger->Close();
        // Freed only after the wait, since running updates hold a raw pointer to it.
        HookStatistic.reset();
    } catch (...) {
    }
    return NOERROR;
}
