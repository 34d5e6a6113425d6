// RVLConfiguration - the object: its name tables, the built-in defaults that Init sets, and the texts made from them
// (the dump, language names, update days and components). Reading the configuration document is in
// RVLConfigurationLoad.cpp.
#include "quarto/unicode.h"

#include "common/DominoApiTools.h"
#include "common/LogLevel.h"
#include "common/ProductEnvironment.h"
#include "common/RVLConfiguration.h"
#include "common/TextHelpers.h"

RVLConfiguration::RVLConfiguration() = default;

RVLConfiguration::~RVLConfiguration() = default;

// Builds a complete new object and moves it in at the end, so an exception on the way leaves the
// current values untouched. Starting afresh also drops everything read from a document and sets
// lastLoadTime back to 0.
void RVLConfiguration::Init() {
    RVLConfiguration fresh;
    fresh.InitTables();
    fresh.SetDefaults();
    fresh.dataDirectory = GetDataDirectoryW();
    ReadIniVariable("ServerName", fresh.serverName);
    fresh.reloadSwitch = true;
    // The snapshot is copied while fresh.initState_ is still null, so it holds no reference to
    // itself or to an earlier snapshot. It must come after the tables and defaults are filled,
    // because Reload copies it and ReadItems then looks values up in that copy.
    fresh.initState_ = std::make_shared<const RVLConfiguration>(fresh);
    *this = std::move(fresh);
}

void RVLConfiguration::InitTables() {
    // ReadItems turns the item's text into a number through the first table and that number into a
    // name through the second. A text that is not listed gives 0, the value operator[] creates.
    for (const LogLevel::NamedLevel &entry : LogLevel::kNames) {
        logLevelNumberTable[std::to_wstring(entry.level)] = entry.level;
        logLevelNameTable[entry.level] = entry.name;
    }

    // Both probability tables must use the same keys. ReadItems matches a name without regard to
    // case, takes its key and reads the threshold with it: "high" finds key "3" and gives 65. Key
    // "2" must exist, as it is the fallback for unknown texts.
    probabilityTable[L"0"] = 20;
    probabilityTable[L"1"] = 30;
    probabilityTable[L"2"] = 50;
    probabilityTable[L"3"] = 65;
    probabilityTable[L"4"] = 85;
    probabilityNameTable[L"0"] = L"Very low";
    probabilityNameTable[L"1"] = L"Low";
    probabilityNameTable[L"2"] = L"Medium";
    probabilityNameTable[L"3"] = L"High";
    probabilityNameTable[L"4"] = L"Very high";

    // One list feeds both directions, so a name and its id cannot drift apart.
    static const std::pair<const wchar_t *, std::int32_t> languages[] = {
        {L"Arabic", 1025},    {L"Chinese (Taiwan)", 1028}, {L"Danish", 1030},  {L"German", 1031},
        {L"Greek", 1032},     {L"Finnish", 1035},          {L"French", 1036},  {L"Hebrew", 1037},
        {L"Italian", 1040},   {L"Japanese", 1041},         {L"Korean", 1042},  {L"Dutch", 1043},
        {L"Norwegian", 1044}, {L"Russian", 1049},          {L"Swedish", 1053}, {L"Thai", 1054},
        {L"Armenian", 1067},  {L"Syriac", 1114},           {L"Amharic", 1118}, {L"Chinese (China)", 2052},
        {L"English", 2057},   {L"Mongolian", 2128},        {L"Tibetan", 2129}, {L"Spanish", 3082},
    };
    for (const auto &[name, id] : languages) {
        languageNumberTable[name] = id;
    }
    // ResolveLanguages stores 0 for a name it does not find, so that id needs a text of its own;
    // other ids missing from the table give an empty name.
    languageNameTable[0] = L"unknown language";
    for (const auto &[name, id] : languages) {
        languageNameTable[id] = name;
    }

    static const wchar_t *const weekdays[] = {L"Sunday",   L"Monday", L"Tuesday", L"Wednesday",
                                              L"Thursday", L"Friday", L"Saturday"};
    // Days count from 1 for Sunday to 7 for Saturday while the array starts at 0, so "4" gives
    // weekdays[3], Wednesday.
    for (std::int32_t day = 1; day <= 7; ++day) {
        weekdayNameByTextTable[std::to_wstring(day)] = weekdays[day - 1];
    }
    for (std::int32_t day = 1; day <= 7; ++day) {
        weekdayTextTable[weekdays[day - 1]] = std::to_wstring(day);
    }
    // ReadUpdateSchedule converts the document's day texts here, and UpdateDaysText names the
    // resulting numbers: "3" becomes 3, then Tuesday.
    for (std::int32_t day = 1; day <= 7; ++day) {
        weekdayNumberTable[std::to_wstring(day)] = day;
    }
    for (std::int32_t day = 1; day <= 7; ++day) {
        weekdayNameTable[day] = weekdays[day - 1];
    }

    // The three component tables must agree on the numbers: the document's "2" becomes 2 through
    // componentNumberTable and is shown as "Domino Module".
    componentNameTable[1] = L"Scanning Engine";
    componentNameTable[2] = L"Domino Module";
    componentNumberByNameTable[L"Scanning Engine"] = 1;
    componentNumberByNameTable[L"Domino Module"] = 2;
    componentNumberTable[L"1"] = 1;
    componentNumberTable[L"2"] = 2;
}

