// RVLConfiguration - the configuration of one running program.
//
// Init fills the name tables and the built-in defaults (file names, header names, intervals, switches, log settings),
// the data directory and the server name. Reload reads the active configuration document of RURizi.zor when the
// reload interval has passed: each load starts from Init's values, so an item removed from the document falls back to
// its default, and a load that fails leaves the last good values in place. ToString prints the dump lines of the last
// load. Failures are ConfigurationError; a database that cannot be opened stops reloading until Init runs again.
// The object has no lock: programs that share one between threads hold it through SharedConfiguration.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "domino/types.h"

#include "common/ErrorBase.h"

class NsfNote;

class RVLConfiguration {
public:
    RV_ERROR_CLASS(ConfigurationError);

    using DumpLine = std::pair<std::wstring, std::wstring>;
    using DumpLines = std::vector<DumpLine>;

    RVLConfiguration();
    RVLConfiguration(const RVLConfiguration &) = default;
    RVLConfiguration &operator=(const RVLConfiguration &) = default;
    RVLConfiguration(RVLConfiguration &&) = default;
    RVLConfiguration &operator=(RVLConfiguration &&) = default;
    ~RVLConfiguration();

    // Tables, defaults, data directory, server name; switches reloading on. May run again: it starts afresh.
    void Init();
    void InitTables();
    void SetDefaults();
    // The header names a message's text is read with until a configuration says otherwise, in their order.
    static const std::vector<std::string> &DefaultMimeHeaderNames();

    // Loads when the interval has passed and reloading is on; reloaded tells whether a load took place.
    void Reload(bool &reloaded);
    // True when Reload would load now.
    bool ReloadDue(std::int64_t now) const;
    // Reads every active configuration document into this object.
    void Load();
    STATUS ReadItems(NOTEHANDLE note);
    void ResolveLanguages();
    std::wstring ToString() const;
    // The name of a language id, "" when the table has none; never changes the table.
    std::wstring GetLanguageName(std::int32_t id) const;

    static void ReadTextItem(NsfNote &note, const std::string &name, const std::wstring &defaultValue,
                             std::wstring &target, std::wstring label, DumpLines &dump);
    static void ReadFlagItem(NsfNote &note, const std::string &name, bool defaultValue, bool &target,
                             std::wstring label, DumpLines &dump, const std::wstring &trueText,
                             const std::wstring &falseText, const std::wstring &yesText, const std::wstring &noText);
    static void ReadTextListItem(NsfNote &note, const std::string &name, std::vector<std::wstring> &target,
                                 std::wstring label, DumpLines &dump);
    STATUS ReadUpdateSchedule(NsfNote &note);
    STATUS ReadWantedUpdates(NsfNote &note);
    std::wstring UpdateDaysText();
    std::wstring UpdateComponentsText();

    // Values that do not come from the document.
    std::wstring dataDirectory;
    std::wstring profileInformationFileName;
    std::string serverName;
    std::wstring engineCoreFileName;
    std::wstring engineLibraryFileName;
    std::wstring communityServerGroup;
    std::vector<std::string> MimeHeaderNames;
    std::wstring routerProgramName;
    std::vector<std::wstring> smtpTaskNames;
    // Values of the active configuration document.
    std::wstring configurationName;
    bool perUserStatisticsSwitch = false;
    std::int32_t logLevel = 0;
    std::wstring logLevelText;
    std::wstring thresholdText;
    bool deleteSpamFlag = false;
    std::int32_t spamThreshold = 0;
    bool deleteInfectedFlag = false;
    std::vector<std::wstring> languageList;
    std::vector<std::int32_t> languageNumberList;
    bool languageCheckForSpamFlag = false;
    bool languageMoveFlag = false;
    bool languageRejectFlag = false;
    bool languageDeleteFlag = false;
    std::wstring dateFormat;
    std::wstring logLabelPrefix;
    std::wstring logFilePrefix;
    std::wstring logSuffix;
    std::int32_t userCacheInterval = 0;
    std::int32_t SenderFilterReloadInterval = 0;
    std::int32_t engineUpdateInterval = 0;
    std::int32_t moduleUpdateInterval = 0;
    std::vector<std::int32_t> updateDayList;
    std::int32_t updateHour = 0;
    std::vector<std::int32_t> wantedComponentList;
    std::int32_t importBatchSize = 0;
    bool itemRemovalSwitch = false;
    DumpLines dumpLines;
    // Name tables.
    std::map<std::wstring, std::int32_t> probabilityTable;
    std::map<std::wstring, std::int32_t> languageNumberTable;
    std::map<std::int32_t, std::wstring> languageNameTable;
    std::map<std::wstring, std::int32_t> logLevelNumberTable;
    std::map<std::int32_t, std::wstring> logLevelNameTable;
    std::map<std::wstring, std::wstring> probabilityNameTable;
    std::map<std::wstring, std::wstring> weekdayNameByTextTable;
    std::map<std::wstring, std::wstring> weekdayTextTable;
    std::map<std::wstring, std::int32_t> weekdayNumberTable;
    std::map<std::int32_t, std::wstring> weekdayNameTable;
    std::map<std::int32_t, std::wstring> componentNameTable;
    std::map<std::wstring, std::int32_t> componentNumberByNameTable;
    std::map<std::wstring, std::int32_t> componentNumberTable;
    // Job intervals and reload bookkeeping.
    std::int32_t jobInterval = 0;
    std::int64_t lastLoadTime = 0;
    std::int32_t reloadInterval = 0;
    bool reloadSwitch = false;

private:
    friend STATUS ConfigurationSearchCallback(void *parameter, SEARCH_MATCH *match, ITEM_TABLE *summary);

    // The object as Init left it: the starting point of every load.
    std::shared_ptr<const RVLConfiguration> initState_;
    // Why a matching document could not be read during the load under way; empty when none failed.
    std::wstring documentFailure_;
};

// The search callback of Load: reads one matching document into the configuration passed as parameter.
STATUS ConfigurationSearchCallback(void *parameter, SEARCH_MATCH *match, ITEM_TABLE *summary);
