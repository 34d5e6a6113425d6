/* nsfctl_test.cpp - nsfctl: create, build and import from a description, person, replica, dump (text and
 * JSON) as a round trip through real files, and its exit codes. */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "DominoTestEnvironment.h"
#include "tests/support/Spawn.h"

using namespace dominotest;

namespace {

// Runs nsfctl with the arguments; answers its standard output and error output, one after the other.
std::string Capture(const std::vector<std::string> &arguments, int &code) {
    // The program's path heads the list and is also handed over as the program to run; the
    // caller's arguments follow it.
    std::vector<std::string> command = {ProgramDir() + "/nsfctl"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // With the notes.ini this process uses (the server name of new Person documents comes from it).
    std::vector<std::pair<std::string, std::string>> environment;
    if (const char *notesIni = std::getenv("NSTANDIN_NOTESINI"); notesIni != nullptr)
        environment.emplace_back("NSTANDIN_NOTESINI", notesIni);
    const tool_test::RunOutput run = tool_test::RunProgram(command.front(), command, environment);
    code = run.exitCode;
    // Error output comes last, so the exact comparison and the JSON parse below also require that
    // the command wrote nothing there.
    return run.output + run.errorOutput;
}

// The steps build on one database: build creates it, import and person add notes, replica reads
// and then changes its ID, and the dumps and the failure table examine the result. Moving a step
// changes what later checks see.
TEST(Nsfctl, BuildImportPersonAndReplicaRoundTripThroughDump) {
    std::string dir = Root() + "/nsfctl";
    std::filesystem::create_directories(dir);
    // These three bytes are what the size and MD5 checks of item F expect. The stream is a
    // temporary, so the file is closed and complete before nsfctl runs.
    std::ofstream(dir + "/attachment.bin") << "abc";
    std::ofstream(dir + "/desc.json") << R"({"title": "Built", "templateName": "TN", "replicaId": "000000010000002A",
      "notes": [
        {"class": "folder", "title": "Junk"},
        {"profile": "rvlanguage", "user": "Ann", "items": {"k": "v"}},
        {"class": "document", "items": {"Form": "Memo", "N": 2.5, "L": ["a", "b"],
          "T": {"time": "2026-12-16T06:32:00Z"}, "R": {"rfc822": ["From", ": ", "a@b.c"]},
          "F": {"file": "attachment.bin"}, "X": {"type": 4660, "hex": "00ff"}}}
      ]})";
    // This note gives no class, unlike the document in the first description; it must still
    // arrive, and is found by its Form.
    std::ofstream(dir + "/more.json") << R"({"notes": [{"items": {"Form": "Extra"}}]})";
    std::string db = dir + "/built.nsf";
    int code = -1;
    Capture({"build", db, dir + "/desc.json"}, code);
    ASSERT_EQ(code, 0);
    Capture({"import", db, dir + "/more.json"}, code);
    ASSERT_EQ(code, 0);
    // The repeated --fullname must give one FullName item holding both values in the order given
    // here.
    Capture({"person", db, "--fullname", "CN=Ann Lee/O=Acme", "--fullname", "Ann Lee", "--shortname", "alee",
             "--internet", "ann@acme.test", "--mailfile", "mail/alee"},
            code);
    ASSERT_EQ(code, 0);
    // Without an ID the command prints the current one, here the description's; with an ID, as in
    // the next call, it replaces it, which the dump then confirms.
    EXPECT_EQ(Capture({"replica", db}, code), "000000010000002A\n");
    Capture({"replica", db, "00000002000000FF"}, code);
    EXPECT_EQ(code, 0);

