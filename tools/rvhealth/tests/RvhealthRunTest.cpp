// Runs rvhealth as a child process in a stand-in installation: the report of an installation with two users,
// sender-filter documents and an engine update that the add-in task installed and recorded, on standard output and in
// the report file; what the sections say about a broken installation; the start-up failures; the report's fallback into
// the data directory.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sqlite3.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "domino/api.h"

#include "common/DominoApiTools.h"

#include "tests/support/ServerProcess.h"
#include "tests/support/TypedItems.h"
#include "tools/rvhealth/tests/HealthTestSupport.h"

namespace {

using namespace health_test;
using test_support::ListItem;
using test_support::SetItem;
using test_support::TextItem;
using test_support::TypedItem;
using tool_test::DataDirectory;
using tool_test::ProgramDirectory;
using tool_test::RunOutput;
using tool_test::RunTool;
using tool_test::ToolCall;
namespace fs = std::filesystem;

const std::string kVersionLine = "Ravelin Domino Module Diagnostics version 0.0.1.6b";
const std::string kParsingLine =
    "Parsed simulated path for \"names.nsf\":Complete path (names.nsf), Port (), Server (), File (names.nsf)";
const std::string kT5 = "\t\t\t\t\t";
const std::string kStamp = R"(\d{14})";
const std::string kAccount = "8675309001";
const std::string kPassword = "Pw-unique-7c1e";
// Engine definitions newer than the installed ones (2.1, build 17).
const std::string kNewerEngine =
    "RVCORE-STANDIN 1\nversion 2.2\nbuild 18\ncompat 1\nsigned yes\nmaxdepth 64\nrule 40 word lottery\n";
constexpr int kFirstPassSeconds = 120;

// One expected line: the text itself, or a pattern when it starts with "~".
bool Matches(const std::string &line, const std::string &expected) {
    if (!expected.empty() && expected.front() == '~') {
        return std::regex_match(line, std::regex(expected.substr(1)));
    }
    return line == expected;
}

std::string Escaped(const std::string &text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// Each block's lines stand together and the blocks come in this order, each after the one before; answers the
// index after the last block.
std::size_t ExpectBlocksInOrder(const std::vector<std::string> &lines,
                                const std::vector<std::vector<std::string>> &blocks) {
    std::size_t next = 0;
    for (const auto &block : blocks) {
        std::size_t start = next;
        bool found = false;
        for (; start + block.size() <= lines.size() && !found; ++start) {
            found = true;
            for (std::size_t index = 0; index < block.size() && found; ++index) {
                found = Matches(lines[start + index], block[index]);
            }
        }
        if (!found) {
            ADD_FAILURE() << "block not found after line " << next << ": " << ::testing::PrintToString(block) << "\nin "
                          << ::testing::PrintToString(lines);
            return lines.size();
        }
        next = start - 1 + block.size();
    }
    return next;
}

std::string IniValue(const std::string &name) {
    std::string value;
    ReadIniVariable(name, value);
    return value;
}

// The lines of every entry of the report file named in the run's second line.
std::vector<std::string> ReportLines(const RunOutput &run, std::string &path) {
    const std::string prefix = "Output from diagnostic is written to: ";
    path = run.lines.size() > 1 && run.lines[1].rfind(prefix, 0) == 0 ? run.lines[1].substr(prefix.size()) : "";
    std::vector<std::string> lines;
    for (const std::string &entry : ReportEntries(path)) {
        for (const std::string &line : Lines(entry)) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::size_t Count(const std::vector<std::string> &lines, const std::string &text) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
}

void AddUser(const std::string &fullName, const std::string &shortName, const std::string &replicaId) {
    for (const std::vector<std::string> &arguments :
         {std::vector<std::string>{"person", DataDirectory() + "/names.nsf", "--fullname", fullName, "--shortname",
                                   shortName, "--internet", shortName + "@acme.test", "--mailfile",
                                   "mail/" + shortName},
          std::vector<std::string>{"create", DataDirectory() + "/mail/" + shortName + ".nsf", "--replica",
                                   replicaId}}) {
        const RunOutput run = RunTool({"nsfctl", arguments});
        ASSERT_EQ(run.exitCode, 0) << run.errorOutput;
    }
}

// A file or folder of the installation, when it exists, moved out of the way while the object lives.
class MovedAside {
public:
    explicit MovedAside(std::string path) : path_(std::move(path)), moved_(fs::exists(fs::symlink_status(path_))) {
        if (moved_) {
            fs::rename(path_, path_ + ".aside");
        }
    }
    ~MovedAside() {
        if (moved_) {
            fs::rename(path_ + ".aside", path_);
        }
    }

private:
    std::string path_;
    bool moved_;
};

// The add-in task's first pass under the server stand-in: it installs the engine left in the staging file, records the
// update in an installed-update document and imports the directory's users. Their profile documents go afterwards, so
// that the report's own import is seen to make them.
void RecordEngineUpdateThroughTheTask() {
    // The engine as built, not the one an earlier run of this test in the same process installed.
    fs::copy_file(tool_test::BuildDirectory() + "/stage/prog/rvcore.dll", ProgramDirectory() + "/rvcore.dll",
                  fs::copy_options::overwrite_existing);
    const std::string staging = ProgramDirectory() + "/rvcore.update.dll";
    std::ofstream(staging) << kNewerEngine;
    {
        const ScopedIni tasks("ServerTasks", "nrvjobs");
        tool_test::ServerProcess server;
        server.Start();
        EXPECT_TRUE(server.WaitUntil(
            [] {
                return DocumentsOfForm("rvinstallationupdatenote").size() == 1 &&
                       DocumentsOfForm("rvProfile").size() == 2;
            },
            kFirstPassSeconds))
            << "the first pass of nrvjobs";
    } // the server stops here with its task
    EXPECT_FALSE(fs::exists(staging)) << "the task installed the staged engine";
    RemoveDocumentsOfForm("rvProfile");
}

class RvhealthRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tool_test::CreateConfigurationDatabase();
        // The directory and mail files of an earlier run of this suite in the same process go first.
        RemoveDocumentsOfForm("Person", "names.nsf");
        for (const char *shortName : {"alee", "broe"}) {
            for (const char *suffix : {".nsf", ".nsf-wal", ".nsf-shm"}) {
                fs::remove(DataDirectory() + "/mail/" + shortName + suffix);
            }
        }
        AddUser("CN=Ann Lee/O=Acme", "alee", "000000010000002A");
        AddUser("CN=Bob Roe/O=Acme", "broe", "000000010000002B");
        const auto filter = [](int action, int colour, const std::string &keyItem, const std::string &key) {
            return DocumentJson({{"Form", JsonText("rvsenderfilter")},
                                 {"original_input", JsonText(key)},
                                 {"filter_email_or_domain", std::to_string(action)},
                                 {"filter_black_or_white", std::to_string(colour)},
                                 {keyItem, JsonText(key)}});
        };
        // What other tests of this process left in the database is not this installation's.
        for (const char *form : {"rvEvent", "rvinstallationupdatenote", "rvsenderfilter"}) {
            RemoveDocumentsOfForm(form);
        }
        ImportNotes(kConfiguration, filter(1, 1, "filter_email", "Spammer@Evil.example") + "," +
                                        filter(2, 2, "filter_domain", "partner.example"));
        SetIni("rvl_community_account", kAccount);
        SetIni("rvl_community_password", kPassword);
        SetIni("FaultRecovery_Build", "Release 8.5.3+FP1 Ä"); // UTF-8 and a "+" come through unchanged
    }
    // Every run of rvhealth writes three test events; a test sees only its own. A report is named by the second it
    // starts in, so a report of an earlier test in the same second would hold this test's report after its own.
    void SetUp() override {
        RemoveDocumentsOfForm("rvEvent");
        std::error_code ignored;
        for (const auto &entry : fs::directory_iterator(DataDirectory() + "/Ravelin", ignored)) {
            if (entry.path().filename().string().starts_with("Ravelin-DIAGNOSTIC-"))
                fs::remove(entry.path(), ignored);
        }
    }
};

TEST_F(RvhealthRun, EverySectionInItsOrderOnStandardOutputAndInTheReport) {
    ASSERT_NO_FATAL_FAILURE(RecordEngineUpdateThroughTheTask());
    const std::size_t eventsBefore = DocumentsOfForm("rvEvent").size();
    const RunOutput run = RunTool(ToolCall("rvhealth", {"stdout"}));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.errorOutput, "");

