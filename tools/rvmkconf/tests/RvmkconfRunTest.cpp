// Runs the rvmkconf program in a stand-in installation and checks its lines, exit code and the databases it leaves;
// and runs its sequence in this process with every API call of a creation failed in turn.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domino/api.h"

#include "common/RVLConfiguration.h"

#include "tests/support/FaultSweep.h"
#include "tests/support/TypedItems.h"
#include "tools/rvmkconf/CreateDatabaseMain.h"
#include "tools/rvmkconf/tests/Installation.h"

namespace mkconf_test {
namespace {

// These texts are compared with whole output lines, so a change of one character in the program's
// console text must be made here too. The exception is kNotDeleted, which is only the beginning of
// a line: the status text that follows it varies.
const std::string kCreating = "RURizi.zor does not exist, it will be created.";
const std::string kExisting = "RURizi.zor exists, it will not be created.";
const std::string kTemplateName = "Template file VOVaze002.ntf has template name RavelinConfiguration";
const std::string kDesignUpdated = "Design updated for RURizi.zor";
const std::string kFinal = "Database RURizi.zor created or refreshed.";
const std::string kHalfMade = "RURizi.zor was left half made by an earlier run, it will be created again.";
const std::string kNotDeleted = "Could not delete RURizi.zor: ";

// Tests compare this list with the configuration document and with the profile "rvconfiguration"
// as whole vectors, so order and number of items count, not only their values. Text lists are
// written in the bracketed form in which DatabaseReader shows them, and the time as "03:00".
const std::vector<StoredItem> kDefaultItems = {
    {"Form", TYPE_TEXT, "voVazeiguration"},
    {"ActiveConfiguration", TYPE_TEXT, "Yes"},
    {"ConfigurationName", TYPE_TEXT, "Default"},
    {"FilterSetting", TYPE_TEXT, "1"},
    {"InfectedHandling", TYPE_TEXT, "M"},
    {"LogLevel", TYPE_TEXT, "4"},
    {"SpamHandling", TYPE_TEXT, "M"},
    {"SpamProbabilityThreshold", TYPE_TEXT, "2"},
    {"install_updates_day", TYPE_TEXT_LIST, "[\"1\"]"},
    {"wanted_updates", TYPE_TEXT_LIST, "[\"2\",\"1\"]"},
    {"install_updates_time", TYPE_TIME, "03:00"},
};

std::string ConfigurationPath() {
    return DataDirectory() + "/RURizi.zor";
}

// The first item of that name wins. A missing item gives the marker "<absent>" instead of an empty
// string, so a test can tell an item that was removed from one stored with an empty value.
std::string ValueOf(const std::vector<StoredItem> &items, const std::string &name) {
    for (const StoredItem &item : items) {
        if (item.name == name) {
            return item.value;
        }
    }
    return "<absent>";
}

// The stored documents of the configuration database by their Form.
std::map<std::string, std::vector<StoredItem>> DocumentsByForm(const DatabaseReader &database) {
    std::map<std::string, std::vector<StoredItem>> documents;
    for (NOTEID id : database.NoteIds(NOTE_CLASS_DOCUMENT)) {
        std::vector<StoredItem> items = database.Items(id);
        // A second document of the same form is reported here, because the assignment below
        // replaces the first one in the map and a later size check alone would not show it. A
        // document without a Form is filed under "<absent>".
        EXPECT_EQ(documents.count(ValueOf(items, "Form")), 0u) << "two documents of one form";
        documents[ValueOf(items, "Form")] = items;
    }
    return documents;
}

// The titles serve as keys: an agent whose "$TITLE" is a text list appears under the bracketed
// list, one with a plain text under the text itself. The ASSERT leaves only this helper; the
// calling test goes on after it.
void ExpectSignedAgents(const DatabaseReader &database) {
    const auto agents = database.DesignNotes(NOTE_CLASS_FILTER);
    ASSERT_EQ(agents.size(), 2u);
    EXPECT_EQ(agents.count("[\"Clean statistics\",\"CleanStats\"]"), 1u);
    EXPECT_EQ(agents.count("Report"), 1u);
    for (const auto &[title, items] : agents) {
        EXPECT_EQ(ValueOf(items, "$UpdatedBy"), "<absent>") << title;
        EXPECT_NE(ValueOf(items, "$Signature"), "<absent>") << title;
    }
}

class RvmkconfRun : public ::testing::Test {
protected:
    // Runs once per test, not once per table row, so a test whose rows create databases has to
    // call Reset itself between them.
    void SetUp() override { Reset(); }
};

TEST_F(RvmkconfRun, MissingDatabaseIsCreatedWholeFromTheTemplate) {
    // The agents' note ids are taken before the run, in a block of their own, so that this reader
    // is gone before the child process opens the template and changes it.
    std::vector<NOTEID> builtAgents;
    {
        DatabaseReader templateBefore(DataDirectory() + "/VOVaze002.ntf");
        builtAgents = templateBefore.NoteIds(NOTE_CLASS_FILTER);
    }
    const RunOutput run = RunStandard();
    // The whole output is compared: a run without failure prints these four lines and no other,
    // and reports success with 1 rather than the usual 0.
    EXPECT_EQ(run.lines, (std::vector<std::string>{kCreating, kTemplateName, kDesignUpdated, kFinal}));
    EXPECT_EQ(run.exitCode, 1);

    DatabaseReader database(ConfigurationPath());
    ASSERT_TRUE(database.IsOpen());
    EXPECT_EQ(database.InfoField(INFOPARSE_TITLE), "Ravelin Configuration");
    EXPECT_EQ(database.InfoField(INFOPARSE_DESIGN_CLASS), "RavelinConfiguration");

    // No document of the template; the configuration document and the main server's document only.
    const auto documents = DocumentsByForm(database);
    // This has to be an ASSERT: with another number of documents the at() calls below could meet a
    // missing key and throw.
    ASSERT_EQ(documents.size(), 2u);
    EXPECT_EQ(documents.at("voVazeiguration"), kDefaultItems);
    EXPECT_EQ(ValueOf(documents.at("MainServer"), "rvmainserver"), "Mail1/Acme");

    EXPECT_EQ(database.ProfileItems("rvconfiguration"), kDefaultItems);
    EXPECT_EQ(database.ProfileItems("rvdefaultprofile"), (std::vector<StoredItem>{{"FilterSetting", TYPE_TEXT, "1"}}));
    EXPECT_EQ(ValueOf(database.ProfileItems("rvlanguage"), "rvlrvevent"),
              "[\"nab_import=User Import\",\"user_sync=User Synchronization\",\"software_update=Software Updates\"]");

    const auto forms = database.DesignNotes(NOTE_CLASS_FORM);
    for (const char *form : {"voVazeiguration", "rvProfile", "rvsenderfilter", "rvEvent", "rvLog",
                             "rvinstallationupdatenote", "MainServer", "Statistic"}) {
        EXPECT_EQ(forms.count(form), 1u) << form;
    }
    EXPECT_EQ(database.DesignNotes(NOTE_CLASS_VIEW).count("Configurations"), 1u);
    ExpectSignedAgents(database);

    // The template's own agents were replaced by signed copies.
    DatabaseReader templateAfter(DataDirectory() + "/VOVaze002.ntf");
    ExpectSignedAgents(templateAfter);
    // CopyAndSignAgent stores each copy under a new id and then deletes the old note. An id from
    // before the run that still turns up here would mean that an agent was kept, or was
    // overwritten in place.
    for (NOTEID id : templateAfter.NoteIds(NOTE_CLASS_FILTER)) {
        EXPECT_EQ(std::count(builtAgents.begin(), builtAgents.end(), id), 0) << "agent note " << id << " kept";
    }
}

TEST_F(RvmkconfRun, SecondRunRefreshesTheDesignAndLeavesTheDocumentsAlone) {
    ASSERT_EQ(RunStandard().exitCode, 1);
    {
        DatabaseReader database(ConfigurationPath());
        ASSERT_TRUE(database.IsOpen());
        // Stays 0 when no configuration document is found; the NSFNoteOpen below is asserted, so
        // the test would stop there instead of changing another note.
        NOTEID configurationId = 0;
        for (NOTEID id : database.NoteIds(NOTE_CLASS_DOCUMENT)) {
            if (ValueOf(database.Items(id), "Form") == "voVazeiguration") {
                configurationId = id;
            }
        }
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(database.Handle(), configurationId, 0, &note), NOERROR);
        // One item gets a value other than its default "4" and another is removed. Together they
        // show that a second run neither puts a changed value back nor fills a gap in an existing
        // document.
        ASSERT_EQ(test_support::SetItem(note, test_support::TextItem("LogLevel", "2")), NOERROR);
        // 12 is the length of "SpamHandling"; the API takes the name's length without a
        // terminating zero. The same holds for the 16 passed with "rvdefaultprofile" below.
        NSFItemDelete(note, "SpamHandling", 12);
        ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NSFNoteClose(note);
        ASSERT_EQ(NSFProfileOpen(database.Handle(), "rvdefaultprofile", 16, nullptr, 0, TRUE, &note), NOERROR);
        // "0" is a non-empty value, so HasValue in RavelinDefaultProfile::SetFilterSetting is true
        // and the second run must leave it, although a creation writes "1".
        ASSERT_EQ(test_support::SetItem(note, test_support::TextItem("FilterSetting", "0")), NOERROR);
        ASSERT_EQ(NSFProfileUpdate(note, "rvdefaultprofile", 16, nullptr, 0), NOERROR);
        NSFNoteClose(note);
        // The form "Statistic" is deleted from the configuration database but remains in the
        // template. Its presence at the end can therefore come only from the design refresh of the
        // second run.
        for (const auto &[title, items] : database.DesignNotes(NOTE_CLASS_FORM)) {
            if (title == "Statistic") {
                NOTEID formId = 0;
                ASSERT_EQ(NIFFindDesignNoteExt(database.Handle(), "Statistic", NOTE_CLASS_FORM, "", &formId, 0),
                          NOERROR);
                ASSERT_EQ(NSFNoteDelete(database.Handle(), formId, 0), NOERROR);
            }
        }
    }

