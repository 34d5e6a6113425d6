// CreateDatabaseMain - the sequence of rvmkconf, from the argument check to the final line.
//
// Steps run in a fixed order; a failure either ends the run at once (Domino runtime shut down, exit code 0) or is
// printed, sets the run result to 0 and lets the sequence go on. A database created by this run that meets a
// failure before it is complete is removed, so that the next run creates it whole; a mark beside it, made before the
// creation and removed once the database is complete or gone, tells the next run of one that could not be removed, and
// that run removes it first. Whatever else escapes a step is printed and ends the run with the runtime shut down and
// exit code 0.
#include "tools/rvmkconf/CreateDatabaseMain.h"

#include <cstdint>
#include <string>
#include <vector>

#include "domino/api.h"
#include "win/file.h"
#include "win/module.h"

#include "quarto/console.h"
#include "quarto/path_join.h"

#include "common/ConfigurationDatabase.h"
#include "common/DominoApiTools.h"
#include "common/ErrorBase.h"
#include "common/FileTools.h"
#include "common/FileWrite.h"
#include "common/MainServer.h"
#include "common/NsfDbConnection.h"
#include "common/ProductEnvironment.h"
#include "common/TextEncoding.h"

#include "tools/rvmkconf/CreateConfigurationDatabase.h"
#include "tools/rvmkconf/NsfDbInfo.h"
#include "tools/rvmkconf/RavelinDefaultProfile.h"
#include "tools/rvmkconf/ResignTemplateAgents.h"

