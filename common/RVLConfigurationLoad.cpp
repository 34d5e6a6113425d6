// RVLConfiguration - reading the active configuration document: reload timing, the search, the item readers and the
// dump lines of what was read. The object's defaults and name tables are in RVLConfigurationDefaults.cpp.
//
// A load runs on a copy of the state Init left, and only a load that completed replaces the values in use; so a
// removed item gives its default again and a failed load keeps the last good configuration. The search callback
// lets no exception out into the API; a document it could not open is reported by Load after the search.
#include <locale>
#include <sstream>

#include "domino/api.h"

#include "common/CurrentTime.h"
#include "common/DocumentSearch.h"
#include "common/DominoApiTools.h"
#include "common/NoteHandle.h"
#include "common/NsfDbConnection.h"
#include "common/NsfNote.h"
#include "common/NumberToWString.h"
#include "common/RVLConfiguration.h"
#include "common/TextHelpers.h"

namespace {

const char kDatabaseName[] = "RURizi.zor";
const char kSelectionFormula[] = "SELECT ActiveConfiguration =\"Yes\"";
const char kViewTitle[] = "Configurations";
// The failure of the API to convert the update time: not the document's fault, so no schedule may be taken as absent.
const wchar_t kTimeConversionFailure[] = L"Could not convert binary date-format into it's individual components";

// Called from a catch-all: an error of reading a configuration item becomes ConfigurationError "Could not read
// item: " + its message; anything else passes unchanged.
[[noreturn]] void RethrowAsItemReadError() {
    using ConfigurationError = RVLConfiguration::ConfigurationError;
    try {
        throw;
    } catch (NsfNote::DominoApiError error) {
        throw ConfigurationError(L"Could not read item: " + error.Message());
    } catch (NsfNote::NsfNoteError error) {
        throw ConfigurationError(L"Could not read item: " + error.Message());
    } catch (NsfNote::NsfNoteInvalidItemType error) {
        throw ConfigurationError(L"Could not read item: " + error.Message());
    } catch (NsfNote::NsfNoteItemNotPresent error) {
        throw ConfigurationError(L"Could not read item: " + error.Message());
    } catch (DominoApiTools::DominoApiError error) {
        throw ConfigurationError(L"Could not read item: " + error.Message());
    }
}

} // namespace

bool RVLConfiguration::ReloadDue(std::int64_t now) const {
    return reloadSwitch && now - lastLoadTime >= static_cast<std::int64_t>(reloadInterval);
}

void RVLConfiguration::Reload(bool &reloaded) {
    const std::int64_t now = CurrentUnixTime();
    if (!ReloadDue(now)) {
        reloaded = false;
        return;
    }
    try {
        NsfDbConnection test(kDatabaseName);
        RVLConfiguration fresh = initState_ ? *initState_ : *this;
        fresh.Load();
        // Only now, with the document read, do its values replace the ones in use.
        std::shared_ptr<const RVLConfiguration> initState = initState_;
        const bool reloadSwitchKept = reloadSwitch;
        const std::int32_t reloadIntervalKept = reloadInterval;
        *this = std::move(fresh);
        initState_ = std::move(initState);
        reloadSwitch = reloadSwitchKept;
        reloadInterval = reloadIntervalKept;
        lastLoadTime = now;
        reloaded = true;
        test.Close();
    } catch (NsfDbConnection::DbConnectionError error) {
        reloadSwitch = false;
        throw ConfigurationError(L"Could not open or read configuration database \"RURizi.zor\". Check that the file "
                                 L"exists: " +
                                 error.Message());
    } catch (ConfigurationError error) {
        throw ConfigurationError(L"Configuration load failed: " + error.Message());
    }
}

void RVLConfiguration::Load() {
    dumpLines.clear();
    documentFailure_.clear();
    try {
        NsfDbConnection database(kDatabaseName);
        const auto failure =
            SearchDocuments(database.GetHandle(), kSelectionFormula, ConfigurationSearchCallback, this, kViewTitle);
        if (failure) {
            throw ConfigurationError(failure->Message(L"Could not compile configuration-search-formula: ",
                                                      L"Could not complete search for configuration: "));
        }
        if (!documentFailure_.empty()) {
            // A configuration document was skipped: reading on would silently put defaults in its place.
            throw ConfigurationError(documentFailure_);
        }
        database.Close();
    } catch (NsfDbConnection::DbConnectionError error) {
        throw ConfigurationError(L"Could not read configuration: " + error.Message());
    } catch (ConfigurationError error) {
        throw ConfigurationError(L"Could not read configuration: " + error.Message());
    }
}

