// Extension - entries, start-up and detach of the SMTP extension library.
#include "smtp/Extension.h"

#include <exception>

#include "domino/em.h"

#include "quarto/console.h"
#include "quarto/text.h"

#include "common/DominoApiTools.h"
#include "common/EscapedException.h"
#include "common/FileTools.h"
#include "common/ProcessAndTextHelpers.h"
#include "common/ProductEnvironment.h"
#include "common/TextHelpers.h"

#include "smtp/ExtensionContext.h"
#include "smtp/ExtensionState.h"
#include "smtp/MessageHandler.h"

namespace {

// Hooks the acceptance of SMTP messages through the Domino Extension Manager and passes the calls
// on to the message handlers. DllMain stores the handler address; MainEntryPoint gives the
// executable name to StartInTask, which goes on to StartExtension only in the configured tasks.
// State lives in the Extension globals, which the handler reads behind a gate. Start-up therefore
// has a fixed order: configuration, logger, recursion ID, working objects, gate, registration.
// Detach deregisters, waits for running calls and then frees.
constexpr STATUS kContinue = ERR_EM_CONTINUE;

// The community credentials come from notes.ini; they are handed to the engine and never logged.
void SetCommunityCredentials(ScanningEngine &engine) {
    engine.productCode = 5;
    std::string account;
    if (ReadIniVariable("rvl_community_account", account)) {
        engine.accountId = quarto::text::parse_int32(account.c_str());
    }
    std::wstring password;
    ReadIniVariableWide("rvl_community_password", password);
    engine.SetPassword(password);
}

// Undoes the object creation of StartExtension after a failed registration, once the gate is
// closed. The logger is left alone because StartInTask still writes the failure line through it.
void FreeObjects() {
    if (ExtensionEngine) {
        ExtensionEngine->Shutdown();
        ExtensionEngine.reset();
    }
    ExtensionCustomerProfile.reset();
    ExtensionServerProfile.reset();
    ExtensionSenderFilter.reset();
}

} // namespace

extern "C" int DllMain(void * /*module*/, DWORD reason, void * /*reserved*/) {
    try {
        // Reason 1 is the process attach and 0 the detach. Attach only stores the address that
        // StartExtension later gives to EMRegister; the thread notifications, 2 and 3, do nothing.
        if (reason == 1) {
            ExtensionHandler = &EMHandlerProc;
        } else if (reason == 0) {
            ExtensionStarted = 0;
            StopExtension();
        }
    } catch (...) {
        ReportEscapedException(L"DllMain", std::current_exception(), ExtensionLogger.get());
    }
    return 1;
}

// An exception ends here as NOERROR, so the caller sees an error status only from
// EMCreateRecursionID or EMRegister, passed up through StartInTask.
extern "C" STATUS MainEntryPoint(void) {
    try {
        return StartInTask(ExecutableFileName());
    } catch (...) {
        ReportEscapedException(L"MainEntryPoint", std::current_exception(), ExtensionLogger.get());
    }
    return NOERROR;
}

// Only the before notification can decide the outcome: its handler's status goes back to Domino.
// An after notification, another event or an exception is answered with ERR_EM_CONTINUE, which
// lets normal processing go on.
extern "C" STATUS EMHandlerProc(EMRECORD *record) {
    // Held until the function returns, so CloseAndWait in StopExtension cannot get past a call
    // that still uses the objects.
    GatePass pass(ExtensionGate);
    if (!pass.Entered())
        return kContinue; // not started yet, or being unloaded
    // The gate is open only while every object exists.
    ExtensionContext context{ExtensionConfiguration, *ExtensionLogger,          *ExtensionEngine,
                             *ExtensionSenderFilter, *ExtensionCustomerProfile, ExtensionProductFolder};
    Logger &logger = context.logger;
    try {
        if (logger.level >= LogLevel::Debug)
            logger.LogDebug(L"Entering EMHandler.");
        if (record == nullptr || record->EId != EM_SMTPMESSAGEACCEPT)
            return kContinue;
        if (record->NotificationType == EM_BEFORE)
            return OnSmtpMessageAccept(context, record);
        if (record->NotificationType == EM_AFTER)
            OnSmtpMessageAcceptAfter(record);
    } catch (...) {
        // Logging can throw as well; the inner catch keeps that exception from crossing the C
        // interface into Domino.
        try {
            if (logger.level >= LogLevel::Normal)
                logger.LogNormal(L"Unknown Exception caught in EMHandler.");
        } catch (...) {
        }
    }
    return kContinue;
}