    const std::string data = DataDirectory(), program = ProgramDirectory();
    std::vector<std::string> head = {kVersionLine,
                                     "~Output from diagnostic is written to: " + Escaped(data) +
                                         "/Ravelin/Ravelin-DIAGNOSTIC-" + kStamp + "\\.log",
                                     "SYSTEM ENVIRONMENT:"};
    for (const char *name : {"ServerTasks", "EXTMGR_ADDINS", "NSF_HOOKS", "NotesProgram", "Directory",
                             "FaultRecovery_Build", "ServerName", "Names", "rvl_use_names_nsf"}) {
        head.push_back(kT5 + name + "=" + IniValue(name));
    }
    head.insert(head.end(),
                {"DOMINO ENVIRONMENT VARIABLES:", kT5 + "rvsmtp.dll was found in EXTMGR_ADDINS.",
                 kT5 + "rvrouter was found in NSF_HOOKS.", kT5 + "nrvjobs was found in ServerTasks.", "FILE CHECK:"});
    for (const std::string name : {"rvcore.dll", "rvkit.dll", "nrvjobs.exe", "rvsmtp.dll", "rvrouter.dll"}) {
        head.push_back(kT5 + program + "/" + name + " was found.");
    }
    // No profile note has been written here yet, so neither writer has made the lock file.
    head.insert(head.end(), {kT5 + data + "/RURizi.zor was found.", kT5 + data + "/VOVaze002.ntf was found.",
                             kT5 + data + "/Ravelin/rvprofile.lock was not made yet.", "CUSTOMERPROFILE:"});
    const std::string eventTime = R"(~\d{2}/\d{2}/\d{4} \d{2}:\d{2}:\d{2} )";
    const std::size_t end = ExpectBlocksInOrder(
        run.lines, {head,
                    {"SERVERPROFILE:", kT5 + "Server name(Mail1/Acme)"},
                    {"\tRAVELIN CONFIGURATION\r"}, // the configuration's dump ends its lines with CR LF
                    {"~ACCESS TO RAVELINDIRECTORY: " + Escaped(data) + "/Ravelin/Ravelin-TESTLOGFILE-" + kStamp +
                         "\\.log: Succes!",
                     "SENDERFILTER CACHE", kT5 + "partner.example:White", kT5 + "spammer@evil.example:Black",
                     "Testing NabImport.", "LOADING DIRECTORY:"},
                    {"IMPORTING:"},
                    {"SEARCHING FOR INSTALLED UPDATES...", "INSTALLED UPDATES:", kT5 + "Mail1/Acme",
                     "~" + kT5 + "\tDate:\t\t\\d{2}/\\d{2}/\\d{4} \\d{2}:\\d{2}:\\d{2}",
                     kT5 + "\tItem:\t\tScanning Engine", kT5 + "\tVersion:\t2.2 (18)", kParsingLine,
                     "Creating ravelin test events.", "Done creating ravelin test events.", "Testing Get RVL events:",
                     eventTime + Escaped("[User Import] This is a testmessage in the NABImport-category."),
                     eventTime + Escaped("[Software Updates] This is a testmessage in the softwareupdate-category."),
                     eventTime + Escaped("[User Synchronization] This is a testmessage in the Usersync-category."),
                     "Done Testing Get RVL events."}});
    EXPECT_EQ(end, run.lines.size()) << "nothing follows the event listing";
    EXPECT_EQ(Count(run.lines, "IMPORTING:"), 1u) << "two users are one batch";
    EXPECT_EQ(std::count_if(run.lines.begin(), run.lines.end(),
                            [](const std::string &line) { return line.ends_with(" was found."); }),
              7)
        << "every file of the installation, the add-in task's too";
    EXPECT_EQ(kT5 + "FaultRecovery_Build=Release 8.5.3+FP1 Ä", head[8]);