STATUS ConfigurationSearchCallback(void *parameter, SEARCH_MATCH *match, ITEM_TABLE * /*summary*/) {
    auto *configuration = static_cast<RVLConfiguration *>(parameter);
    if (configuration == nullptr || match == nullptr) {
        return NOERROR;
    }
    bool documentRead = false;
    try {
        NsfDbConnection database(kDatabaseName);
        NOTEHANDLE handle = NULLHANDLE;
        STATUS status = NSFNoteOpen(database.GetHandle(), match->ID.NoteID, 0, &handle);
        if (status != NOERROR) {
            return status; // the connection closes on the way out; the search ends with this status
        }
        NoteHandle note(handle);
        const STATUS result = configuration->ReadItems(note.GetHandle());
        note.TryClose(); // the document is read; how its close went changes nothing
        documentRead = true;
        database.Close();
        return result;
    } catch (NsfDbConnection::DbConnectionError error) {
        if (!documentRead) {
            configuration->documentFailure_ = error.Message();
        }
        return NOERROR; // a close failure after the document was read changes nothing
    } catch (ErrorBase error) {
        configuration->documentFailure_ = error.Message();
        return NOERROR;
    } catch (...) {
        configuration->documentFailure_ = L"Unknown exception";
        return NOERROR;
    }
}

STATUS RVLConfiguration::ReadItems(NOTEHANDLE handle) {
    NsfNote note(handle);
    ReadTextItem(note, "ConfigurationName", L"Default", configurationName, L"ConfigurationName", dumpLines);
    ReadTextItem(note, "SpamProbabilityThreshold", L"medium", thresholdText, L"SPAM probability threshold", dumpLines);

    // A key "0" to "4" gives its level; otherwise a level's name in any case; anything else the middle level.
    LowerCase(thresholdText);
    std::wstring levelKey = L"2";
    if (probabilityTable.count(thresholdText) != 0) {
        levelKey = thresholdText;
    } else {
        for (const auto &[key, name] : probabilityNameTable) {
            std::wstring lowerName = name;
            LowerCase(lowerName);
            if (lowerName == thresholdText) {
                levelKey = key;
                break;
            }
        }
    }
    spamThreshold = probabilityTable[levelKey];
    dumpLines.emplace_back(L"SPAM threshold: ", probabilityNameTable[levelKey]);
    dumpLines.emplace_back(L"SPAM threshold actual:", NumberToWString(spamThreshold));

    ReadFlagItem(note, "SpamHandling", false, deleteSpamFlag, L"Delete  if SPAM, otherwise move to Ravelin folder",
                 dumpLines, L"D", L"M", L"Yes", L"No");
    ReadTextListItem(note, "Languages", languageList, L"Languages for language filter", dumpLines);
    languageNumberList.clear();
    if (!languageList.empty()) {
        ResolveLanguages();
        ReadFlagItem(note, "LanguageFilterHandling", false, languageCheckForSpamFlag,
                     L"Languagefilter action: Check for SPAM", dumpLines, L"", L"N", L"Yes", L"No");
        ReadFlagItem(note, "LanguageFilterHandling", false, languageMoveFlag,
                     L"Languagefilter action: Move to Ravelin-folder", dumpLines, L"M", L"", L"Yes", L"No");
        ReadFlagItem(note, "LanguageFilterHandling", false, languageDeleteFlag, L"Languagefilter action: Delete",
                     dumpLines, L"D", L"", L"Yes", L"No");
    }

    try {
        ReadUpdateSchedule(note);
        if (!updateDayList.empty()) {
            dumpLines.emplace_back(L"Update day(s)", UpdateDaysText());
            dumpLines.emplace_back(L"Update hour", NumberToWString(updateHour));
        }
    } catch (ConfigurationError error) {
        // the schedule keeps what the reader left; the other items are read all the same, unless the API failed
        if (error.Message() == std::wstring(L"Could not read item: ") + kTimeConversionFailure)
            throw;
    }
    try {
        ReadWantedUpdates(note);
        if (!wantedComponentList.empty() && !updateDayList.empty()) {
            dumpLines.emplace_back(L"Components to update", UpdateComponentsText());
        }
    } catch (ConfigurationError) {
    }

    ReadTextItem(note, "LogLevel", L"2", logLevelText, L"Log level", dumpLines);
    logLevel = logLevelNumberTable[logLevelText];
    dumpLines.emplace_back(L"Real loglevel", logLevelNameTable[logLevel]);
    // An item the API could not read was taken as absent above: its default must not pass for the document's value.
    if (!note.ReadFailure().empty())
        throw ConfigurationError(L"Could not read item: " + note.ReadFailure());
    return NOERROR;
}