STATUS StartInTask(const std::wstring &executableName) {
    // Set first because LoadConfiguration puts this name into its console message.
    TaskExecutableName = executableName;
    if (!ExtensionConfiguration.Get()->reloadSwitch && !LoadConfiguration()) {
        Console::WriteLine(std::wstring(L"Ravelin rvsmtp will not start up."));
        return NOERROR;
    }
    if (ExtensionStarted != 0)
        return NOERROR;
    // Set before the task check, so a second call in the same process returns above even if this
    // one stops early; detach clears it.
    ExtensionStarted = 1;
    const std::shared_ptr<const RVLConfiguration> configuration = ExtensionConfiguration.Get();
    ExtensionProductFolder = ProductFolderOrDataDirectory(configuration->dataDirectory);
    const std::wstring programDirectory = GetProgramDirectory();
    // Processes outside the configured tasks stop here, before a log file is opened or anything is
    // registered.
    if (!IsServerTask(executableName))
        return NOERROR;
    for (const std::wstring &file : {configuration->engineLibraryFileName, configuration->engineCoreFileName}) {
        // A missing engine file only gives a console warning. Folder and name are joined as they
        // stand, so the separator has to be part of one of them.
        if (!FileExists(programDirectory + file)) {
            Console::WriteLine(L"(" + executableName + L") Ravelin possible issue. Could not find scanningEngine: " +
                               programDirectory + file);
        }
    }
    ExtensionLogger =
        std::make_unique<Logger>(ExtensionProductFolder, configuration->logFilePrefix + L"-rvsmtp-",
                                 configuration->logSuffix, configuration->logLabelPrefix + L"(" + executableName + L")",
                                 configuration->dateFormat, configuration->logLevel, false);
    Logger &logger = *ExtensionLogger;
    if (!logger.Open()) {
        Console::WriteLine(L"Ravelin rvsmtp will not start up. The logfile(" + logger.GetFilePath() +
                           L") could not be opened.");
        return NOERROR;
    }
    if (logger.level >= LogLevel::Minimal)
        logger.LogMinimal(L"Configuration: " + configuration->ToString());
    if (logger.level >= LogLevel::Low)
        logger.LogLow(L"Calling EMCreateRecursionID");
    // Has to precede StartExtension, which passes this ID to EMRegister; the Extension Manager
    // uses it to keep the handler from being called again by its own work.
    const STATUS recursion = EMCreateRecursionID(&ExtensionRecursionId);
    if (recursion != NOERROR) {
        if (logger.level >= LogLevel::Minimal)
            logger.LogMinimal(L"EMCreateRecursionID Failed");
        return recursion;
    }
    if (logger.level >= LogLevel::Low)
        logger.LogLow(L"EMCreateRecursionID Returned Success.");
    if (logger.level >= LogLevel::Minimal)
        logger.LogMinimal(L"Trying to register " + executableName);
    const STATUS status = StartExtension();
    if (status != NOERROR && logger.level >= LogLevel::Minimal)
        logger.LogMinimal(L"Extension manager registration failed.");
    return status;
}

// Only a ConfigurationError turns into false; other exceptions travel up to MainEntryPoint. The
// message goes to the console because StartInTask creates the logger later, from the loaded
// values.
bool LoadConfiguration() {
    try {
        ExtensionConfiguration.Init();
        bool reloaded = false;
        ExtensionConfiguration.Reload(reloaded);
        return true;
    } catch (RVLConfiguration::ConfigurationError error) {
        Console::WriteLine(L"Ravelin Extension Manager rvsmtp error(" + TaskExecutableName + L"): " + error.Message());
        return false;
    }
}

// Both names are lowered in copies, so the configuration stays unchanged and NSMTP.EXE matches
// nsmtp.exe. The whole name has to agree: nsmtp does not match nsmtp.exe, and an empty list
// matches nothing.
bool IsServerTask(std::wstring executableName) {
    LowerCase(executableName);
    for (std::wstring name : ExtensionConfiguration.Get()->smtpTaskNames) {
        LowerCase(name);
        if (name == executableName)
            return true;
    }
    return false;
}