namespace {

constexpr char kApiLibrary[] = "nnotes.dll";
// Beside RURizi.zor while a creation has not ended: the database there then is a half-made one.
constexpr char kUnfinishedSuffix[] = ".unfinished";
constexpr mode_t kUnfinishedMode = 0600; // as the databases of the data directory

struct Run {
    std::string templateFileName;
    std::wstring wideTemplateFileName;
    std::wstring templatePath;
    std::wstring configurationPath;
    std::wstring unfinishedMark;
    std::int32_t result = 1;
    bool existed = false;
    bool runtimeStarted = false;
    // Set while a database created by this run is not yet complete; a failure then removes it.
    bool incompleteDatabase = false;
    bool failedSinceCreation = false;
};

std::string StatusText(STATUS status) {
    return DominoApiTools::GetStatusTextNarrow(status);
}

void Fail(Run &run) {
    run.result = 0;
    if (run.incompleteDatabase) {
        run.failedSinceCreation = true;
    }
}

// The mark of a creation goes once the database it marks is complete or gone; a half-made one keeps it.
void SettleUnfinishedMark(const Run &run) {
    if (!run.incompleteDatabase || !FileExists(run.configurationPath))
        win::DeleteFileW(run.unfinishedMark.c_str());
}

bool DeleteConfigurationDatabase() {
    const STATUS status = NSFDbDelete(kConfigurationDatabase);
    if (status != NOERROR) {
        Console::WriteLine("Could not delete " + std::string(kConfigurationDatabase) + ": " + StatusText(status));
        return false;
    }
    return true;
}

void DiscardIncompleteDatabase(Run &run) {
    if (!run.incompleteDatabase) {
        return;
    }
    if (DeleteConfigurationDatabase())
        run.incompleteDatabase = false;
    SettleUnfinishedMark(run);
}

// A failure exit after the runtime was started.
int EndWithFailure(Run &run) {
    DiscardIncompleteDatabase(run);
    NotesTerm();
    run.runtimeStarted = false;
    return 0;
}

bool PrepareTemplate(Run &run) {
    if (!FileExists(run.templatePath)) {
        Console::WriteLine(L"Template file \"" + run.wideTemplateFileName + L"\" could not be found at \"" +
                           run.templatePath + L"\".");
        return false;
    }
    DBHANDLE templateHandle = NULLHANDLE;
    STATUS status = NSFDbOpen(run.templateFileName.c_str(), &templateHandle);
    if (status != NOERROR) {
        Console::WriteLine("Could not open template file " + run.templateFileName + ": " + StatusText(status));
        return false;
    }
    std::vector<std::wstring> agentTitles;
    std::wstring signingErrors;
    if (!ResignTemplateAgents(templateHandle, agentTitles, signingErrors)) {
        Console::WriteLine(L"Could not sig agents in notes template file " + run.wideTemplateFileName + L": " +
                           signingErrors);
        NSFDbClose(templateHandle);
        return false;
    }
    status = NSFDbClose(templateHandle);
    if (status != NOERROR) {
        Console::WriteLine("Could note close database " + run.templateFileName + ": " + StatusText(status));
        Fail(run);
    }
    return true;
}

bool CreateWhenMissing(Run &run) {
    run.existed = FileExists(run.configurationPath);
    if (run.existed && FileExists(run.unfinishedMark)) {
        // An earlier run could not remove the database it left half made: it is made whole now.
        Console::WriteLine(std::string(kConfigurationDatabase) + " was left half made by an earlier run, it will be "
                                                                 "created again.");
        if (!DeleteConfigurationDatabase())
            return false;
        run.existed = false;
    }
    if (run.existed) {
        Console::WriteLine(std::string(kConfigurationDatabase) + " exists, it will not be created.");
        return true;
    }
    if (!ReplaceFileAtomically(WideToNarrow(run.unfinishedMark), {"rvmkconf creates RURizi.zor\n"}, kUnfinishedMode)) {
        Console::WriteLine(L"Could not create " + NarrowToWide(std::string(kConfigurationDatabase)) + L": " +
                           run.unfinishedMark + L" could not be written.");
        return false;
    }
    run.incompleteDatabase = true; // from here a failure removes what the creation made
    std::int32_t stepResult = 1;
    if (!CreateConfigurationDatabase(run.templateFileName, stepResult)) {
        run.runtimeStarted = false; // the step has shut the runtime down
        SettleUnfinishedMark(run);
        return false;
    }
    if (stepResult == 0) {
        Fail(run);
    }
    return true;
}

void SetDesignClass(Run &run, const DBHANDLE &database) {
    try {
        NsfDbConnection templateConnection(run.templateFileName.c_str());
        NsfDbInfo templateInfo(templateConnection.GetHandle());
        const std::string templateName = templateInfo.GetTemplateName();
        Console::WriteLine("Template file " + run.templateFileName + " has template name " + templateName);
        NsfDbInfo configurationInfo(database);
        configurationInfo.SetDesignClass(templateName);
        configurationInfo.Save();
        templateConnection.Close();
    } catch (NsfDbConnection::DbConnectionError error) {
        Console::WriteLine(L"Could not open or close template file: " + error.Message());
        Fail(run);
    } catch (NsfDbInfo::NsfDbInfoError error) {
        Console::WriteLine(L"Could not extract or correct database info: " + error.Message());
        Fail(run);
    }
}

bool RefreshDesign(Run &run) {
    DBHANDLE database = NULLHANDLE;
    STATUS status = NSFDbOpen(kConfigurationDatabase, &database);
    if (status != NOERROR) {
        Console::WriteLine("Could not open " + std::string(kConfigurationDatabase) + ": " + StatusText(status));
        return false;
    }
    SetDesignClass(run, database);

    status = DesignRefresh("", database, 0, nullptr, nullptr);
    if (status != NOERROR) {
        Console::WriteLine("Could not update design on " + std::string(kConfigurationDatabase) + ": " +
                           StatusText(status));
        // Closed also when the database existed before: a half-made one is removed next, and either way nothing
        // of this run may keep it open.
        NSFDbClose(database);
        return false;
    }
    Console::WriteLine("Design updated for " + std::string(kConfigurationDatabase));

    if (!run.existed) {
        try {
            RavelinDefaultProfile defaultProfile(database);
            defaultProfile.SetFilterSetting(true);
        } catch (RavelinDefaultProfile::RavelinDefaultProfileError error) {
            Console::WriteLine(L"Could not update the defaultUserProfile: " + error.Message());
            Fail(run);
        }
    }

    status = NSFDbClose(database);
    if (status != NOERROR) {
        Console::WriteLine("Could not close " + std::string(kConfigurationDatabase) + ": " + StatusText(status));
        run.result = 0;
    }
    if (run.failedSinceCreation) {
        return false;
    }
    if (run.incompleteDatabase) {
        run.incompleteDatabase = false;
        SettleUnfinishedMark(run);
    }
    return true;
}

void DetermineMainServer(Run &run) {
    std::wstring serverName;
    if (!GetServerNameWide(serverName)) {
        Console::WriteLine("Could not set main server.");
        run.result = 0;
        return;
    }
    try {
        MainServer mainServer(serverName);
        mainServer.Load();
    } catch (MainServer::MainServerError error) {
        Console::WriteLine(L"Main server search error: " + error.Message());
        run.result = 0;
    }
}

int RunSequence(int argc, char **argv, Run &run) {
    if (argc < 3) {
        Console::WriteLine("invalid number of arguments( " + std::to_string(argc) + ")");
        Console::WriteLine("Syntax: " + std::string(argc > 0 && argv[0] != nullptr ? argv[0] : "") +
                           " <dominopath> <templatefilename>");
        Console::WriteLine("Templatefile <templatefilename> must exist.");
        Console::WriteLine("Database " + std::string(kConfigurationDatabase) + " must not be in use.");
        return 0;
    }
    win::SetCurrentDirectoryA(argv[1]);
    if (win::LoadLibraryA(kApiLibrary) == nullptr) {
        Console::WriteLine("unable to load nnotes.dll.");
        return 0;
    }
    run.runtimeStarted = true;
    NotesInitExtended(argc, argv);
    run.result = 1;

    run.templateFileName = argv[2];
    run.wideTemplateFileName = NarrowToWide(run.templateFileName);
    const std::wstring dataDirectory = GetDataDirectoryW();
    run.templatePath = quarto::path_join(dataDirectory, run.wideTemplateFileName);
    run.configurationPath = quarto::path_join(dataDirectory, NarrowToWide(std::string(kConfigurationDatabase)));
    run.unfinishedMark = run.configurationPath + NarrowToWide(kUnfinishedSuffix);

    if (!PrepareTemplate(run)) {
        return EndWithFailure(run);
    }
    if (!CreateWhenMissing(run)) {
        if (run.runtimeStarted)
            return EndWithFailure(run);
        return 0;
    }
    if (!RefreshDesign(run)) {
        return EndWithFailure(run);
    }
    DetermineMainServer(run);
    NotesTerm();
    run.runtimeStarted = false;
    Console::WriteLine("Database " + std::string(kConfigurationDatabase) + " created or refreshed.");
    return run.result;
}

} // namespace

int CreateDatabaseMain(int argc, char **argv) {
    Run run;
    try {
        return RunSequence(argc, argv, run);
    } catch (const ErrorBase &error) {
        Console::WriteLine(error.Message());
    } catch (const std::exception &error) {
        Console::WriteLine(std::string(error.what()));
    } catch (...) {
        Console::WriteLine("Unknown exception");
    }
    try {
        if (run.runtimeStarted) {
            EndWithFailure(run);
        }
    } catch (...) {
        // the run already ends with its failure; nothing more can be reported
    }
    return 0;
}