    // The report holds the same texts, less the two lines before it was opened and the parsed path. The dump's own
    // CR LF stays one line end in the file, where the console shows its CR before the line feed.
    std::string reportPath;
    const std::vector<std::string> report = ReportLines(run, reportPath);
    std::vector<std::string> expected(run.lines.begin() + 2, run.lines.end());
    expected.erase(std::find(expected.begin(), expected.end(), kParsingLine));
    for (std::string &line : expected) {
        if (line.ends_with('\r')) {
            line.pop_back();
        }
    }
    EXPECT_EQ(report, expected);
    EXPECT_EQ(tool_test::ReadFile(reportPath).find("\r\r"), std::string::npos);

    // The import made both users' profile documents; the step added three events.
    std::vector<std::string> replicaIds;
    for (const Document &profile : DocumentsOfForm("rvProfile")) {
        replicaIds.push_back(ValueOf(profile, "REPLICAID"));
    }
    EXPECT_EQ(replicaIds, (std::vector<std::string>{"000000010000002A", "000000010000002B"}));
    EXPECT_EQ(DocumentsOfForm("rvEvent").size(), eventsBefore + 3);

    // The community credentials are in notes.ini but in neither output.
    const std::string everything = tool_test::ReadFile(reportPath);
    for (const std::string &secret : {kAccount, kPassword}) {
        EXPECT_EQ(everything.find(secret), std::string::npos);
        for (const std::string &line : run.lines) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
    }
}