    std::string text = Capture({"dump", db, "--json"}, code);
    ASSERT_EQ(code, 0);
    auto dump = nlohmann::json::parse(text);
    EXPECT_EQ(dump["replicaId"], "00000002000000FF");
    // Notes are recognised by their contents, not by their position in the dump. One that is not
    // found stays null.
    nlohmann::json memo, folder, profile, person, extra;
    for (const auto &note : dump["notes"]) {
        for (const auto &item : note["items"]) {
            if (item["name"] == "Form" && item["value"] == "Memo")
                memo = note;
            if (item["name"] == "Form" && item["value"] == "Extra")
                extra = note;
            if (item["name"] == "Form" && item["value"] == "Person")
                person = note;
        }
        if (note.contains("kind") && note["kind"] == "folder")
            folder = note;
        if (note.contains("profile"))
            profile = note;
    }
    ASSERT_FALSE(memo.is_null());
    EXPECT_FALSE(extra.is_null());
    // The description's title "Junk" is expected back in lower case as the design name.
    EXPECT_EQ(folder["design"], "junk");
    // A braced list of pairs whose first parts are strings becomes a JSON object; a plain list of
    // strings, as for L below, becomes an array.
    EXPECT_EQ(profile["profile"], (nlohmann::json{{"name", "rvlanguage"}, {"user", "Ann"}}));
    // Answers the whole item, type included. A missing item gives null, and indexing that gives
    // null again, so the comparison fails instead of throwing.
    auto value = [&](const nlohmann::json &note, const char *name) {
        for (const auto &item : note["items"])
            if (item["name"] == name)
                return item;
        return nlohmann::json();
    };
    EXPECT_EQ(value(memo, "N")["value"], 2.5);
    EXPECT_EQ(value(memo, "L")["type"], "TEXT_LIST");
    EXPECT_EQ(value(memo, "L")["value"], (nlohmann::json{"a", "b"}));
    // The time was given in whole seconds; the dump writes it with hundredths.
    EXPECT_EQ(value(memo, "T")["value"]["time"], "2026-12-16T06:32:00.00Z");
    EXPECT_EQ(value(memo, "R")["value"]["rfc822"], (nlohmann::json{"From", ": ", "a@b.c"}));
    // The MD5 of "abc", which shows that the attachment's contents were stored and not just its
    // name.
    EXPECT_EQ(value(memo, "F")["value"]["md5"], "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(value(memo, "F")["value"]["size"], 3);
    EXPECT_EQ(value(memo, "X")["value"], (nlohmann::json{{"type", 4660}, {"hex", "00ff"}}));
    EXPECT_EQ(value(person, "FullName")["value"], (nlohmann::json{"CN=Ann Lee/O=Acme", "Ann Lee"}));
    // No option above named a mail server: this value comes from the notes.ini that Capture()
    // passes on.
    EXPECT_EQ(value(person, "MailServer")["value"], "CN=Mail1/O=Acme");

    // The text dump names the same notes.
    std::string plain = Capture({"dump", db, "--class", "0x0008"}, code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(plain.find("design \"junk\" kind folder"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("Memo"), std::string::npos);

    // Code 1 stands for a command line that cannot be used: no command, an unknown one, a missing
    // path or a malformed replica ID. Code 2 stands for a proper command whose work fails: the
    // target exists, the file is missing, or it is no database. The build row relies on the
    // database made above.
    struct Failure {
        std::vector<std::string> args;
        int code;
    } failures[] = {
        {{}, 1},
        {{"frobnicate"}, 1},
        {{"create"}, 1},
        {{"build", db, dir + "/desc.json"}, 2}, // exists, no --force
        {{"replica", db, "XYZ"}, 1},
        {{"dump", dir + "/missing.nsf"}, 2},
        {{"dump", dir + "/desc.json"}, 2},
    };
    for (const Failure &failure : failures) {
        std::string output = Capture(failure.args, code);
        // The first row has no arguments, so front() may not be called on it.
        EXPECT_EQ(code, failure.code) << (failure.args.empty() ? "" : failure.args.front()) << ": " << output;
    }
}

TEST(Nsfctl, SetupWritesNotesIniAndTheDataDirectory) {
    // Only the program folder is made here; the data folder is left to setup.
    std::string prog = Root() + "/setup-prog", data = Root() + "/setup-data";
    std::filesystem::create_directories(prog);
    std::string templatePath = Root() + "/tpl.ntf";
    int code = -1;
    // The template must exist before setup runs, which is expected to place it in the data folder
    // under its own file name.
    Capture({"create", templatePath, "--template-name", "RavelinConfiguration"}, code);
    ASSERT_EQ(code, 0);
    std::string output =
        Capture({"setup", "--prog", prog, "--data", data, "--server", "Mail1/Acme", "--template", templatePath}, code);
    ASSERT_EQ(code, 0) << output;
    std::ifstream ini(prog + "/notes.ini");
    std::stringstream content;
    content << ini.rdbuf();
    // The needles include the line end, so a longer value does not match: the data folder stands
    // without a trailing slash, the program folder with one.
    EXPECT_NE(content.str().find("Directory=" + data + "\n"), std::string::npos);
    EXPECT_NE(content.str().find("NotesProgram=" + prog + "/\n"), std::string::npos);
    EXPECT_NE(content.str().find("ServerName=Mail1/Acme\n"), std::string::npos);
    for (const char *file : {"names.nsf", "mail.box", "tpl.ntf", "mail"})
        EXPECT_TRUE(std::filesystem::exists(data + "/" + file)) << file;
}

} // namespace
