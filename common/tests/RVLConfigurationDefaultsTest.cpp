// Tests of the configuration object before any document is read: the defaults of Init, the name tables and the
// layout of the dump.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Logger.h"
#include "common/RVLConfiguration.h"
#include "common/TextEncoding.h"

#include "ConfigurationTestFixture.h"
#include "tests/support/DominoTestData.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestFiles.h"

TEST_F(ConfigurationTest, InitSetsDefaultsBeforeAnyLoad) {
    RVLConfiguration constructed;
    // Starts as true, so the check below proves that Reload itself sets it to false.
    bool reloaded = true;
    constructed.Reload(reloaded); // never initialised: never loads
    EXPECT_FALSE(reloaded);
    EXPECT_FALSE(constructed.reloadSwitch);
    EXPECT_EQ(constructed.reloadInterval, 0);
    EXPECT_TRUE(constructed.MimeHeaderNames.empty());

    RVLConfiguration configuration;
    configuration.Init();
    configuration.Init(); // a second Init starts afresh: lists are not doubled
    // One joined string checks number, order and spelling at once. A list doubled by the second
    // Init would make it twice as long.
    std::string headers;  // every name, in order, each followed by ";"
    for (const std::string &name : configuration.MimeHeaderNames)
        headers += name + ";";
    EXPECT_EQ(headers, "Received;To;CC;From;Subject;Content-Type;Content-Transfer-Type;Content-Disposition;Content-ID;"
                       "Message-ID;X-MimeOLE;");
    EXPECT_EQ(configuration.smtpTaskNames, std::vector<std::wstring>{L"nsmtp.exe"});
    EXPECT_EQ(configuration.routerProgramName, L"nrouter.exe");
    EXPECT_EQ(configuration.engineCoreFileName, L"rvcore.dll");
    EXPECT_EQ(configuration.engineLibraryFileName, L"rvkit.dll");
    EXPECT_EQ(configuration.profileInformationFileName, L"profile-information.ini");
    EXPECT_EQ(configuration.dateFormat, L"%d-%m-%Y %H:%M:%S");
    EXPECT_EQ(configuration.logSuffix, L".log");
    EXPECT_EQ(configuration.logFilePrefix, L"Ravelin");
    EXPECT_EQ(configuration.logLabelPrefix, L"Ravelin");
    EXPECT_EQ(configuration.jobInterval, 900);
    EXPECT_EQ(configuration.userCacheInterval, 900);
    EXPECT_EQ(configuration.SenderFilterReloadInterval, 3600);
    EXPECT_EQ(configuration.reloadInterval, 900);
    EXPECT_EQ(configuration.engineUpdateInterval, 7200);
    EXPECT_EQ(configuration.moduleUpdateInterval, 3480);
    EXPECT_EQ(configuration.importBatchSize, 50);
    EXPECT_TRUE(configuration.perUserStatisticsSwitch);
    EXPECT_TRUE(configuration.itemRemovalSwitch);
    EXPECT_FALSE(configuration.deleteInfectedFlag);
    EXPECT_TRUE(configuration.reloadSwitch);
    // Zero means that no load has taken place yet. Init sets defaults and does not read the
    // documents.
    EXPECT_EQ(configuration.lastLoadTime, 0);
    EXPECT_EQ(configuration.serverName, "Mail1/Acme");
    // Widens the path one byte at a time, which is right only as long as the folder name is plain
    // ASCII.
    EXPECT_EQ(configuration.dataDirectory,
              std::wstring(domino_test::DataDirectory().begin(), domino_test::DataDirectory().end()));
    // Document fields before the first load.
    EXPECT_EQ(configuration.logLevel, 0);
    EXPECT_EQ(configuration.spamThreshold, 0);
    EXPECT_TRUE(configuration.languageNumberList.empty());
    EXPECT_TRUE(configuration.updateDayList.empty());
}