// A control character other than the tab (a carriage return only as the last character of a line, where the
// configuration's dump ends its lines), in UTF-8 text.
bool HasRawControl(const std::string &line) {
    for (std::size_t index = 0; index < line.size(); ++index) {
        const auto byte = static_cast<unsigned char>(line[index]);
        const bool c1 = byte == 0xC2 && index + 1 < line.size() &&
                        static_cast<unsigned char>(line[index + 1]) >= 0x80 &&
                        static_cast<unsigned char>(line[index + 1]) <= 0x9F;
        if (((byte < 0x20 || byte == 0x7F) && byte != '\t' && !(byte == '\r' && index + 1 == line.size())) || c1)
            return true;
    }
    return false;
}

// The lines of a report file as written (without their carriage returns): each is an entry's first line, which
// starts with the stamp, or a continuation of the report's own text, which starts with a tab or is empty.
void ExpectOnlyStampedOrContinuedLines(const std::string &path) {
    static const std::regex stamped(R"(^\d{2}-\d{2}-\d{4} \d{2}:\d{2}:\d{2}\t\(\d+:\d+\)\t.*)");
    for (const std::string &line : Lines(tool_test::ReadFile(path))) {
        std::string text = line;
        while (text.ends_with("\r")) // line ends are the text file's business, not the report's
            text.pop_back();
        EXPECT_TRUE(std::regex_match(text, stamped) || text.empty() || text.front() == '\t') << text;
        EXPECT_FALSE(HasRawControl(text)) << text;
    }
}

// Directory entries whose texts carry line breaks with a forged stamp, ESC, BEL, DEL and NUL, an item of a wrong
// type and an absolute path: on the console and in the report every such text stays on its line, no control
// character is written raw, every refused entry is named with its reason, and the users are imported.
TEST_F(RvhealthRun, HostileDirectoryEntriesStayOnTheirLinesAndAreNamed) {
    const std::string forged = R"(\r\n01-01-2020 00:00:00\t(1:1)\tforged)";
    const auto person = [](const std::string &fullName, const std::string &mailFile, const std::string &mailServer) {
        // Another form than the users' own, so that the test removes exactly these documents.
        return DocumentJson({{"Form", JsonText("HostilePerson")},
                             {"Type", JsonText("Person")},
                             {"FullName", fullName},
                             {"MailFile", mailFile},
                             {"MailServer", mailServer}});
    };
    ImportNotes("names.nsf",
                person("[\"Eve" + forged + R"(\u001b[31m\u0007\u007f\u0000tail"])", "\"mail/alee\"", "\"Mail1/Acme\"") +
                    "," + person("[\"Mallory\"]", "\"mail/mallory" + forged + "\"", "\"Mail1/Acme\"") + "," +
                    person("[\"Trent\"]", "\"mail/alee\"", R"("Mail1/Acme\u001b]0;title\u0007")") + "," +
                    person("42", "\"mail/alee\"", "\"Mail1/Acme\"") + "," +
                    person("[\"Oscar\"]", "\"/etc/hostile\"", "\"Mail1/Acme\""));
    const RunOutput run = RunTool(ToolCall("rvhealth", {"stdout"}));
    RemoveDocumentsOfForm("HostilePerson", "names.nsf");
    EXPECT_EQ(run.exitCode, 1);
    for (const std::string &line : run.lines) {
        EXPECT_FALSE(HasRawControl(line)) << line;
        EXPECT_NE(line.rfind("01-01-2020", 0), 0u) << line;
    }
    std::string reportPath;
    ReportLines(run, reportPath);
    ExpectOnlyStampedOrContinuedLines(reportPath);

    const std::string note = R"( \(note id 0x[0-9A-F]{8})";
    const std::string forgedShown = Escaped(R"(\x0D\x0A01-01-2020 00:00:00)") + "\t" + Escaped("(1:1)") + "\tforged";
    for (const std::string &refusal :
         {"\t\t\tNSFDbOpenExtended failed " + Escaped("(Path: Mail1/Acme!!mail/mallory") + forgedShown +
              Escaped(".nsf): ") + ".*" + note + Escaped(", FullName \"Mallory\")"),
          "\t\t\tNSFDbOpenExtended failed " + Escaped(R"((Path: Mail1/Acme\x1B]0;title\x07!!mail/alee.nsf): )") + ".*" +
              note + Escaped(", FullName \"Trent\")"),
          "\t\tCould not read directory document: Item \"FullName\" is not type TextList \\(or Text\\)" + note + "\\)",
          "\t\t\tFilepath outside the data directory: /etc/hostile.nsf" + note + Escaped(", FullName \"Oscar\")")}) {
        const std::regex pattern(refusal);
        EXPECT_EQ(std::count_if(run.lines.begin(), run.lines.end(),
                                [&](const std::string &line) { return std::regex_match(line, pattern); }),
                  1)
            << refusal;
    }
    // Eve's entry is imported into Ann's mail file; her name stays on its line of the entry's description.
    EXPECT_EQ(Count(run.lines, "\t\tFull name.......: Eve" + std::string(R"(\x0D\x0A01-01-2020 00:00:00)") +
                                   "\t(1:1)\tforged\\x1B[31m\\x07\\x7F"),
              1u);
    std::vector<std::string> replicaIds;
    for (const Document &profile : DocumentsOfForm("rvProfile")) {
        replicaIds.push_back(ValueOf(profile, "REPLICAID"));
    }
    EXPECT_EQ(replicaIds, (std::vector<std::string>{"000000010000002A", "000000010000002B"}));
}