    const RunOutput run = RunStandard();
    EXPECT_EQ(run.lines, (std::vector<std::string>{kExisting, kTemplateName, kDesignUpdated, kFinal}));
    EXPECT_EQ(run.exitCode, 1);

    DatabaseReader database(ConfigurationPath());
    const auto documents = DocumentsByForm(database);
    ASSERT_EQ(documents.size(), 2u);
    const auto &configuration = documents.at("voVazeiguration");
    EXPECT_EQ(ValueOf(configuration, "LogLevel"), "2");
    EXPECT_EQ(ValueOf(configuration, "SpamHandling"), "<absent>");
    // Eleven default items less the removed SpamHandling make ten, so this also excludes an item
    // added by the second run under an unexpected name.
    EXPECT_EQ(configuration.size(), kDefaultItems.size() - 1);
    // The test changed the document but not this profile, which therefore still holds the
    // defaults: the second run does not carry the document's LogLevel "2" over to it.
    EXPECT_EQ(database.ProfileItems("rvconfiguration"), kDefaultItems);
    EXPECT_EQ(ValueOf(database.ProfileItems("rvdefaultprofile"), "FilterSetting"), "0");
    EXPECT_EQ(database.DesignNotes(NOTE_CLASS_FORM).count("Statistic"), 1u) << "the refresh restores the design";
    ExpectSignedAgents(database);
}

TEST_F(RvmkconfRun, UsageErrorsPrintTheirLinesAndEndWithZero) {
    const std::string program = ProgramDirectory();
    // Given as the program directory, this path holds no API library to load, so the run ends
    // before it looks at the template name.
    const std::string emptyDirectory = DataDirectory() + "/mail";
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> lines;
    };
    // The number printed is argc, which counts the program's own name: no argument gives "( 1)"
    // and one argument gives "( 2)". In the last case the data directory appears twice in the
    // expected path, since the absolute name is appended to it.
    const std::vector<Case> cases = {
        {{},
         {"invalid number of arguments( 1)", "Syntax: ./rvmkconf <dominopath> <templatefilename>",
          "Templatefile <templatefilename> must exist.", "Database RURizi.zor must not be in use."}},
        {{program},
         {"invalid number of arguments( 2)", "Syntax: ./rvmkconf <dominopath> <templatefilename>",
          "Templatefile <templatefilename> must exist.", "Database RURizi.zor must not be in use."}},
        {{emptyDirectory, "VOVaze002.ntf"}, {"unable to load nnotes.dll."}},
        {{program, "Missing.ntf"},
         {"Template file \"Missing.ntf\" could not be found at \"" + DataDirectory() + "/Missing.ntf\"."}},
        // An absolute template name is taken relative to the data directory, where it does not exist.
        {{program, DataDirectory() + "/VOVaze002.ntf"},
         {"Template file \"" + DataDirectory() + "/VOVaze002.ntf\" could not be found at \"" + DataDirectory() +
          DataDirectory() + "/VOVaze002.ntf\"."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const RunOutput run = RunProgram(c.arguments);
        EXPECT_EQ(run.lines, c.lines);
        EXPECT_EQ(run.exitCode, 0);
        // No case may get as far as creating the database. That is also why this loop needs no
        // Reset between its rows.
        EXPECT_FALSE(ConfigurationDatabaseExists());
    }
}

TEST_F(RvmkconfRun, FurtherArgumentsAreIgnored) {
    const RunOutput run = RunProgram({ProgramDirectory(), "VOVaze002.ntf", "extra", "words"});
    EXPECT_EQ(run.lines, (std::vector<std::string>{kCreating, kTemplateName, kDesignUpdated, kFinal}));
    EXPECT_EQ(run.exitCode, 1);
}

// Each failure prints its line and ends the run with exit code 0. A run that created the database and failed
// before it was complete leaves none behind, and the next run creates it whole.
TEST_F(RvmkconfRun, FailuresPrintTheirLineEndWithZeroAndLeaveNoHalfMadeDatabase) {
    // The status text is looked up rather than written out, so the expected lines follow the
    // wording that the API gives for the injected status.
    const std::string io = StatusText(0x3E07);
    // Missing means that the failed run leaves no database and the next run has to create one;
    // Complete means that the failed run itself leaves a usable database behind.
    enum class After { Missing, Complete };
    struct Case {
        std::string inject;
        bool existingDatabase;
        std::vector<std::string> lines; // a final '*' compares a prefix
        After after;
    };
    // Three patterns occur. Some failures end the run at once. Others, such as a refused item
    // write, let the template and design steps follow, but kFinal is not printed and the new
    // database is removed. Failures around the main server still reach kFinal and keep the
    // database, yet the exit code is 0. A database that existed before is kept in every row, even
    // when its design refresh fails. The signing failure takes two lines because the collected
    // message starts with a line break.
    const std::vector<Case> cases = {
        {"NSFDbOpen:VOVaze002=0x3E07", false, {"Could not open template file VOVaze002.ntf: " + io}, After::Missing},
        {"NSFNoteSign=0x3E07x1",
         false,
         {"Could not sig agents in notes template file VOVaze002.ntf: ", "Could not sign note Clean statistics: " + io},
         After::Missing},
        {"NSFDbClose:VOVaze002=0x3E07x1",
         false,
         {"Could note close database VOVaze002.ntf: " + io, kCreating, kTemplateName, kDesignUpdated, kFinal},
         After::Complete},
        {"NSFDbCreateAndCopy=0x3E07",
         false,
         {kCreating, "Could not create database RURizi.zor using template VOVaze002.ntf, because: " + io +
                         " (or it already exists)."},
         After::Missing},
        {"NSFDbInfoGet:RURizi=0x3E07",
         false,
         {kCreating, "Could not rename new database: " + io + "."},
         After::Missing},
        {"NSFDbInfoSet:RURizi=0x3E07",
         false,
         {kCreating, "Cpuld not rename new database: " + io + "."},
         After::Missing},
        {"NSFNoteCreate:RURizi=0x3E07",
         false,
         {kCreating, "Could not create default configuration note: " + io + "."},
         After::Missing},
        {"NSFProfileOpen:rvconfiguration=0x3E07",
         false,
         {kCreating, "Could not create configuration profile document \"rvconfiguration\":" + io + "."},
         After::Missing},
        {"NSFItemSetText:FilterSetting=0x3E07x1",
         false,
         {kCreating, "Could not create default configuration: " + io, kTemplateName, kDesignUpdated},
         After::Missing},
        {"ConvertTextToTIMEDATE=0x3E14",
         false,
         {kCreating, "Could not create default configuration: Could not create TIMEDATE: " + StatusText(0x3E14),
          kTemplateName, kDesignUpdated},
         After::Missing},
        {"NSFNoteUpdate:RURizi=0x3E07x1",
         false,
         {kCreating, "Could not update configuration note: " + io + ".", kTemplateName, kDesignUpdated},
         After::Missing},
        {"NSFProfileUpdate:rvconfiguration=0x3E07",
         false,
         {kCreating, "Could not update configuration profile note \"rvconfiguration\": " + io + ".", kTemplateName,
          kDesignUpdated},
         After::Missing},
        {"NSFDbOpen:RURizi=0x3E07x1", false, {kCreating, "Could not open RURizi.zor: " + io}, After::Missing},
        {"DesignRefresh=0x3E0D",
         false,
         {kCreating, kTemplateName, "Could not update design on RURizi.zor: " + StatusText(0x3E0D)},
         After::Missing},
        {"NSFProfileOpen:rvdefaultprofile=0x3E07",
         false,
         {kCreating, kTemplateName, kDesignUpdated,
          "Could not update the defaultUserProfile: Could not initialize the default profile: Could not open "
          "default profile: " +
              io},
         After::Missing},
        {"OSGetEnvironmentString:ServerName=1",
         false,
         {kCreating, kTemplateName, kDesignUpdated, "Could not set main server.", kFinal},
         After::Complete},
        {"NSFSearch:RURizi=0x3E07",
         false,
         {kCreating, kTemplateName, kDesignUpdated, "Main server search error: *", kFinal},
         After::Complete},
        {"NSFDbInfoGet:VOVaze002=0x3E07",
         true,
         {kExisting, "Could not extract or correct database info: NSFDbInforGet failed: " + io, kDesignUpdated, kFinal},
         After::Complete},
        {"NSFDbOpen:VOVaze002=0x3E07@1",
         true,
         {kExisting, "Could not open or close template file: Could not open the database: VOVaze002.ntf: " + io + ".",
          kDesignUpdated, kFinal},
         After::Complete},
        {"NSFDbClose:RURizi=0x3E07x1",
         true,
         {kExisting, kTemplateName, kDesignUpdated, "Could not close RURizi.zor: " + io, kFinal},
         After::Complete},
        {"DesignRefresh=0x3E0D",
         true,
         {kExisting, kTemplateName, "Could not update design on RURizi.zor: " + StatusText(0x3E0D)},
         After::Complete},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.inject + (c.existingDatabase ? " on an existing database" : ""));
        // Each row needs its own start: the row before may have left a database, and its run has
        // already signed the template's agents.
        Reset();
        if (c.existingDatabase) {
            // The existing database is made by a run without an injected fault. If that fails, the
            // ASSERT ends the whole test, since the remaining rows would prove nothing.
            ASSERT_EQ(RunStandard().exitCode, 1);
        }
        const RunOutput run = RunStandard(c.inject);
        // Checked before the loop, which indexes both lists with the same number and would
        // otherwise read past the end of a shorter output.
        ASSERT_EQ(run.lines.size(), c.lines.size()) << ::testing::PrintToString(run.lines);
        for (std::size_t index = 0; index < c.lines.size(); ++index) {
            const std::string &expected = c.lines[index];
            // The test for an empty text comes first because back() may not be called on an empty
            // string. With "Main server search error: *", 27 characters long, the first 26 are
            // compared and the rest of the printed line is free.
            if (!expected.empty() && expected.back() == '*') {
                EXPECT_EQ(run.lines[index].substr(0, expected.size() - 1), expected.substr(0, expected.size() - 1));
            } else {
                EXPECT_EQ(run.lines[index], expected);
            }
        }
        // Holds for the rows with kFinal as well: that line says that the run reached its end, not
        // that each step succeeded.
        EXPECT_EQ(run.exitCode, 0);
        if (c.after == After::Missing) {
            EXPECT_FALSE(ConfigurationDatabaseExists());
            // A run without a fault must start from nothing again: kCreating as its first line
            // shows that it found neither a database nor the mark of a half-made one.
            const RunOutput next = RunStandard();
            EXPECT_EQ(next.lines, (std::vector<std::string>{kCreating, kTemplateName, kDesignUpdated, kFinal}));
            EXPECT_EQ(next.exitCode, 1);
        }
        // Reached on both paths, so the database checked here comes from the failed run itself for
        // Complete and from the run after it for Missing.
        DatabaseReader database(ConfigurationPath());
        ASSERT_TRUE(database.IsOpen());
        EXPECT_EQ(database.ProfileItems("rvconfiguration"), kDefaultItems);
        EXPECT_EQ(ValueOf(database.ProfileItems("rvdefaultprofile"), "FilterSetting"), "1");
    }
}

// The configuration that rvmkconf writes is the one every program's loader reads.
TEST_F(RvmkconfRun, TheLoaderReadsTheDefaultConfiguration) {
    // This first run supplies the database that the loader reads; without it the checks below
    // would say nothing about what rvmkconf writes.
    ASSERT_EQ(RunStandard().exitCode, 1);
    RVLConfiguration configuration;
    configuration.Init();
    configuration.Load();
    EXPECT_EQ(configuration.configurationName, L"Default");
    EXPECT_EQ(configuration.logLevel, 4);
    // The loader translates the stored setting: the text "2" of SpamProbabilityThreshold arrives
    // as 50. In the same way the handling "M" leaves both delete flags false, and "03:00" becomes
    // the hour 3.
    EXPECT_EQ(configuration.spamThreshold, 50);
    EXPECT_FALSE(configuration.deleteSpamFlag);
    EXPECT_FALSE(configuration.deleteInfectedFlag);
    EXPECT_EQ(configuration.updateDayList, (std::vector<std::int32_t>{1}));
    EXPECT_EQ(configuration.updateHour, 3);
    EXPECT_EQ(configuration.wantedComponentList, (std::vector<std::int32_t>{2, 1}));
}

// What keeps the configuration database from being the one a creation makes; empty when it is that one.
std::string Incomplete() {
    // The checks stop at the first difference, and its name appears in the message of a failed
    // expectation. The main server's document is left out on purpose of the result: a run that
    // could not write it still keeps its database, so its absence does not make the database half
    // made.
    if (!ConfigurationDatabaseExists()) {
        return "no database";
    }
    DatabaseReader database(ConfigurationPath());
    if (!database.IsOpen()) {
        return "cannot be opened";
    }
    if (database.InfoField(INFOPARSE_TITLE) != "Ravelin Configuration" ||
        database.InfoField(INFOPARSE_DESIGN_CLASS) != "RavelinConfiguration") {
        return "title or design class";
    }
    if (database.ProfileItems("rvconfiguration") != kDefaultItems) {
        return "configuration profile";
    }
    if (ValueOf(database.ProfileItems("rvdefaultprofile"), "FilterSetting") != "1") {
        return "default user profile";
    }
    const auto documents = DocumentsByForm(database);
    // count comes first because at() throws for a form that is not there.
    if (documents.count("voVazeiguration") == 0 || documents.at("voVazeiguration") != kDefaultItems) {
        return "configuration document";
    }
    if (database.DesignNotes(NOTE_CLASS_FORM).count("rvProfile") == 0) {
        return "design";
    }
    return "";
}

// What a creation stores in the configuration database: the information fields, the template's profiles, every
// document and every design note of the classes it copies or refreshes, item by item. A time item shows only that it
// is one, and a signature neither, for both are of the moment of the run.
test_support::StoredValues StoredConfiguration() {
    test_support::StoredValues values;
    if (!ConfigurationDatabaseExists())
        return values;
    DatabaseReader database(ConfigurationPath());
    // A database that cannot be opened yields one entry of its own, so it is not mistaken for a
    // missing database, which yields an empty map.
    if (!database.IsOpen())
        return {{"database", "cannot be opened"}};
    // Builds one key per item from the note's key and the item name, for example "document
    // MainServer rvmainserver" with the value "Mail1/Acme".
    const auto add = [&values](const std::string &key, const std::vector<StoredItem> &items) {
        for (const StoredItem &item : items) {
            if (item.type == TYPE_SIGNATURE)
                continue;
            values[key + " " + item.name] = item.type == TYPE_TIME ? "(a time)" : item.value;
        }
    };
    for (const WORD field : {INFOPARSE_TITLE, INFOPARSE_CLASS, INFOPARSE_DESIGN_CLASS})
        values["info " + std::to_string(field)] = database.InfoField(field);
    for (const char *profile : {"rvconfiguration", "rvdefaultprofile", "rvlanguage"})
        add(std::string("profile ") + profile, database.ProfileItems(profile));
    for (const auto &[form, items] : DocumentsByForm(database))
        add("document " + form, items);
    // The class number is part of the key, so a form and a view with the same title do not
    // overwrite each other's entries.
    for (const WORD noteClass : {NOTE_CLASS_FORM, NOTE_CLASS_VIEW, NOTE_CLASS_FILTER})
        for (const auto &[title, items] : database.DesignNotes(noteClass))
            add("design " + std::to_string(noteClass) + " " + title, items);
    return values;
}

// The sequence of a run as the installer starts it, in this process.
struct InProcessRun {
    // Neither 0 nor 1, so it cannot pass for the result of a run before one has ended.
    int exitCode = -1;
    std::vector<std::string> lines;
    test_support::TermWatch term; // the program ends with NotesTerm, which closes what it left open

