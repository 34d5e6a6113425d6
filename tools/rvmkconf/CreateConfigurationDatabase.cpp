// CreateConfigurationDatabase - the creation step of rvmkconf and the default configuration it writes.
//
// The step makes the API calls itself and tests each status. Both notes are saved and closed whatever the item
// writes did; a failure from the creation on either ends the step at once (and the database is removed, so the next
// run creates it whole) or is printed and recorded in the exit status.
#include "tools/rvmkconf/CreateConfigurationDatabase.h"

#include "domino/api.h"

#include "quarto/console.h"

#include "common/ConfigurationDatabase.h"
#include "common/DominoApiTools.h"
#include "common/NsfNote.h"

namespace {

constexpr char kTitle[] = "Ravelin Configuration";
constexpr char kProfileName[] = "rvconfiguration";
constexpr WORD kProfileNameLength = sizeof(kProfileName) - 1;
constexpr char kUpdateHour[] = "03";

std::string StatusText(STATUS status) {
    return DominoApiTools::GetStatusTextNarrow(status);
}

// An early exit after the creation: the half-made database goes, so that the next run makes it again (one that
// cannot be removed is said, and its mark beside it tells the next run).
bool EndAfterCreation(DBHANDLE database) {
    NSFDbClose(database);
    if (const STATUS status = NSFDbDelete(kConfigurationDatabase); status != NOERROR)
        Console::WriteLine("Could not delete " + std::string(kConfigurationDatabase) + ": " + StatusText(status));
    NotesTerm();
    return false;
}

std::string TitleOf(const char *info) {
    char title[NSF_INFO_SIZE] = {};
    NSFDbInfoParse(info, INFOPARSE_TITLE, title, NSF_INFO_SIZE - 1);
    return title;
}

void WriteUpdateTime(NsfNote &configuration, NsfNote &profile) {
    TIMEDATE updateTime{};
    DominoApiTools::HourToTimeDate(updateTime, kUpdateHour);
    configuration.SetTimeItem("install_updates_time", updateTime);
    profile.SetTimeItem("install_updates_time", updateTime);
}

} // namespace

void WriteDefaultItems(NsfNote &note) {
    note.SetTextItem("Form", "voVazeiguration");
    note.SetTextItem("ActiveConfiguration", "Yes");
    note.SetTextItem("ConfigurationName", "Default");
    note.SetTextItem("FilterSetting", "1");
    note.SetTextItem("InfectedHandling", "M");
    note.SetTextItem("LogLevel", "4");
    note.SetTextItem("SpamHandling", "M");
    note.SetTextItem("SpamProbabilityThreshold", "2");
    note.AppendTextListEntry("install_updates_day", "1", false);
    note.AppendTextListEntry("wanted_updates", "2", false);
    note.AppendTextListEntry("wanted_updates", "1", false);
}

bool CreateConfigurationDatabase(const std::string &templateFileName, std::int32_t &exitStatus) {
    Console::WriteLine(std::string(kConfigurationDatabase) + " does not exist, it will be created.");

    DBHANDLE database = NULLHANDLE;
    STATUS status =
        NSFDbCreateAndCopy(templateFileName.c_str(), kConfigurationDatabase, NOTE_CLASS_ALLNONDATA, 0, 0, &database);
    if (status != NOERROR) {
        Console::WriteLine("Could not create database " + std::string(kConfigurationDatabase) + " using template " +
                           templateFileName + ", because: " + StatusText(status) + " (or it already exists).");
        NotesTerm();
        return false;
    }

    char info[NSF_INFO_SIZE] = {};
    status = NSFDbInfoGet(database, info);
    if (status != NOERROR) {
        Console::WriteLine("Could not rename new database: " + StatusText(status) + ".");
        return EndAfterCreation(database);
    }
    info[NSF_INFO_SIZE - 1] = '\0';
    NSFDbInfoModify(info, INFOPARSE_TITLE, kTitle);
    // The call answers nothing: only the buffer tells whether it holds the new title.
    if (TitleOf(info) != kTitle) {
        Console::WriteLine("Could not rename new database: the title could not be set.");
        return EndAfterCreation(database);
    }
    status = NSFDbInfoSet(database, info);
    if (status != NOERROR) {
        Console::WriteLine("Cpuld not rename new database: " + StatusText(status) + ".");
        return EndAfterCreation(database);
    }

    NOTEHANDLE configurationNote = NULLHANDLE;
    status = NSFNoteCreate(database, &configurationNote);
    if (status != NOERROR) {
        Console::WriteLine("Could not create default configuration note: " + StatusText(status) + ".");
        return EndAfterCreation(database);
    }
    NOTEHANDLE profileNote = NULLHANDLE;
    status = NSFProfileOpen(database, kProfileName, kProfileNameLength, nullptr, 0, TRUE, &profileNote);
    if (status != NOERROR) {
        Console::WriteLine("Could not create configuration profile document \"" + std::string(kProfileName) +
                           "\":" + StatusText(status) + ".");
        NSFNoteClose(configurationNote);
        return EndAfterCreation(database);
    }

    NsfNote configuration(configurationNote);
    NsfNote profile(profileNote);
    try {
        WriteDefaultItems(configuration);
        WriteDefaultItems(profile);
        try {
            WriteUpdateTime(configuration, profile);
        } catch (DominoApiTools::DominoApiError error) {
            // Without its update time the configuration is incomplete, which is a failure like any other.
            Console::WriteLine(L"Could not create default configuration: " + error.Message());
            exitStatus = 0;
        }
    } catch (NsfNote::DominoApiError error) {
        Console::WriteLine(L"Could not create default configuration: " + error.Message());
        exitStatus = 0;
    }

    status = NSFNoteUpdate(configurationNote, UPDATE_FORCE);
    if (status != NOERROR) {
        Console::WriteLine("Could not update configuration note: " + StatusText(status) + ".");
        exitStatus = 0;
    }
    status = NSFProfileUpdate(profileNote, kProfileName, kProfileNameLength, nullptr, 0);
    if (status != NOERROR) {
        Console::WriteLine("Could not update configuration profile note \"" + std::string(kProfileName) +
                           "\": " + StatusText(status) + ".");
        exitStatus = 0;
    }
    status = NSFNoteClose(configurationNote);
    if (status != NOERROR) {
        Console::WriteLine("Could not close configuration note: " + StatusText(status) + ".");
        exitStatus = 0;
    }
    status = NSFNoteClose(profileNote);
    if (status != NOERROR) {
        Console::WriteLine("Could not close configuration profile \"" + std::string(kProfileName) +
                           "\":" + StatusText(status) + ".");
        exitStatus = 0;
    }
    status = NSFDbClose(database);
    if (status != NOERROR) {
        Console::WriteLine("could not close just created database: " + StatusText(status) + ".");
        exitStatus = 0;
    }
    return true;
}