// With 5,000 users the import's lines pass the size at which a running log starts over; the report keeps every
// section before them and after them. The users share Ann's mail file, so that setting them up is quick.
TEST_F(RvhealthRun, FiveThousandUsersLeaveEverySectionInTheReport) {
    constexpr int kUsers = 5000;
    {
        DBHANDLE names = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("names.nsf", &names), NOERROR);
        for (int n = 0; n < kUsers; ++n) {
            NOTEHANDLE note = NULLHANDLE;
            ASSERT_EQ(NSFNoteCreate(names, &note), NOERROR);
            const std::string fullName = "CN=User " + std::to_string(n) + "/O=Acme";
            for (const TypedItem &item :
                 {TextItem("Form", "BulkPerson"), TextItem("Type", "Person"), TextItem("MailServer", kServer),
                  TextItem("MailFile", "mail/alee"), ListItem("FullName", {fullName})}) {
                ASSERT_EQ(SetItem(note, item), NOERROR) << item.name;
            }
            ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
            NSFNoteClose(note);
        }
        NSFDbClose(names);
    }
    const RunOutput run = RunTool(ToolCall("rvhealth", {}));
    RemoveDocumentsOfForm("BulkPerson", "names.nsf");
    EXPECT_EQ(run.exitCode, 1);
    std::string reportPath;
    const std::vector<std::string> report = ReportLines(run, reportPath);
    EXPECT_GT(fs::file_size(reportPath), 1000000u) << "past the size limit of a running log";
    ExpectBlocksInOrder(report, {{"SYSTEM ENVIRONMENT:"},
                                 {"DOMINO ENVIRONMENT VARIABLES:"},
                                 {"FILE CHECK:"},
                                 {"CUSTOMERPROFILE:"},
                                 {"SERVERPROFILE:"},
                                 {"\tRAVELIN CONFIGURATION"},
                                 {"~ACCESS TO RAVELINDIRECTORY: .*: Succes!"},
                                 {"SENDERFILTER CACHE"},
                                 {"Testing NabImport.", "LOADING DIRECTORY:"},
                                 {"SEARCHING FOR INSTALLED UPDATES...", "INSTALLED UPDATES:"},
                                 {"Creating ravelin test events."},
                                 {"Testing Get RVL events:"}});
    EXPECT_EQ(Count(report, "IMPORTING:"), 101u) << "5,002 users in batches of 50";
    EXPECT_EQ(Count(report, "\t\tFull name.......: CN=User 4999/O=Acme"), 1u);
    EXPECT_EQ(report.back(), "Done Testing Get RVL events.");
}

TEST_F(RvhealthRun, WithoutStdoutTheConsoleGetsThreeLines) {
    // Only "stdout" exactly asks for the sections. Each run has a report file of its own: its clock stands at
    // another second.
    const std::vector<std::vector<std::string>> optionLists = {{}, {"Stdout"}, {"stdout "}, {"STDOUT", "stdout"}};
    for (std::size_t index = 0; index < optionLists.size(); ++index) {
        SCOPED_TRACE(::testing::PrintToString(optionLists[index]));
        tool_test::ToolRun call = ToolCall("rvhealth", optionLists[index]);
        call.environment.emplace_back("NSTANDIN_CLOCK", "2026-12-16T06:32:0" + std::to_string(index) + "Z");
        const RunOutput run = RunTool(call);
        EXPECT_EQ(run.exitCode, 1);
        ASSERT_EQ(run.lines.size(), 3u) << ::testing::PrintToString(run.lines);
        EXPECT_EQ(run.lines[0], kVersionLine);
        EXPECT_EQ(run.lines[2], kParsingLine);
        std::string reportPath;
        const std::vector<std::string> report = ReportLines(run, reportPath);
        EXPECT_EQ(Count(report, "SYSTEM ENVIRONMENT:"), 1u);
        EXPECT_EQ(report.back(), "Done Testing Get RVL events.");
    }
}