// Needs an open logger and a recursion ID. Engine and profile errors caught here are logged and do
// not stop the start; the returned status is that of EMRegister alone.
STATUS StartExtension() {
    Logger &logger = *ExtensionLogger;
    const std::shared_ptr<const RVLConfiguration> configuration = ExtensionConfiguration.Get();
    // Every object the handler uses exists before the handler can be called.
    ExtensionEngine = std::make_unique<ScanningEngine>(3000, 3600);
    try {
        ExtensionEngine->Initialize(configuration->engineCoreFileName);
        if (logger.level >= LogLevel::Minimal)
            logger.LogMinimal(L"Starting Scanning Engine from " + ExecutableFileName());
    } catch (ScanningEngine::EngineError error) {
        if (logger.level >= LogLevel::Minimal)
            logger.LogMinimal(error.Message());
    }
    SetCommunityCredentials(*ExtensionEngine);
    try {
        ExtensionEngine->SetCommunityServerGroup(configuration->communityServerGroup);
    } catch (ScanningEngine::EngineError error) {
        if (logger.level >= LogLevel::Minimal)
            logger.LogMinimal(error.Message());
    }
    ExtensionCustomerProfile = std::make_unique<CustomerProfile>();
    try {
        ExtensionCustomerProfile->Load();
        if (logger.level >= LogLevel::Debug)
            logger.LogDebug(ExtensionCustomerProfile->ToString(6));
    } catch (CustomerProfile::CustomerProfileError error) {
        if (logger.level >= LogLevel::Normal)
            logger.LogNormal(L"Could not load Customer profile: " + error.Message());
    }
    ExtensionServerProfile = std::make_unique<ServerProfileDocument>();
    try {
        ExtensionServerProfile->Load();
        if (logger.level >= LogLevel::Debug)
            logger.LogDebug(ExtensionServerProfile->ToString(6));
    } catch (ServerProfileDocument::ServerProfileDocumentError error) {
        if (logger.level >= LogLevel::Normal)
            logger.LogNormal(L"Could not load Server Profile: " + error.Message());
    }
    try {
        ExtensionSenderFilter = std::make_unique<SenderFilterCache>(configuration->SenderFilterReloadInterval);
        bool reloaded = false;
        ExtensionSenderFilter->Reload(reloaded);
        if (ExtensionSenderFilter->HasLoadErrors()) {
            std::wstring errors;
            ExtensionSenderFilter->LoadErrorsText(errors);
            if (logger.level >= LogLevel::Normal)
                logger.LogNormal(L"SenderFilter load errors: " + errors);
        }
        if (logger.level >= LogLevel::Debug) {
            std::wstring dump;
            ExtensionSenderFilter->ToString(dump, 5);
            logger.LogDebug(dump);
        }
    } catch (SenderFilterCache::SenderFilterCacheError error) {
        if (logger.level >= LogLevel::Normal)
            logger.LogNormal(L"Could not initialize sender-filter-cache: " + error.Message());
    }
    // Opened before EMRegister because a call may arrive as soon as that succeeds; a closed gate
    // would answer it with ERR_EM_CONTINUE and the message would pass unhandled.
    ExtensionGate.Open();
    if (logger.level >= LogLevel::Low)
        logger.LogLow(L"Calling EMRegister with EM_SMTPMESSAGEACCEPT (EM_REG_BEFORE).");
    const STATUS status =
        EMRegister(EM_SMTPMESSAGEACCEPT, EM_REG_BEFORE, ExtensionHandler, ExtensionRecursionId, &ExtensionRegistration);
    if (status != NOERROR) {
        if (logger.level >= LogLevel::Minimal)
            logger.LogMinimal(L"EMRegister Failed for EM_SMTPMESSAGEACCEPT (EM_REG_BEFORE).");
        ExtensionGate.CloseAndWait();
        FreeObjects();
        return status;
    }
    return NOERROR;
}

STATUS StopExtension() {
    if (ExtensionRegistration == 0)
        return NOERROR;
    Logger *logger = ExtensionLogger.get();
    if (logger != nullptr && logger->level >= LogLevel::Low) {
        logger->LogLow(L"Calling EMDeregister with EM_SMTPMESSAGEACCEPT - Before.");
    }
    // Deregistering first stops new calls, so the wait below has to cover only those already
    // running. A failure is logged and returned at the end, but the objects are freed all the
    // same.
    const STATUS status = EMDeregister(ExtensionRegistration);
    if (status != NOERROR && logger != nullptr && logger->level >= LogLevel::Minimal) {
        logger->LogMinimal(L"EMDregister Failed for EM_SMTPMESSAGEACCEPT - Before.");
    }
    // No call may still be using what is freed below.
    ExtensionGate.CloseAndWait();
    if (ExtensionEngine) {
        ExtensionEngine->Shutdown();
        ExtensionEngine.reset();
    }
    // The raw logger pointer taken above is dead after this reset, so no log line may follow.
    if (ExtensionLogger) {
        ExtensionLogger->Close();
        ExtensionLogger.reset();
    }
    ExtensionCustomerProfile.reset();
    ExtensionServerProfile.reset();
    ExtensionSenderFilter.reset();
    return status;
}
