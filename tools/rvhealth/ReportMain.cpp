// ReportMain - start-up checks, the report's two logs and its sections in their fixed order.
//
// Before the API is started every line goes to the console and every failure ends the run with 0. Afterwards each
// section runs inside its own guard, so a section that fails in an unforeseen way is reported and the next one runs;
// the API is shut down before the report log is closed.
#include "tools/rvhealth/ReportMain.h"

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "domino/api.h"
#include "win/file.h"
#include "win/module.h"

#include "quarto/console.h"

#include "common/DominoApiTools.h"
#include "common/EscapedException.h"
#include "common/FileTools.h"
#include "common/LogLevel.h"
#include "common/Logger.h"
#include "common/ProductEnvironment.h"
#include "common/RVLConfiguration.h"
#include "common/SenderFilterCache.h"
#include "common/TextEncoding.h"

#include "tools/rvhealth/EnvironmentSections.h"
#include "tools/rvhealth/FileCheck.h"
#include "tools/rvhealth/GetRvlEvents.h"
#include "tools/rvhealth/ImportTests.h"
#include "tools/rvhealth/InstalledUpdates.h"
#include "tools/rvhealth/ReportOutput.h"
#include "tools/rvhealth/TestEvents.h"

namespace {

constexpr char kApiLibrary[] = "nnotes.dll";
constexpr std::int32_t kSenderFilterReloadInterval = 60;
constexpr unsigned int kSectionIndent = 5;
constexpr int kIncompleteRun = 0;
constexpr int kCompleteRun = 1;

// The notes.ini variables the report lists. The community credentials are never among them.
const std::vector<std::string> kListedVariables = {
    "ServerTasks",         "EXTMGR_ADDINS", "NSF_HOOKS", "NotesProgram",      "Directory",
    "FaultRecovery_Build", "ServerName",    "Names",     "rvl_use_names_nsf",
};

// Variable -> the token through which the server loads one of the system's programs.
const std::map<std::string, std::string> kExpectedTokens = {
    {"EXTMGR_ADDINS", "rvsmtp.dll"},
    {"NSF_HOOKS", "rvrouter"},
    {"ServerTasks", "nrvjobs"},
};

void PrintUsage(const char *program) {
    Console::WriteLine("Syntax: " + std::string(program != nullptr ? program : "") + " <path to domino> [stdout]");
    Console::WriteLine("The tool will create a diagnostic-file named RVL-DIAGNOSTIC<date>.log placed in the "
                       "ravelin-folder in the data-directory.");
    Console::WriteLine("If the optional parameter \"stdout\" is given after the <path to domino>, output will also be "
                       "written to stdout.");
}

// The report after the API has started: the logs live as long as this object.
class DiagnosticsReport {
public:
    explicit DiagnosticsReport(bool echo) : echo_(echo) {}

    void Write() {
        OpenReportLog();
        const ReportOutput output(*reportLog_, echo_);
        RunSection(output, L"SYSTEM ENVIRONMENT", [&] { SystemEnvironment(output); });
        RunSection(output, L"DOMINO ENVIRONMENT VARIABLES", [&] { DominoEnvironment(output); });
        RunSection(output, L"FILE CHECK", [&] { FileCheck(output); });
        RunSection(output, L"profiles", [&] { Profiles(output); });
        RunSection(output, L"configuration", [&] { Configuration(output); });
        RunSection(output, L"write test", [&] { WriteTest(output); });
        RunSection(output, L"sender filter", [&] { SenderFilter(output); });
        RunSection(output, L"user import", [&] { TestNabImport(*reportLog_, echo_); });
        RunSection(output, L"installed updates", [&] { InstalledUpdates::Report(*reportLog_, echo_); });
        RunSection(output, L"path parsing", [] { TestPathParsing(); });
        RunSection(output, L"test events", [&] { CreateTestEvents(*reportLog_, echo_); });
        RunSection(output, L"event list", [&] { TestGetRvlEvents(*reportLog_, echo_); });
    }

    void CloseReportLog() {
        if (reportLog_ != nullptr) {
            reportLog_->Close();
        }
    }

private:
    void OpenReportLog() {
        // Without the product folder the report goes into the data directory, never into the root folder.
        reportDirectory_ = ProductFolderOrDataDirectory(GetDataDirectoryW());
        // The report never starts over: with thousands of users its import lines would otherwise push out the
        // environment, file-check and configuration sections that it exists for.
        reportLog_ = std::make_unique<Logger>(reportDirectory_, L"Ravelin-DIAGNOSTIC-", L".log", L"RVL-DIAGNOSTIC",
                                              L"%d-%m-%Y %H:%M:%S", LogLevel::Normal, false, Logger::Wrap::Never);
        reportLog_->Open();
        Console::WriteLine(L"Output from diagnostic is written to: " + reportLog_->GetFilePath());
    }