// A token missing from ServerTasks, the engine library missing and no configuration database: each section says so
// and the run is still complete.
TEST(RvhealthFaults, EachSectionReportsWhatIsMissingAndTheRunGoesOn) {
    const std::string data = DataDirectory(), program = ProgramDirectory();
    const ScopedIni tasks("ServerTasks", "Router,SMTP");
    const MovedAside engine(program + "/rvkit.dll");
    const MovedAside configuration(data + "/RURizi.zor");
    // The writers of the profile notes could not take their lock: a folder holds its name.
    const std::string lockPath = data + "/Ravelin/rvprofile.lock";
    const MovedAside lock(lockPath);
    fs::create_directories(lockPath);

    const RunOutput run = RunTool(ToolCall("rvhealth", {"stdout"}));
    fs::remove(lockPath);
    EXPECT_EQ(run.exitCode, 1);
    const std::string noDatabase =
        "Could not open the database: RURizi.zor: " + DominoApiTools::GetStatusTextNarrow(ERR_SI_FILE_NOT_FOUND) + ".";
    ExpectBlocksInOrder(
        run.lines,
        {{"DOMINO ENVIRONMENT VARIABLES:", kT5 + "rvsmtp.dll was found in EXTMGR_ADDINS.",
          kT5 + "rvrouter was found in NSF_HOOKS.", kT5 + "nrvjobs was not found in ServerTasks."},
         {kT5 + program + "/rvkit.dll was not found."},
         {kT5 + data + "/RURizi.zor was not found.", kT5 + data + "/VOVaze002.ntf was found.",
          kT5 + "Could not check the profile-note lock file " + lockPath +
              ": opening the existing file for writing (without making it) failed: " + std::strerror(EISDIR) + ".",
          "~Could not load Customer profile: .*"},
         {"~Could not load Server profile: .*"},
         {"Could not load configuration: Could not open or read configuration database \"RURizi.zor\". Check that "
          "the file exists: " +
          noDatabase},
         {"~Could not load senderfiltercache: .*"},
         {"Testing NabImport.", "LOADING DIRECTORY:"},
         {"SEARCHING FOR INSTALLED UPDATES...", "Could not open or close database connection:  " + noDatabase,
          kParsingLine, "Creating ravelin test events.", "Create event error: DBconecction failed: " + noDatabase,
          "Done creating ravelin test events.", "Testing Get RVL events:",
          "Error Testing Get RVL events: NsfDbConnection Error: " + noDatabase, "Done Testing Get RVL events."}});
    EXPECT_EQ(run.lines.back(), "Done Testing Get RVL events.");
}

// Run before the server ever ran, perhaps by another user: the report says that the lock file was not made yet and
// makes none, so the router and nrvjobs make it as the server's user at their first lock.
TEST(RvhealthLock, AProductFolderWithoutTheLockFileHasNoneAfterTheRun) {
    const std::string lockPath = DataDirectory() + "/Ravelin/rvprofile.lock";
    fs::create_directories(DataDirectory() + "/Ravelin");
    const MovedAside lock(lockPath);
    const RunOutput run = RunTool(ToolCall("rvhealth", {"stdout"}));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(Count(run.lines, kT5 + lockPath + " was not made yet."), 1u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(lockPath)));
}