    void operator()() {
        // A new watch for each run keeps what an earlier run of the sweep left open out of this
        // run's check.
        term = test_support::TermWatch();
        const RunOutput run = tool_test::RunInProcess(CreateDatabaseMain, "rvmkconf", {"VOVaze002.ntf"});
        exitCode = run.exitCode;
        lines = run.lines;
    }
};

// The creation swept: from a fresh template and no database, every run ends with 1 and the database complete, or
// with 0 after its failure's line and no database or a complete one, or a half-made one that could not be removed,
// said and marked; after the run without a fault that follows, the database is complete with its main server's
// document once and the template's agents signed, as a run without any fault makes it.
test_support::FaultSweepSteps CreationSweep(InProcessRun &run) {
    // The lists are static so that the lambdas can use them without a capture and still find them
    // after this function has returned. The run is captured by reference instead, so the caller's
    // InProcessRun must outlive the returned steps.
    static const std::vector<std::string> complete = {kCreating, kTemplateName, kDesignUpdated, kFinal};
    static const std::vector<std::string> refreshed = {kExisting, kTemplateName, kDesignUpdated, kFinal};
    static const std::vector<std::string> madeAgain = {kHalfMade, kCreating, kTemplateName, kDesignUpdated, kFinal};
    test_support::FaultSweepSteps steps;
    steps.setUp = Reset;
    steps.operation = [&run] { run(); };
    steps.checkOutcome = [&run](const test_support::SweepRun &sweep) {
        EXPECT_FALSE(sweep.error) << "the program ends with its exit code, it throws nothing";
        SCOPED_TRACE(::testing::PrintToString(run.lines));
        run.term.ExpectClosedAtTerm(sweep);
        if (!sweep.Faulted()) {
            // After a failed run the database may be there, complete: this run refreshes it; or half made and marked:
            // this run makes it again.
            EXPECT_TRUE(run.lines == complete || run.lines == refreshed || run.lines == madeAgain);
            EXPECT_EQ(run.exitCode, 1);
            return;
        }
        // A failed call need not fail the run: NoteHandle, for one, tries a refused close again in
        // silence. Success is then acceptable only with a complete database.
        if (run.exitCode == 1) {
            EXPECT_EQ(Incomplete(), "") << "a run that failed a call ended with 1";
            return;
        }
        EXPECT_EQ(run.exitCode, 0);
        // At least one line must differ from those of a creation without failure; otherwise the
        // run would have ended with 0 without saying why.
        EXPECT_TRUE(std::any_of(run.lines.begin(), run.lines.end(), [](const std::string &line) {
            return std::count(complete.begin(), complete.end(), line) == 0;
        })) << "a failure without its line";
        const std::string left = Incomplete();
        // The file beside the database is the mark by which the next run knows that it must make
        // the database again. It may exist only together with the database, and only when the run
        // also printed that it could not delete it.
        if (std::filesystem::exists(ConfigurationPath() + ".unfinished")) {
            EXPECT_NE(left, "no database") << "a mark without its database";
            EXPECT_TRUE(std::any_of(run.lines.begin(), run.lines.end(), [](const std::string &line) {
                // rfind with position 0 looks only at the start of the line, so this asks whether
                // the line begins with kNotDeleted.
                return line.rfind(kNotDeleted, 0) == 0;
            })) << "a half-made database kept without its line";
        } else {
            // Without a mark the next run would take whatever is there for a finished database, so
            // only a complete one or none at all is allowed.
            EXPECT_TRUE(left == "" || left == "no database") << "a half-made database was left unmarked: " << left;
        }
    };
    steps.checkAfter = [](const test_support::SweepRun &) {
        EXPECT_EQ(Incomplete(), "");
        DatabaseReader database(ConfigurationPath());
        const auto documents = DocumentsByForm(database);
        // An ASSERT, because the at() below would throw if the document were missing.
        ASSERT_EQ(documents.count("MainServer"), 1u);
        EXPECT_EQ(ValueOf(documents.at("MainServer"), "rvmainserver"), "Mail1/Acme");
        ExpectSignedAgents(database);
    };
    steps.stored = StoredConfiguration;
    return steps;
}

TEST(RvmkconfFaultSweep, EveryCallOfACreationFailedInTurn) {
    InProcessRun run;
    // The count of calls must be above zero, or a sweep that never met an API call would pass
    // without testing anything.
    EXPECT_GT(test_support::RunFaultSweep(CreationSweep(run)).calls, 0u);
}

TEST(RvmkconfFaultSweep, EveryCallOfACreationFromTheNthOnFailed) {
    InProcessRun run;
    // Here the calls that clean up fail along with the first one, so a second try at a close or
    // the removal of a new database cannot succeed either. This is how the sweep can reach the
    // half-made, marked database.
    EXPECT_GT(test_support::RunFaultSweep(CreationSweep(run), {.span = test_support::FaultSpan::FromThereOn}).calls,
              0u);
}

// The calls whose failure the sweep found mishandled. Neither call answers a status.
TEST(RvmkconfFaultSweep, TheFailuresFoundStayMended) {
    struct Row {
        test_support::CallAt call;
        const char *fault;
        test_support::FaultSpan span = test_support::FaultSpan::Once;
    };
    // CopyAndSignAgent calls NSFNoteSetInfo twice per agent, first for the originator id and then
    // for the note id. Call 2 is therefore the clearing of the first copy's id and call 4 that of
    // the second's. The copy's id is read back before it is stored, which is how such a failure is
    // noticed.
    const std::vector<Row> rows = {
        {{"NSFNoteSetInfo", 2}, "the first agent's copy kept its id: stored over the agent, which was then deleted"},
        {{"NSFNoteSetInfo", 4}, "the same for the second agent"},
        {{"NSFDbInfoModify", 1}, "the title was not set, and the run ended with 1"},
        {{"NSFDbInfoGet", 1},
         "the half-made database could not be removed either, and the next run took it for a complete one",
         test_support::FaultSpan::FromThereOn},
    };
    InProcessRun run;
    // One set of steps serves all rows; its setUp restores the fresh template and removes the
    // database, so the rows do not depend on their order.
    const test_support::FaultSweepSteps steps = CreationSweep(run);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        test_support::SweepAt(steps, row.call, {.span = row.span});
    }
}

} // namespace
} // namespace mkconf_test