TEST_F(ConfigurationTest, NameTables) {
    RVLConfiguration configuration;
    configuration.Init();
    // The two tables differ by one entry: "unknown language" has the number 0 in the table of
    // names but cannot be looked up by name.
    EXPECT_EQ(configuration.languageNumberTable.size(), 24u);
    EXPECT_EQ(configuration.languageNameTable.size(), 25u);
    EXPECT_EQ(configuration.languageNumberTable.count(L"unknown language"), 0u);
    EXPECT_EQ(configuration.GetLanguageName(0), L"unknown language");
    EXPECT_EQ(configuration.GetLanguageName(1031), L"German");
    EXPECT_EQ(configuration.GetLanguageName(3082), L"Spanish");
    // A number that is not listed gives an empty name, unlike 0, which has a text of its own. The
    // count below has to come after this call: it shows that the lookup did not insert the number,
    // as operator[] of a map would.
    EXPECT_EQ(configuration.GetLanguageName(9999), L"");
    EXPECT_EQ(configuration.languageNameTable.count(9999), 0u);
    // Weekdays are numbered from Sunday as 1, so Monday is 2 and 7 is the last. One table goes
    // from number to name, one from digit text to number and one from name to digit text.
    EXPECT_EQ(configuration.weekdayNameTable.at(1), L"Sunday");
    EXPECT_EQ(configuration.weekdayNumberTable.at(L"7"), 7);
    EXPECT_EQ(configuration.weekdayTextTable.at(L"Monday"), L"2");
    EXPECT_EQ(configuration.componentNumberTable.at(L"2"), 2);
    EXPECT_EQ(configuration.componentNameTable.at(1), L"Scanning Engine");
    EXPECT_EQ(configuration.probabilityNameTable.at(L"4"), L"Very high");
    EXPECT_EQ(configuration.logLevelNameTable.at(3), L"High");
}

TEST_F(ConfigurationTest, DumpPadsLabelsToTheLongestPlusThree) {
    RVLConfiguration configuration;
    // The lines are set by hand without Init, so the result depends on the layout alone. "Real
    // loglevel" has 13 characters and is the longest, so labels are filled with dots up to 16:
    // seven dots after "Log level", three after the longest.
    configuration.dumpLines = {{L"Log level", L"2"}, {L"Real loglevel", L"Normal"}};
    EXPECT_EQ(configuration.ToString(),
              L"\r\n\n\tRAVELIN CONFIGURATION\r\n\tLog level.......: 2\r\n\tReal loglevel...: Normal\r\n");
    // Without lines there is no longest label to measure, and the title must still come out alone.
    configuration.dumpLines.clear();
    EXPECT_EQ(configuration.ToString(), L"\r\n\n\tRAVELIN CONFIGURATION\r\n");
}

// The dump brings its own CR LF line ends; in the log file each must stay one CR LF, never CR CR LF.
TEST_F(ConfigurationTest, LoggedDumpEndsEachLineWithOneCrLf) {
    RVLConfiguration configuration;
    configuration.dumpLines = {{L"Log level", L"2"}, {L"Real loglevel", L"Normal"}};
    test_support::ScratchFolder folder;
    Logger logger(folder.WidePath(), L"dump-", L".log", L"L", L"%d-%m-%Y %H:%M:%S", 2, false);
    ASSERT_TRUE(logger.Open());
    logger.LogMinimal(L"Configuration: " + configuration.ToString());
    // Read while the logger is still open, so the entry must have reached the file by the time
    // LogMinimal returns.
    const std::string content = ReadWholeFile(WideToNarrow(logger.GetFilePath()));
    // The dump starts with CR LF and a single LF, and in the file that LF has become CR LF as
    // well. The second CR LF at the end is the logger's own line end behind the last line of the
    // dump. Only the tail is compared, because the start of the entry varies with the time.
    const std::string expectedTail = "\tConfiguration: \r\n\r\n\tRAVELIN CONFIGURATION\r\n\tLog level.......: 2\r\n"
                                     "\tReal loglevel...: Normal\r\n\r\n";
    // Must stop the test here if the file is too short, because the unsigned subtraction below
    // would wrap around and substr would throw.
    ASSERT_GE(content.size(), expectedTail.size());
    EXPECT_EQ(content.substr(content.size() - expectedTail.size()), expectedTail);
    // Looks through the whole file, not just the tail, for a CR that was doubled when line ends
    // were converted.
    EXPECT_EQ(content.find("\r\r"), std::string::npos);
}