    static void SystemEnvironment(const ReportOutput &output) {
        std::string text;
        PrintSystemEnvironment(kListedVariables, text);
        output.Write(NarrowToWide(text));
    }

    static void DominoEnvironment(const ReportOutput &output) {
        std::string text;
        CheckDominoEnvironment(kExpectedTokens, text);
        output.Write(NarrowToWide(text));
    }

    static void FileCheck(const ReportOutput &output) {
        std::wstring text;
        CheckFiles(DiagnosticFiles(GetProgramDirectory(), GetDataDirectoryW()), text, kSectionIndent);
        CheckProfileNoteLock(text, kSectionIndent);
        output.Write(text);
    }

    static void Profiles(const ReportOutput &output) {
        // Each channel reads the profiles anew; the report log gets both before the console gets either.
        const ReportOutput reportOnly(output.Log(), false);
        reportOnly.Write(ReportCustomerProfile());
        reportOnly.Write(ReportServerProfile());
        if (output.Echo()) {
            ReportOutput::WriteConsole(ReportCustomerProfile());
            ReportOutput::WriteConsole(ReportServerProfile());
        }
    }

    void Configuration(const ReportOutput &output) {
        try {
            configuration_.Init();
            bool reloaded = false;
            configuration_.Reload(reloaded);
            output.Write([this] { return configuration_.ToString(); });
        } catch (RVLConfiguration::ConfigurationError error) {
            output.Write(L"Could not load configuration: " + error.Message());
        }
    }

    void WriteTest(const ReportOutput &output) {
        const std::wstring testDirectory = CreateProductFolder(configuration_.dataDirectory, kProductFolderName)
                                               ? ProductFolderPath(configuration_.dataDirectory)
                                               : reportDirectory_;
        testLog_ = std::make_unique<Logger>(testDirectory, configuration_.logFilePrefix + L"-TESTLOGFILE-",
                                            configuration_.logSuffix, configuration_.logLabelPrefix + L"[test]",
                                            configuration_.dateFormat, LogLevel::Normal, false);
        if (!testLog_->Open()) {
            output.Write(L"ACCESS TO RAVELINDIRECTORY: " + testLog_->GetFilePath() + L": Failed!");
            return;
        }
        testLog_->LogNormal(L"This is a sample output from the diagnistic tool.");
        testLog_->Close();
        output.Write(L"ACCESS TO RAVELINDIRECTORY: " + testLog_->GetFilePath() + L": Succes!");
    }

    static void SenderFilter(const ReportOutput &output) {
        try {
            SenderFilterCache cache(kSenderFilterReloadInterval);
            bool reloaded = false;
            cache.Reload(reloaded);
            std::wstring text;
            cache.ToString(text, kSectionIndent);
            output.Write(text);
        } catch (SenderFilterCache::SenderFilterCacheError error) {
            output.Write(L"Could not load senderfiltercache: " + error.Message());
        }
    }

    const bool echo_;
    std::wstring reportDirectory_;
    std::unique_ptr<Logger> reportLog_;
    RVLConfiguration configuration_;
    std::unique_ptr<Logger> testLog_;
};

int RunReport(int argc, char **argv, bool &started) {
    Console::WriteLine("Ravelin Domino Module Diagnostics version 0.0.1.6b");
    if (argc < 2) {
        PrintUsage(argc > 0 ? argv[0] : nullptr);
        return kIncompleteRun;
    }
    win::SetCurrentDirectoryA(argv[1]); // a directory that cannot be entered shows in the library check
    if (!FileExists(NarrowToWide(std::string(kApiLibrary)))) {
        Console::WriteLine("Unable to find nnotes.dll.");
        return kIncompleteRun;
    }
    if (win::LoadLibraryA(kApiLibrary) == nullptr) {
        Console::WriteLine("Unable to load nnotes.dll.");
        return kIncompleteRun;
    }
    const bool echo = argc >= 3 && std::string(argv[2]) == "stdout";
    const STATUS status = NotesInitExtended(argc, argv);
    if (status != NOERROR) {
        Console::WriteLine("Could not initialize notes: " + DominoApiTools::GetStatusTextNarrow(status) + ".");
        return kIncompleteRun;
    }
    started = true;
    DiagnosticsReport report(echo);
    report.Write();
    started = false;
    NotesTerm();
    report.CloseReportLog();
    return kCompleteRun;
}

} // namespace

int ReportMain(int argc, char **argv) {
    bool started = false;
    try {
        return RunReport(argc, argv, started);
    } catch (...) {
        try {
            Console::WriteLine(EscapedExceptionText(std::current_exception()));
        } catch (...) {
            // nothing more can be reported
        }
    }
    if (started) {
        NotesTerm();
    }
    return kIncompleteRun;
}