const std::vector<std::string> &RVLConfiguration::DefaultMimeHeaderNames() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid; SetDefaults takes a copy that can change independently.
    static const std::vector<std::string> names = {"Received",
                                                   "To",
                                                   "CC",
                                                   "From",
                                                   "Subject",
                                                   "Content-Type",
                                                   "Content-Transfer-Type",
                                                   "Content-Disposition",
                                                   "Content-ID",
                                                   "Message-ID",
                                                   "X-MimeOLE"};
    return names;
}

// Every list is assigned, not appended to, so a second Init does not repeat its entries.
void RVLConfiguration::SetDefaults() {
    engineCoreFileName = L"rvcore.dll";
    engineLibraryFileName = L"rvkit.dll";
    ReadIniVariableWide("rvl_community_server_group", communityServerGroup);
    MimeHeaderNames = DefaultMimeHeaderNames();
    smtpTaskNames = {L"nsmtp.exe"};
    routerProgramName = L"nrouter.exe";
    jobInterval = 900;
    userCacheInterval = 900;
    SenderFilterReloadInterval = 3600;
    // ReloadDue compares this with the Unix time passed since the last load, so 900 is a quarter
    // of an hour. As lastLoadTime is 0 after Init, the first Reload is due at once.
    reloadInterval = 900;
    engineUpdateInterval = 7200;
    moduleUpdateInterval = 3480;
    profileInformationFileName = L"profile-information.ini";
    importBatchSize = 50;
    perUserStatisticsSwitch = true;
    itemRemovalSwitch = true;
    dateFormat = L"%d-%m-%Y %H:%M:%S";
    logSuffix = L".log";
    logFilePrefix = L"Ravelin";
    logLabelPrefix = L"Ravelin";
}

// Works in two passes: the first finds the widest label, the second pads each label with dots so
// that the values line up. With no dump lines only the title and the final line break remain.
std::wstring RVLConfiguration::ToString() const {
    std::wstring text = L"\r\n\n\tRAVELIN CONFIGURATION";
    std::size_t width = 0;
    for (const DumpLine &line : dumpLines) {
        width = std::max(width, Utf16Length(line.first));
    }
    for (const DumpLine &line : dumpLines) {
        text += L"\r\n\t";
        text += line.first;
        // With labels "Log level" (9) and "Update hour" (11) the width is 11, giving 5 and 3 dots.
        // Both passes must measure with Utf16Length, or the unsigned subtraction could wrap
        // around.
        text.append(width + 3 - Utf16Length(line.first), L'.');
        text += L": ";
        text += EscapeControlCharacters(line.second); // a value of the configuration document stays on its line
    }
    text += L"\r\n";
    return text;
}

std::wstring RVLConfiguration::GetLanguageName(std::int32_t id) const {
    auto found = languageNameTable.find(id);
    return found == languageNameTable.end() ? std::wstring() : found->second;
}

// Names follow the order of updateDayList. The lookup with operator[] adds an empty name for a
// number the table lacks, such as the 0 of an unrecognised day text, which is why the method is
// not const.
std::wstring RVLConfiguration::UpdateDaysText() {
    std::vector<std::wstring> names;
    for (std::int32_t day : updateDayList) {
        names.push_back(weekdayNameTable[day]);
    }
    return JoinTexts(names);
}

// Works like UpdateDaysText, including the empty name for an unknown number; a list of 2 and 1
// names "Domino Module" first.
std::wstring RVLConfiguration::UpdateComponentsText() {
    std::vector<std::wstring> names;
    for (std::int32_t component : wantedComponentList) {
        names.push_back(componentNameTable[component]);
    }
    return JoinTexts(names);
}
