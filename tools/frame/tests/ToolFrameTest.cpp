// The start of every tool on the shared frame, run as child processes in a stand-in installation: the usage lines
// of a refused argument count and the line for a program directory without the Domino API library. Each such run
// ends with 0 and makes no Domino call; a directory that does not exist is passed over without a message.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ToolInstallation.h"

namespace {

using namespace tool_test;

struct Case {
    std::string program;
    std::vector<std::string> arguments;
    std::vector<std::string> lines;
    std::string invokedAs = ""; // empty: "./" + program
};

TEST(ToolFrame, RefusedStartsPrintTheToolsOwnLinesEndWithZeroAndCallNothing) {
    const std::string program = ProgramDirectory();
    const std::string withoutLibrary = DataDirectory(); // a directory without nnotes.dll
    const std::string rvrelcheckPath = ProgramDirectory() + "/rvrelcheck";
    const std::string relcheckSyntax = "syntax: <dominopath> <minimum domino version required n.n.n>";
    const std::string browseSyntax = "Syntax: rvbrowse [dominopath] [specified <url>]";
    const std::string remoteSyntax = "syntax: <domino path> <server name> <command>";
    const std::string rvsetconfPath = ProgramDirectory() + "/rvsetconf";
    const std::string setconfSyntax = "syntax: <dominopath> <outputpath>|[<field> <value>]";
    const std::string setconfPurpose =
        " opens the Ravelinconfiguration-database set in notes.ini, and updates <field> with <value>.";
    const std::vector<Case> cases = {
        {"rvsetconf", {}, {"invalid number of arguments( 1)", setconfSyntax, "./rvsetconf" + setconfPurpose}},
        {"rvsetconf", {program}, {"invalid number of arguments( 2)", setconfSyntax, "./rvsetconf" + setconfPurpose}},
        {"rvsetconf",
         {program},
         {"invalid number of arguments( 2)", setconfSyntax, rvsetconfPath + setconfPurpose},
         rvsetconfPath},
        {"rvsetconf", {withoutLibrary, "out.ini"}, {"unable to load nnotes.dll"}},
        {"rvsetconf", {withoutLibrary, "customer_email", "a@b.test"}, {"unable to load nnotes.dll"}},

        {"rvrelcheck", {}, {"invalid number of arguments( 1)", relcheckSyntax, "./rvrelcheckReturns"}},
        {"rvrelcheck", {program}, {"invalid number of arguments( 2)", relcheckSyntax, "./rvrelcheckReturns"}},
        {"rvrelcheck",
         {program},
         {"invalid number of arguments( 2)", relcheckSyntax, rvrelcheckPath + "Returns"},
         rvrelcheckPath},
        {"rvrelcheck", {withoutLibrary, "7.0.2"}, {"unable to load nnotes.dll"}},

        {"rvbrowse", {}, {"Invalid number of arguments( 0)", browseSyntax}},
        {"rvbrowse", {program}, {"Invalid number of arguments( 1)", browseSyntax}},
        {"rvbrowse", {withoutLibrary, "specified", "https://example.test/"}, {"Unable to load nnotes.dll."}},

        {"rvremote", {}, {"invalid number of arguments: 1", remoteSyntax}},
        {"rvremote", {program, "Mail1/Acme"}, {"invalid number of arguments: 3", remoteSyntax}},
        // A command of several words that is not quoted arrives as several arguments.
        {"rvremote", {program, "Mail1/Acme", "show", "heartbeat"}, {"invalid number of arguments: 5", remoteSyntax}},
        {"rvremote", {withoutLibrary, "Mail1/Acme", "show heartbeat"}, {"unable to load nnotes.dll"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program + " " + ::testing::PrintToString(c.arguments));
        const std::string callLog = NewCallLogPath();
        const RunOutput run =
            RunTool({c.program, c.arguments, {{"NSTANDIN_CALLLOG", callLog}}, c.invokedAs, ProgramDirectory()});
        EXPECT_EQ(run.lines, c.lines);
        EXPECT_EQ(run.errorOutput, "");
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(CalledFunctions(callLog), std::vector<std::string>{});
    }
}

// The directory change is not checked: from a working directory that holds the library the run goes on.
TEST(ToolFrame, AProgramDirectoryThatDoesNotExistIsPassedOverSilently) {
    const RunOutput run = RunTool({"rvrelcheck", {RootDirectory() + "/no such folder", "7.0.2"}});
    EXPECT_EQ(run.lines,
              (std::vector<std::string>{"Current version: 8.5.3", "The running version meets the requirements."}));
    EXPECT_EQ(run.exitCode, 1);
}

} // namespace