TEST(RvhealthStart, UsageAndStartUpFailuresEndWithZeroBeforeTheReport) {
    const std::string root = tool_test::RootDirectory();
    const std::string brokenLibrary = root + "/broken";
    fs::create_directories(brokenLibrary);
    std::ofstream(brokenLibrary + "/nnotes.dll") << "not a library";
    const std::string notInitialised =
        "Could not initialize notes: " + DominoApiTools::GetStatusTextNarrow(ERR_SI_DB_IO) + ".";
    struct Case {
        std::vector<std::string> arguments;
        std::string inject;
        std::vector<std::string> lines;
        bool calls; // whether the Domino API was called
    };
    const std::vector<Case> cases = {
        {{},
         "",
         {kVersionLine, "Syntax: ./rvhealth <path to domino> [stdout]",
          "The tool will create a diagnostic-file named RVL-DIAGNOSTIC<date>.log placed in the ravelin-folder in the "
          "data-directory.",
          "If the optional parameter \"stdout\" is given after the <path to domino>, output will also be written to "
          "stdout."},
         false},
        {{DataDirectory(), "stdout"}, "", {kVersionLine, "Unable to find nnotes.dll."}, false},
        {{root + "/no such folder"}, "", {kVersionLine, "Unable to find nnotes.dll."}, false},
        {{brokenLibrary, "stdout"}, "", {kVersionLine, "Unable to load nnotes.dll."}, false},
        {{ProgramDirectory(), "stdout"}, "NotesInitExtended=0x3E07", {kVersionLine, notInitialised}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const std::string callLog = tool_test::NewCallLogPath();
        tool_test::ToolRun run{"rvhealth", c.arguments, {{"NSTANDIN_CALLLOG", callLog}}, "", root};
        if (!c.inject.empty()) {
            run.environment.emplace_back("NSTANDIN_INJECT", c.inject);
        }
        const RunOutput output = RunTool(run);
        EXPECT_EQ(output.lines, c.lines);
        EXPECT_EQ(output.exitCode, 0);
        EXPECT_EQ(!tool_test::CalledFunctions(callLog).empty(), c.calls);
    }
}

// The report is the one of the installation whose program directory rvhealth was started from, whatever its first
// argument names: the argument only has to lead to an nnotes.dll, another installation's, or, when it names no folder
// that can be entered, the one in the current folder.
TEST(RvhealthStart, ReportsOnItsOwnInstallationWhateverFolderItIsGiven) {
    const std::string root = tool_test::RootDirectory();
    const std::string other = root + "/other-prog";
    fs::create_directories(other);
    fs::copy_file(tool_test::BuildDirectory() + "/stage/prog/libnnotes.so", other + "/nnotes.dll",
                  fs::copy_options::overwrite_existing);
    std::ofstream(other + "/notes.ini") << "[Notes]\nDirectory=" << root << "/other-data\nServerName=Other/Acme\n";
    struct Case {
        std::string argument;
        std::string directory; // the current folder
    };
    for (const Case &c : {Case{other, root}, Case{"--help", ProgramDirectory()}}) {
        SCOPED_TRACE(c.argument);
        const RunOutput output = RunTool({"rvhealth", {c.argument, "stdout"}, {}, "", c.directory});
        EXPECT_EQ(output.exitCode, 1);
        ASSERT_GE(output.lines.size(), 2u);
        EXPECT_TRUE(Matches(output.lines[1], "~Output from diagnostic is written to: " + Escaped(DataDirectory()) +
                                                 "/Ravelin/Ravelin-DIAGNOSTIC-" + kStamp + "\\.log"))
            << output.lines[1];
        EXPECT_EQ(Count(output.lines, kT5 + "ServerName=" + IniValue("ServerName")), 1u);
        EXPECT_EQ(Count(output.lines, kT5 + "Directory=" + IniValue("Directory")), 1u);
    }
    EXPECT_FALSE(fs::exists(root + "/other-data"));
    fs::remove_all(other);
}

// Without a readable notes.ini the runtime cannot start; each program that reports that says why, with the status's
// text naming the file, never an empty text or a bare status number.
TEST(RvhealthStart, WithoutNotesIniTheProgramsGiveTheStatusText) {
    const std::string missingIni = tool_test::RootDirectory() + "/no such notes.ini";
    const std::string notInitialised = "The Domino runtime could not be initialised: cannot read notes.ini " +
                                       missingIni + ": No such file or directory";
    struct Case {
        tool_test::ToolRun run;
        std::vector<std::string> lines;
        std::string errorOutput;
    };
    const std::vector<Case> cases = {
        {{"rvhealth", {ProgramDirectory()}}, {kVersionLine, "Could not initialize notes: " + notInitialised + "."}, ""},
        {{"nrvjobs", {}}, {}, notInitialised + "\n"},
        {{"nsfctl", {"dump", tool_test::RootDirectory() + "/no such.nsf"}},
         {},
         "nsfctl: dump " + tool_test::RootDirectory() +
             "/no such.nsf: " + tool_test::StatusText(ERR_SI_FILE_NOT_FOUND) + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.run.program);
        tool_test::ToolRun run = c.run;
        run.environment.emplace_back("NSTANDIN_NOTESINI", missingIni);
        const RunOutput output = RunTool(run);
        EXPECT_EQ(output.lines, c.lines);
        EXPECT_EQ(output.errorOutput, c.errorOutput);
    }
}

// Another process's transaction holds RURizi.zor: each program that must write there waits one busy time-out, not
// one per step, and the line of the refused step names the cause.
TEST(HeldConfigurationDatabase, ProgramsEndWithinOneBusyTimeOutAndNameTheCause) {
    constexpr int kBusyMs = 5000;
    // The deadline is the point; the bound is generous for a shared machine and still below two busy time-outs.
    constexpr auto kBound = std::chrono::milliseconds(kBusyMs * 9 / 5);
    tool_test::CreateConfigurationDatabase();
    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open_v2((DataDirectory() + "/RURizi.zor").c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const std::string locked = tool_test::StatusText(ERR_SI_DB_BUSY);
    struct Case {
        tool_test::ToolRun run;
        std::string line; // the line that must appear
    };
    const std::vector<Case> cases = {
        {ToolCall("rvhealth", {"stdout"}),
         "Create event error: Could not open or close notehandle: Coule not update note" + locked},
        {ToolCall("rvmkconf", {"VOVaze002.ntf"}), "Could not update design on RURizi.zor: " + locked},
        {{"nrvjobs", {}},
         "~.*Could not create server profile document: Could not update server profile document\\. " + locked +
             "\r"}, // a log line, cut at its line feed
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.run.program);
        tool_test::ToolRun run = c.run;
        run.environment.emplace_back("NSTANDIN_BUSY_MS", std::to_string(kBusyMs));
        const auto start = std::chrono::steady_clock::now();
        const RunOutput output = RunTool(run);
        const auto took = std::chrono::steady_clock::now() - start;
        std::vector<std::string> lines = output.lines;
        // The add-in task writes to its own log.
        for (const auto &entry : fs::directory_iterator(DataDirectory() + "/Ravelin")) {
            if (entry.path().filename().string().starts_with("Ravelin-rvschd-")) {
                for (const std::string &line : Lines(tool_test::ReadFile(entry.path().string()))) {
                    lines.push_back(line);
                }
                fs::remove(entry.path());
            }
        }
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&c](const std::string &line) {
            return Matches(line, c.line);
        })) << ::testing::PrintToString(lines);
        EXPECT_LT(took, kBound);
    }
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
}