void RVLConfiguration::ResolveLanguages() {
    for (const std::wstring &entry : languageList) {
        std::wistringstream stream(entry);
        stream.imbue(std::locale::classic());
        std::int32_t id = 0;
        if (!(stream >> id)) {
            auto found = languageNumberTable.find(entry);
            id = found == languageNumberTable.end() ? 0 : found->second;
        }
        languageNumberList.push_back(id);
    }
}

void RVLConfiguration::ReadTextItem(NsfNote &note, const std::string &name, const std::wstring &defaultValue,
                                    std::wstring &target, std::wstring label, DumpLines &dump) {
    try {
        target = note.HasValue(name) ? note.GetTextItem(name) : defaultValue;
    } catch (std::exception) {
        target = defaultValue;
    }
    dump.emplace_back(std::move(label), target);
}

void RVLConfiguration::ReadFlagItem(NsfNote &note, const std::string &name, bool defaultValue, bool &target,
                                    std::wstring label, DumpLines &dump, const std::wstring &trueText,
                                    const std::wstring &falseText, const std::wstring &yesText,
                                    const std::wstring &noText) {
    try {
        if (!note.HasValue(name)) {
            target = defaultValue;
        } else {
            const std::wstring value = note.GetTextItem(name);
            if (value == trueText) {
                target = true;
            } else if (value == falseText) {
                target = false;
            } else {
                target = defaultValue;
            }
        }
    } catch (std::exception) {
        target = defaultValue;
    }
    dump.emplace_back(std::move(label), target ? yesText : noText);
}

void RVLConfiguration::ReadTextListItem(NsfNote &note, const std::string &name, std::vector<std::wstring> &target,
                                        std::wstring label, DumpLines &dump) {
    try {
        if (note.HasValue(name)) {
            note.GetTextList(name, target, true);
        } else {
            target.clear();
        }
    } catch (std::exception) {
        target.clear();
    }
    dump.emplace_back(std::move(label), JoinTexts(target));
}

STATUS RVLConfiguration::ReadUpdateSchedule(NsfNote &note) {
    try {
        if (!note.HasValue("install_updates_day") || !note.HasValue("install_updates_time")) {
            return NOERROR;
        }
        std::vector<std::wstring> days;
        note.GetTextList("install_updates_day", days, true);
        const TIMEDATE time = note.GetTimeItem("install_updates_time");
        updateDayList.clear();
        for (const std::wstring &day : days) {
            updateDayList.push_back(weekdayNumberTable[day]);
        }
        TIME parts{};
        parts.GM = time;
        if (TimeGMToLocal(&parts)) {
            updateDayList.clear();
            throw DominoApiTools::DominoApiError(kTimeConversionFailure);
        }
        updateHour = parts.hour;
        return NOERROR;
    } catch (...) {
        RethrowAsItemReadError();
    }
}

STATUS RVLConfiguration::ReadWantedUpdates(NsfNote &note) {
    try {
        std::vector<std::wstring> components;
        note.GetTextList("wanted_updates", components, true);
        wantedComponentList.clear();
        for (const std::wstring &component : components) {
            wantedComponentList.push_back(componentNumberTable[component]);
        }
        return NOERROR;
    } catch (...) {
        RethrowAsItemReadError();
    }
}