// The product folder cannot be made: the report goes into the data directory. The run is made without the right to
// create anything there, so the report file the fixed clock names is made beforehand; the write test then fails.
TEST(RvhealthFallback, WithoutTheProductFolderTheReportGoesIntoTheDataDirectory) {
    const std::string root = tool_test::RootDirectory(), data = DataDirectory();
    const std::string reportPath = data + "/Ravelin-DIAGNOSTIC-20261216063200.log";
    fs::remove_all(data + "/Ravelin");
    std::ofstream(reportPath).close();
    fs::permissions(reportPath,
                    fs::perms::all & ~fs::perms::others_exec & ~fs::perms::group_exec & ~fs::perms::owner_exec);
    tool_test::ToolRun run = ToolCall("rvhealth", {"stdout"});
    run.environment.emplace_back("NSTANDIN_CLOCK", "2026-12-16T06:32:00Z");
    const fs::perms dataPermissions = fs::status(data).permissions();
    fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec);
    // The super-user may create anywhere: the tool runs without that right, as the owner of the folders. (Not as
    // another user: the scratch folder may lie in a temporary folder only its owner may enter.)
    if (::geteuid() == 0)
        run.launcher = {"/usr/bin/setpriv", "--bounding-set", "-dac_override,-dac_read_search"};
    const RunOutput output = RunTool(run);
    fs::permissions(data, dataPermissions);

    EXPECT_EQ(output.exitCode, 1);
    ASSERT_GE(output.lines.size(), 2u);
    EXPECT_EQ(output.lines[1], "Output from diagnostic is written to: " + reportPath);
    EXPECT_FALSE(fs::exists(data + "/Ravelin"));
    std::string path;
    const std::vector<std::string> report = ReportLines(output, path);
    EXPECT_EQ(Count(report, "SYSTEM ENVIRONMENT:"), 1u);
    EXPECT_EQ(Count(report, "ACCESS TO RAVELINDIRECTORY: " + data + "/Ravelin-TESTLOGFILE-20261216063200.log: Failed!"),
              1u);
    EXPECT_EQ(report.back(), "Done Testing Get RVL events.");
}

} // namespace
