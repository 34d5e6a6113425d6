/* NsfctlTest.cpp - nsfctl: create, build and import from a description, person, replica, dump (text and
 * JSON) as a round trip through real files, and its exit codes; the administrator's commands setup (which keeps an
 * existing notes.ini), ini (notes.ini settings in place), users (many users from one file), set (items of chosen
 * documents in place) and stats (the counters as tables); the usage. */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "DominoTestEnvironment.h"
#include "tests/support/Spawn.h"

using namespace dominotest;

namespace {

// The words of a command line written in a test: blanks separate them, 'single quotes' keep blanks in one.
std::vector<std::string> Words(const std::string &commandLine) {
    // Worked example: "a  'b c'd ''" gives three words: "a", "b cd" and an empty one. The two
    // blanks after "a" make no empty word between them.
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, inWord = false;
    for (const char c : commandLine) {
        // The quote itself is dropped and merely switches the mode, so it may open or close in the
        // middle of a word. Setting inWord here is what lets '' stand for an empty argument. A
        // quote that is never closed takes the rest of the line into the last word.
        if (c == '\'') {
            quoted = !quoted;
            inWord = true;
        } else if (c == ' ' && !quoted) {
            // Only a word that has begun is stored, so runs of blanks and a trailing blank add
            // nothing. The tests rely on it when they append an empty argument string after a
            // blank.
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            // Anything but a blank or a quote lands here, tabs and line breaks too. That is how a
            // test hands the program an argument with a line feed or a carriage return in it.
            word += c;
            inWord = true;
        }
    }
    // The loop stores a word when it meets the blank after it; the last word has no such blank and
    // is stored here.
    if (inWord)
        words.push_back(word);
    return words;
}

// Runs the command line's program without a shell, with the notes.ini this process uses (the server name of new
// Person documents comes from it); answers its standard output and error output, one after the other.
std::string Capture(const std::string &commandLine, int &code) {
    // The line must hold at least one word, since front() is taken from the result. Callers paste
    // paths in without quotes, so neither the scratch root nor the program folder may contain a
    // blank or a single quote.
    const std::vector<std::string> command = Words(commandLine);
    std::vector<std::pair<std::string, std::string>> environment;
    // The variable is handed on only when it is set: getenv answers a null pointer otherwise, and
    // a std::string must not be built from one.
    if (const char *notesIni = std::getenv("NSTANDIN_NOTESINI"); notesIni != nullptr)
        environment.emplace_back("NSTANDIN_NOTESINI", notesIni);
    // The whole list goes along as the arguments, so the program's own path is both the file to
    // run and the first argument.
    const tool_test::RunOutput run = tool_test::RunProgram(command.front(), command, environment);
    code = run.exitCode;
    // The two outputs are joined, not interleaved: a message's place in the text does not tell
    // when it was written. Tests that compare the whole text therefore also prove that nothing
    // unexpected came out on either of them.
    return run.output + run.errorOutput;
}

// A folder of one test under the scratch root, with the subfolder given; what a run before this one in the same process
// (--gtest_repeat) left there is removed first.
std::string FreshFolder(const std::string &name, const std::string &subfolder = "") {
    // The subfolder is appended as it stands and must bring its own slash: "users" with "/mail"
    // makes users/mail, while "mail" would make a sibling folder usersmail and leave users itself
    // missing.
    const std::string dir = Root() + "/" + name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + subfolder);
    return dir;
}

// Reads a whole file byte for byte, so CR LF line ends survive for the comparison. A file that
// cannot be opened gives an empty string and no failure, so a test that must tell missing from
// empty has to check for existence itself.
std::string Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Every step works on the same built.nsf, and each later one sees what the earlier ones left:
// build makes it, import and person add notes, replica changes its id, and the dump at the end is
// the one place where all of it is checked.
TEST(Nsfctl, BuildImportPersonAndReplicaRoundTripThroughDump) {
    std::string nsfctl = ProgramDir() + "/nsfctl";
    const std::string dir = FreshFolder("nsfctl");
    // Exactly three bytes without a line feed; the size and the MD5 checked further down are those
    // of "abc". The temporary stream is closed at the end of the statement, so the file is
    // complete before nsfctl runs. The description names the file without a folder, so it has to
    // lie beside desc.json.
    std::ofstream(dir + "/attachment.bin") << "abc";
    std::ofstream(dir + "/desc.json") << R"({"title": "Built", "templateName": "TN", "replicaId": "000000010000002A",
      "notes": [
        {"class": "folder", "title": "Junk"},
        {"profile": "rvlanguage", "user": "Ann", "items": {"k": "v"}},
        {"class": "document", "items": {"Form": "Memo", "N": 2.5, "L": ["a", "b"],
          "T": {"time": "2026-12-16T06:32:00Z"}, "R": {"rfc822": ["From", ": ", "a@b.c"]},
          "F": {"file": "attachment.bin"}, "X": {"type": 4660, "hex": "00ff"}}}
      ]})";
    // This description carries notes alone, with neither title nor replica id, and its note names
    // no class. The import must add it as a document and leave the database's replica id as build
    // set it.
    std::ofstream(dir + "/more.json") << R"({"notes": [{"items": {"Form": "Extra"}}]})";
    std::string db = dir + "/built.nsf";
    int code = -1;
    Capture(nsfctl + " build " + db + " " + dir + "/desc.json", code);
    ASSERT_EQ(code, 0);
    Capture(nsfctl + " import " + db + " " + dir + "/more.json", code);
    ASSERT_EQ(code, 0);
    Capture(nsfctl + " person " + db +
                " --fullname 'CN=Ann Lee/O=Acme' --fullname 'Ann Lee' --shortname alee"
                " --internet ann@acme.test --mailfile mail/alee",
            code);
    ASSERT_EQ(code, 0);
    // Without an id the command prints the present one. It still equals the description's
    // replicaId, which shows that import and person left it alone; the next call, with an id,
    // replaces it, and the dump has to show the new one.
    EXPECT_EQ(Capture(nsfctl + " replica " + db, code), "000000010000002A\n");
    Capture(nsfctl + " replica " + db + " 00000002000000FF", code);
    EXPECT_EQ(code, 0);

    std::string text = Capture(nsfctl + " dump " + db + " --json", code);
    ASSERT_EQ(code, 0);
    // The text includes the error output, so a stray message there would make it invalid JSON;
    // parse would then throw and fail the test.
    auto dump = nlohmann::json::parse(text);
    EXPECT_EQ(dump["replicaId"], "00000002000000FF");
    // All five start as null, which is how a note that was not found shows up later. Notes are
    // recognised by their content and not by position, so the order in which the dump lists them
    // does not matter.
    nlohmann::json memo, folder, profile, person, extra;
    for (const auto &note : dump["notes"]) {
        // note is const here, and the const operator[] of nlohmann::json needs the key to exist.
        // So items, name and value must be there in each dumped note, while kind and profile,
        // which not every note has, are asked for with contains() first.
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
    // The folder was described by its title "Junk" alone; the dump has to name it by the design
    // "junk".
    EXPECT_EQ(folder["design"], "junk");
    // Nested pairs of a string and a value make a JSON object, while a plain list of strings, as
    // used below, makes an array. The extra parentheses keep the commas inside the braces from
    // splitting the macro's arguments.
    EXPECT_EQ(profile["profile"], (nlohmann::json{{"name", "rvlanguage"}, {"user", "Ann"}}));
    // Answers a copy of the first item with that name, or null if there is none. Indexing a null
    // that is not const yields null again, so a missing item makes the comparison fail instead of
    // ending the program.
    auto value = [&](const nlohmann::json &note, const char *name) {
        for (const auto &item : note["items"])
            if (item["name"] == name)
                return item;
        return nlohmann::json();
    };
    EXPECT_EQ(value(memo, "N")["value"], 2.5);
    EXPECT_EQ(value(memo, "L")["type"], "TEXT_LIST");
    EXPECT_EQ(value(memo, "L")["value"], (nlohmann::json{"a", "b"}));
    // The time went in with whole seconds and comes back with hundredths: 06:32:00Z reads
    // 06:32:00.00Z in the dump.
    EXPECT_EQ(value(memo, "T")["value"]["time"], "2026-12-16T06:32:00.00Z");
    EXPECT_EQ(value(memo, "R")["value"]["rfc822"], (nlohmann::json{"From", ": ", "a@b.c"}));
    EXPECT_EQ(value(memo, "F")["value"]["md5"], "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(value(memo, "F")["value"]["size"], 3);
    // An item given by a numeric type and hex bytes has to come back with the same number and the
    // same bytes, without being interpreted on the way.
    EXPECT_EQ(value(memo, "X")["value"], (nlohmann::json{{"type", 4660}, {"hex", "00ff"}}));
    EXPECT_EQ(value(person, "FullName")["value"], (nlohmann::json{"CN=Ann Lee/O=Acme", "Ann Lee"}));
    // No option of the person command named a mail server; the value has to come from the
    // notes.ini that Capture passes on.
    EXPECT_EQ(value(person, "MailServer")["value"], "CN=Mail1/O=Acme");

    // The text dump names the same notes.
    std::string plain = Capture(nsfctl + " dump " + db + " --class 0x0008", code);
    EXPECT_EQ(code, 0);
    // The class filter must let the folder through and hold the documents back, which is why the
    // memo's form name may not appear anywhere in this dump.
    EXPECT_NE(plain.find("design \"junk\" kind folder"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("Memo"), std::string::npos);

    // The two codes divide the cases: 1 when the command line itself is wrong (no command, an
    // unknown one, a missing path, a malformed replica id), 2 when the line is well formed but the
    // work fails, as with an existing target, a missing file or a file that is no database.
    struct Failure {
        std::string args;
        int code;
    } failures[] = {
        {"", 1},
        {"frobnicate", 1},
        {"create", 1},
        {"build " + db + " " + dir + "/desc.json", 2}, // exists, no --force
        {"replica " + db + " XYZ", 1},
        {"dump " + dir + "/missing.nsf", 2},
        {"dump " + dir + "/desc.json", 2},
    };
    for (const Failure &failure : failures) {
        std::string output = Capture(nsfctl + " " + failure.args, code);
        EXPECT_EQ(code, failure.code) << failure.args << ": " << output;
    }
}

// Runs setup three times on the same two folders: the first run creates everything, the second
// meets the existing notes.ini and must refuse, the third gets --replace and must write a new one.
// Each run depends on what the one before it left.
TEST(Nsfctl, SetupWritesNotesIniAndTheDataDirectory) {
    std::string prog = Root() + "/setup-prog", data = Root() + "/setup-data";
    std::string templatePath = Root() + "/tpl.ntf";
    for (const std::string &made : {prog, data, templatePath}) // by a run before this one in the same process
        std::filesystem::remove_all(made);
    // The program folder alone is made beforehand; the data directory does not exist yet, so setup
    // has to create it, and its mode checked below is the one setup chose.
    std::filesystem::create_directories(prog);
    int code = -1;
    Capture(ProgramDir() + "/nsfctl create " + templatePath + " --template-name RavelinConfiguration", code);
    ASSERT_EQ(code, 0);
    // With no umask to take anything away, only the modes the stand-in asks for count. A first read of each
    // database makes its write-ahead log and index.
    const mode_t umaskBefore = ::umask(0);
    std::string output = Capture(ProgramDir() + "/nsfctl setup --prog " + prog + " --data " + data +
                                     " --server Mail1/Acme --template " + templatePath,
                                 code);
    // The dumps overwrite code, so setup's result is kept aside. The results are asserted only
    // after the umask is restored: a failing ASSERT returns from the test at once and would leave
    // the whole process, and the tests after this one, with umask 0.
    const int setupCode = code;
    int dumped = 0;
    for (const char *database : {"/names.nsf", "/mail.box"})
        if (Capture(ProgramDir() + "/nsfctl dump " + data + database, code); code == 0)
            ++dumped;
    ::umask(umaskBefore);
    ASSERT_EQ(setupCode, 0) << output;
    ASSERT_EQ(dumped, 2);
    std::ifstream ini(prog + "/notes.ini");
    std::stringstream content;
    content << ini.rdbuf();
    // The line feed at the end of each expected text matters: without it a longer value that
    // starts the same way would pass too. NotesProgram ends in a slash, Directory does not.
    EXPECT_NE(content.str().find("Directory=" + data + "\n"), std::string::npos);
    EXPECT_NE(content.str().find("NotesProgram=" + prog + "/\n"), std::string::npos);
    EXPECT_NE(content.str().find("ServerName=Mail1/Acme\n"), std::string::npos);
    // The databases (and the write-ahead logs SQLite makes beside them with their mode) are the server user's
    // alone; the folders let the server's group reach the logs and keep others out.
    using std::filesystem::perms;
    // As octal modes these are 0600 for the files and 0750 for the folders.
    const perms privateFile = perms::owner_read | perms::owner_write;
    const perms folder = perms::owner_all | perms::group_read | perms::group_exec;
    // The empty name stands for the data directory itself. The -wal and -shm files are there to be
    // checked because both databases were dumped above while the umask was 0.
    const std::pair<std::string, perms> modes[] = {
        {"", folder},
        {"/mail", folder},
        {"/names.nsf", privateFile},
        {"/names.nsf-wal", privateFile},
        {"/names.nsf-shm", privateFile},
        {"/mail.box", privateFile},
        {"/mail.box-wal", privateFile},
        {"/mail.box-shm", privateFile},
        {"/tpl.ntf", privateFile},
    };
    for (const auto &[file, mode] : modes) {
        ASSERT_TRUE(std::filesystem::exists(data + file)) << file;
        // The mask keeps the nine read, write and execute bits, so set-user-id, set-group-id or
        // sticky bits would go unnoticed here.
        EXPECT_EQ(std::filesystem::status(data + file).permissions() & perms::all, mode) << file;
    }
    // It will hold the community password: not for others to read.
    EXPECT_EQ(std::filesystem::status(prog + "/notes.ini").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);

    // A second setup leaves the notes.ini of the first, and the settings added to it since, as they are.
    { std::ofstream(prog + "/notes.ini", std::ios::app) << "rvl_community_password=secret\n"; }
    // Taken after the line was appended, so the comparison covers the added setting as well as
    // what setup wrote.
    const std::string before = Slurp(prog + "/notes.ini");
    // A server name other than the first run's: if the refused setup wrote anything after all, the
    // ServerName line would show it. The same arguments serve the --replace run, where the new
    // name must appear.
    const std::string again = " --server Other/Acme --template " + templatePath;
    output = Capture(ProgramDir() + "/nsfctl setup --prog " + prog + " --data " + data + again, code);
    EXPECT_EQ(code, 2);
    EXPECT_NE(output.find("nsfctl: " + prog + "/notes.ini exists; setup changed nothing"), std::string::npos) << output;
    EXPECT_EQ(Slurp(prog + "/notes.ini"), before);
    // --replace writes a new one over it, keeping its mode.
    std::filesystem::permissions(prog + "/notes.ini",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    output = Capture(ProgramDir() + "/nsfctl setup --replace --prog " + prog + " --data " + data + again, code);
    ASSERT_EQ(code, 0) << output;
    EXPECT_NE(Slurp(prog + "/notes.ini").find("ServerName=Other/Acme\n"), std::string::npos);
    // Replacing does not merge: a setting added by hand since the first setup is gone afterwards.
    EXPECT_EQ(Slurp(prog + "/notes.ini").find("rvl_community_password"), std::string::npos);
    // The mode was narrowed to 0600 just before. A newly made notes.ini gets 0640, as checked
    // above, so this value can only come from the file that was replaced.
    EXPECT_EQ(std::filesystem::status(prog + "/notes.ini").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Run by root on the server user's notes.ini, the edit must leave a file that user can still read: the new file
// would otherwise belong to root.
TEST(NsfctlIni, KeepsTheOwnerAndGroupOfTheFile) {
    // The test needs a file that belongs to someone else while it runs as root itself; without
    // that right chown would fail and nothing could be tested.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only the super-user can give the file to another owner to begin with";
    const std::string ini = FreshFolder("ini-owner") + "/notes.ini";
    std::ofstream(ini) << "[Notes]\nServerName=Mail1/Acme\n";
    // chown takes plain numbers, so neither the user nor the group has to exist on the machine.
    // They differ from each other and from 0, so a mix-up of the two or a file left to root would
    // show.
    constexpr uid_t kServerUser = 4242;
    constexpr gid_t kServerGroup = 4343;
    ASSERT_EQ(::chown(ini.c_str(), kServerUser, kServerGroup), 0);
    ASSERT_EQ(::chmod(ini.c_str(), 0640), 0);
    int code = -1;
    const std::string output = Capture(ProgramDir() + "/nsfctl ini " + ini + " rvl_community_account=4711", code);
    ASSERT_EQ(code, 0) << output;
    struct stat st {};
    ASSERT_EQ(::stat(ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kServerUser);
    EXPECT_EQ(st.st_gid, kServerGroup);
    // The wider mask also compares the set-user-id, set-group-id and sticky bits, which have to
    // stay clear.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // A name not yet in the file goes to its end, with the line feed the other lines use, and the
    // lines before it stay as they were.
    EXPECT_EQ(Slurp(ini), "[Notes]\nServerName=Mail1/Acme\nrvl_community_account=4711\n");
}

TEST(NsfctlIni, ReplacesTheFirstLineOfANameInPlaceAndRemovesEveryLineOfOne) {
    const std::string dir = FreshFolder("ini");
    const std::string ini = dir + "/notes.ini";
    // CR LF line ends, a comment that looks like a setting, a value with "=", and names repeated in other cases.
    const std::string original = "[Notes]\r\n; StandIn_SMTPPort=1\r\nDirectory=/d\r\nStandIn_SMTPPort=0\r\n"
                                 "Names=a=b\r\nstandin_smtpport=7\r\nrvl_x=1\r\nRVL_X=2\r\n";
    std::ofstream(ini, std::ios::binary) << original;
    // Narrower than the mode a new file usually gets, so an edit that writes a new file and
    // forgets the old one's mode is caught below.
    std::filesystem::permissions(ini, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    int code = -1;
    std::string output =
        Capture(ProgramDir() + "/nsfctl ini " + ini + " standin_smtpport=2526 NewOne=v --remove rvl_x", code);
    ASSERT_EQ(code, 0) << output;
    // Names match whatever their case. The first StandIn_SMTPPort line changes where it stands and
    // takes the spelling from the command line; the later one with 7 stays, and so does the
    // commented one. Both rvl_x lines go, and NewOne is added at the end with the file's own CR
    // LF.
    EXPECT_EQ(Slurp(ini), "[Notes]\r\n; StandIn_SMTPPort=1\r\nDirectory=/d\r\nstandin_smtpport=2526\r\nNames=a=b\r\n"
                          "standin_smtpport=7\r\nNewOne=v\r\n");
    // A name that no program reads is written all the same and named, as the server names it at its start; a
    // removal says nothing of the kind.
    EXPECT_EQ(output, ini + ": standin_smtpport replaced\n" + ini + ": NewOne added\n" + ini +
                          ": rvl_x removed (2 lines)\nnsfctl: no program reads \"NewOne\"\n");
    EXPECT_EQ(std::filesystem::status(ini).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Removing a name that is not there is reported but is no failure: the exit code stays 0, so a
    // script may repeat the command.
    EXPECT_EQ(Capture(ProgramDir() + "/nsfctl ini " + ini + " --remove Absent", code),
              ini + ": Absent is not set; nothing removed\n");
    EXPECT_EQ(code, 0);
    // A suggestion comes only when a known name is close enough: ServerNmae is answered with
    // ServerName, SpamHandlng gets the notice alone. Neither notice changes the exit code.
    EXPECT_EQ(Capture(ProgramDir() + "/nsfctl ini " + ini + " ServerNmae=Mail1/Acme SpamHandlng=2 ServerName=M", code),
              ini + ": ServerNmae added\n" + ini + ": SpamHandlng added\n" + ini +
                  ": ServerName added\nnsfctl: no program reads \"ServerNmae\"; did you mean ServerName?\n"
                  "nsfctl: no program reads \"SpamHandlng\"\n");
    EXPECT_EQ(code, 0);
    // All three settings were written, misspelt names included, in the order of the command line.
    // The leading CR LF proves that the first of them begins a line of its own.
    EXPECT_NE(Slurp(ini).find("\r\nServerNmae=Mail1/Acme\r\nSpamHandlng=2\r\nServerName=M\r\n"), std::string::npos);

    // What notes.ini cannot hold is refused before the file is touched: a line break would forge a second setting.
    const std::string kept = Slurp(ini);
    struct Case {
        std::string args, reason;
    } refused[] = {
        {"'a=b\nrvl_community_account=1'", "cannot set \"a\": the value holds a line break"},
        {"'a=b\r'", "the value holds a line break"},
        {"=x", "cannot set \"\": the name is empty"},
        {"--remove a=b", "cannot remove \"a=b\": the name holds '='"},
        {"';a=1'", "a name that starts with ';' or '[' is read as no setting"},
        {"' a=1'", "the name starts or ends with a blank"},
        {"noequals", "NAME=VALUE expected: noequals"},
        {"a=1 A=2", "A is named twice"},
        {"", "nothing to change"},
    };
    // The quoted cases rely on Words keeping blanks and line breaks inside quotes. The empty case
    // leaves a trailing blank that Words drops, so nsfctl receives the path alone. "a=1 A=2" is
    // refused because names are compared without regard to case, which would make it two values
    // for one setting.
    for (const Case &c : refused) {
        output = Capture(ProgramDir() + "/nsfctl ini " + ini + " " + c.args, code);
        EXPECT_EQ(code, 1) << c.args;
        EXPECT_NE(output.find(c.reason), std::string::npos) << c.args << ": " << output;
    }
    EXPECT_EQ(Slurp(ini), kept);
    // The arguments are in order here and the file is what fails, hence 2 and not 1. The command
    // edits an existing file and must not create one.
    output = Capture(ProgramDir() + "/nsfctl ini " + dir + "/absent.ini a=1", code);
    EXPECT_EQ(code, 2);
    EXPECT_NE(output.find("nsfctl: cannot read " + dir + "/absent.ini: "), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(dir + "/absent.ini"));
}

// Answers the array of notes in the JSON dump of a database. An ASSERT cannot be used in a
// function that returns a value, so a failed dump is recorded with EXPECT and an empty array goes
// back; loops over it then do nothing, and checks of the size fail in the calling test.
nlohmann::json DumpOf(const std::string &db) {
    int code = -1;
    std::string text = Capture(ProgramDir() + "/nsfctl dump " + db + " --json", code);
    EXPECT_EQ(code, 0) << text;
    return code == 0 ? nlohmann::json::parse(text)["notes"] : nlohmann::json::array();
}

// The documents of a dump whose items include name = value, as {item name: value}.
std::vector<std::map<std::string, nlohmann::json>> DocumentsWith(const nlohmann::json &notes, const std::string &name,
                                                                 const std::string &value) {
    // The result holds copies, so callers may pass the temporary that DumpOf returns and go on
    // using the documents after it is gone.
    std::vector<std::map<std::string, nlohmann::json>> found;
    for (const auto &note : notes) {
        // Profile notes are not left out here. If a note held two items of one name, the later
        // would win.
        std::map<std::string, nlohmann::json> items;
        for (const auto &item : note["items"])
            items[item["name"]] = item["value"];
        // count() comes first because operator[] of the map would add a null entry for a missing
        // name. The comparison is exact, case included, and a list never equals a text: a FullName
        // of ["Bob Stone"] is not found by "Bob Stone".
        if (items.count(name) && items[name] == value)
            found.push_back(items);
    }
    return found;
}

// Goes from the list of commands to the help of each one and then to the usage errors. None of
// these calls may open or create a database, though several name x.nsf.
TEST(NsfctlUsage, ListsEveryCommandOnOneLineAndNamesWhatIsMissing) {
    int code = -1;
    std::string usage = Capture(ProgramDir() + "/nsfctl", code);
    EXPECT_EQ(code, 1);
    for (const char *command :
         {"build", "create", "dump", "import", "ini", "person", "replica", "set", "setup", "stats", "users"}) {
        // The line feed and the two blanks tie the match to the start of a line; the blank after
        // the name keeps "set" from being found in "setup".
        const std::string line = std::string("\n  ") + command + " ";
        const size_t at = usage.find(line);
        ASSERT_NE(at, std::string::npos) << command << " not listed:\n" << usage;
        // The summary follows on the same line; the next line starts the next command.
        const size_t end = usage.find('\n', at + 1);
        // at points to the line feed before the command, and the search for the end starts one
        // character later so as not to find that one again. For "set" the searched text has 7
        // characters, so the distance must be at least 18: more than ten characters have to follow
        // the name.
        EXPECT_GT(end - at, line.size() + 10) << command;
        EXPECT_TRUE(end + 1 == usage.size() || usage.compare(end, 3, "\n  ") == 0) << command;
        // --help anywhere among a command's arguments answers its usage and 0, and runs nothing.
        for (const std::string &arguments : {std::string(" --help"), std::string(" x.nsf --help")}) {
            const std::string help = Capture(ProgramDir() + "/nsfctl " + command + arguments, code);
            EXPECT_EQ(code, 0) << command << arguments;
            // rfind with position 0 looks at the very start only, so this asks whether the text
            // begins with the given words. The same idiom is used for other outputs below.
            EXPECT_EQ(help.rfind(std::string("usage: nsfctl ") + command + " ", 0), 0u) << help;
        }
    }
    // The name is relative, so this looks in the working directory of the test. "create x.nsf
    // --help" was among the commands above and must not have made the file.
    EXPECT_FALSE(std::filesystem::exists("x.nsf"));
    EXPECT_EQ(Capture(ProgramDir() + "/nsfctl help set", code).rfind("usage: nsfctl set DB", 0), 0u);
    EXPECT_EQ(code, 0);

    // Required options are enforced and every usage error says why before the command's synopsis.
    struct Case {
        std::string args, reason;
    } cases[] = {
        {"person x.nsf --fullname A --shortname a --internet a@b", "--mailfile is required"},
        {"person x.nsf --shortname a --internet a@b --mailfile m", "--fullname is required"},
        {"setup --prog p --data d", "--server is required"},
        {"create x.nsf --replica 12", "16 hexadecimal digits"},
        {"dump", "one database path expected"},
        {"dump x.nsf --title", "unknown option --title"},
        {"create x.nsf --title", "no value after option --title"},
        {"frobnicate", "unknown command 'frobnicate'"},
        {"help frobnicate", "unknown command 'frobnicate'"},
    };
    // x.nsf does not exist, yet the code has to be 1 and not the 2 of a failing file: the
    // arguments are checked before any database is touched.
    for (const Case &c : cases) {
        std::string output = Capture(ProgramDir() + "/nsfctl " + c.args, code);
        EXPECT_EQ(code, 1) << c.args;
        EXPECT_NE(output.find(c.reason), std::string::npos) << c.args << ": " << output;
        EXPECT_NE(output.find("usage: nsfctl"), std::string::npos) << c.args << ": " << output;
    }
}

// One good file with all the liberties its format allows, followed through to its two results: the
// Person documents in names.nsf and the mail files on disk. The mail paths in the file are
// relative to the folder that holds names.nsf.
TEST(NsfctlUsers, CreatesEveryMailFileAndPersonDocumentOfTheFile) {
    const std::string dir = FreshFolder("users", "/mail");
    const std::string names = dir + "/names.nsf", nsfctl = ProgramDir() + "/nsfctl";
    int code = -1;
    Capture(nsfctl + " create " + names, code);
    ASSERT_EQ(code, 0);
    // The lines differ on purpose: a comment, an empty line, fields with and without blanks around
    // the semicolon, a CR LF line end, a mail file with and without .nsf, and a trailing semicolon
    // whose empty fifth field counts as no replica id. Three users must remain.
    std::ofstream(dir + "/users.txt") << "# full name; short name; internet address; mail file; replica id\n"
                                         "CN=Ann Lee/O=Acme; alee; ann@acme.test; mail/alee; 000000010000002A\n"
                                         "\n"
                                         "  Bob Stone ;bstone;bob@acme.test;mail/bstone.nsf\r\n"
                                         "CN=Cy Ng/OU=Sales/O=Acme; cng; cy@acme.test; mail/cng;\n";
    std::string output = Capture(nsfctl + " users " + names + " " + dir + "/users.txt", code);
    ASSERT_EQ(code, 0) << output;
    EXPECT_NE(output.find("3 users added"), std::string::npos) << output;

    const nlohmann::json notes = DumpOf(names);
    auto ann = DocumentsWith(notes, "InternetAddress", "ann@acme.test");
    auto bob = DocumentsWith(notes, "InternetAddress", "bob@acme.test");
    auto cy = DocumentsWith(notes, "InternetAddress", "cy@acme.test");
    // The size has to be asserted before element 0 is read below; a missing document would
    // otherwise be an access beyond the end.
    ASSERT_EQ(ann.size(), 1u);
    ASSERT_EQ(bob.size(), 1u);
    ASSERT_EQ(cy.size(), 1u);
    // A canonical name brings its common name along, as the directory lookup matches either.
    EXPECT_EQ(ann[0]["FullName"], (nlohmann::json{"CN=Ann Lee/O=Acme", "Ann Lee"}));
    EXPECT_EQ(bob[0]["FullName"], (nlohmann::json{"Bob Stone"}));
    // The common name is the CN part alone: the organizational unit goes as well as the
    // organization. Bob Stone's plain name, just above, has no such part and stays a list of one.
    EXPECT_EQ(cy[0]["FullName"], (nlohmann::json{"CN=Cy Ng/OU=Sales/O=Acme", "Cy Ng"}));
    EXPECT_EQ(ann[0]["ShortName"], (nlohmann::json{"alee"}));
    // MailFile keeps the spelling of the users file, with or without .nsf, while the files on disk
    // end in .nsf in both cases, as the replica calls below show.
    EXPECT_EQ(ann[0]["MailFile"], "mail/alee");
    EXPECT_EQ(bob[0]["MailFile"], "mail/bstone.nsf");
    EXPECT_EQ(ann[0]["MailServer"], "CN=Mail1/O=Acme"); // ServerName of notes.ini
    EXPECT_EQ(ann[0]["Form"], "Person");

    EXPECT_EQ(Capture(nsfctl + " replica " + dir + "/mail/alee.nsf", code), "000000010000002A\n");
    // No replica id was given for these two, so there is no value to compare; it is enough that
    // each file exists and opens as a database.
    for (const char *file : {"/mail/bstone.nsf", "/mail/cng.nsf"}) {
        Capture(nsfctl + " replica " + dir + file, code);
        EXPECT_EQ(code, 0) << file;
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/mail/bstone.nsf.nsf"));
}

// Covers two kinds of failure. A fault that can be seen in the file itself stops the run before
// the first user is added; a fault met while creating a mail file stops it at that line and keeps
// the users already done.
TEST(NsfctlUsers, AFaultyFileChangesNothingAndAFailureNamesItsLine) {
    const std::string dir = FreshFolder("users-faults", "/mail");
    const std::string names = dir + "/names.nsf", nsfctl = ProgramDir() + "/nsfctl";
    int code = -1;
    Capture(nsfctl + " create " + names, code);
    ASSERT_EQ(code, 0);
    const std::string good = "CN=Ann Lee/O=Acme; alee; ann@acme.test; mail/alee\n";
    struct Case {
        std::string second, reason;
    } cases[] = {
        {"Bob; bstone; bob@acme.test\n", "line 2: expected 4 or 5 fields separated by ';', found 3"},
        {"Bob; bstone; bob@acme.test; mail/b; 00000001000000XY\n", "line 2: the replica id must be 16 hexadecimal"},
        {"Bob; ; bob@acme.test; mail/b\n", "line 2: field 2 is empty"},
        {"Bob; bstone; bob@acme.test; ../b\n", "line 2: the mail file must be a path inside the data directory"},
        {"Bob; bstone; bob@acme.test; /tmp/b\n", "line 2: the mail file must be a path inside the data directory"},
        // A field echoed in a message cannot steer the terminal.
        {"Bob; bstone; bob@acme.test; ../b\x1b[2J\n", "inside the data directory: ../b?[2J\n"},
        {"Bob; bstone; bob@acme.test; mail/alee\n", "line 2: mail file mail/alee is given twice"},
        {"Bob; alee; bob@acme.test; mail/b\n", "line 2: short name alee is given twice"},
        {"Bob; bstone; bob@acme.test; mail/b; 1; 2\n", "line 2: expected 4 or 5 fields separated by ';', found 6"},
    };
    // The count is taken once and compared after all the cases, so a Person document left behind
    // by any of them would show.
    const size_t notesBefore = DumpOf(names).size();
    for (const Case &c : cases) {
        std::ofstream(dir + "/users.txt", std::ios::trunc) << good << c.second;
        std::string output = Capture(nsfctl + " users " + names + " " + dir + "/users.txt", code);
        EXPECT_EQ(code, 2) << c.second;
        EXPECT_NE(output.find(c.reason), std::string::npos) << c.second << ": " << output;
        EXPECT_FALSE(std::filesystem::exists(dir + "/mail/alee.nsf")) << c.second;
    }
    EXPECT_EQ(DumpOf(names).size(), notesBefore);
    std::string output = Capture(nsfctl + " users " + names + " " + dir + "/missing.txt", code);
    EXPECT_EQ(code, 2);
    EXPECT_NE(output.find("cannot read " + dir + "/missing.txt: No such file or directory"), std::string::npos)
        << output;

    // A mail file that exists already stops the run at its line; the users before it stay, the file is kept.
    std::ofstream(dir + "/mail/bstone.nsf") << "not a database";
    // The three users are well formed, so the run gets past the checks: the first is added, the
    // second finds its mail file taken, the third is never reached.
    std::ofstream(dir + "/users.txt", std::ios::trunc)
        << good << "Bob; bstone; bob@acme.test; mail/bstone\nCy; cng; cy@acme.test; mail/cng\n";
    output = Capture(nsfctl + " users " + names + " " + dir + "/users.txt", code);
    EXPECT_EQ(code, 2);
    EXPECT_NE(output.find("line 2: create " + dir + "/mail/bstone.nsf: "), std::string::npos) << output;
    EXPECT_NE(output.find("1 users were added before that line"), std::string::npos) << output;
    EXPECT_TRUE(std::filesystem::exists(dir + "/mail/alee.nsf"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/mail/cng.nsf"));
    // The file in the way keeps its content, although it is not a database.
    EXPECT_EQ(Slurp(dir + "/mail/bstone.nsf"), "not a database");
    // Only the first user's document is there. The second user has none either, so a mail file
    // that cannot be created leaves no Person document pointing to it.
    EXPECT_EQ(DocumentsWith(DumpOf(names), "Form", "Person").size(), 1u);
}

// The database holds two configuration documents and one profile note, so that a choice can match
// one, several or none of them. LogLevel is the item to watch: it starts as "3", becomes "4" in
// one document, and "5" may appear only after --all.
TEST(NsfctlSet, ChangesTheChosenDocumentsInPlace) {
    const std::string dir = FreshFolder("set");
    const std::string db = dir + "/RURizi.zor", nsfctl = ProgramDir() + "/nsfctl";
    std::ofstream(dir + "/config.json") << R"({"notes": [
        {"items": {"Form": "rvconfiguration", "ActiveConfiguration": "Yes", "ConfigurationName": "Main",
                   "LogLevel": "3", "Languages": ["de", "en"]}},
        {"items": {"Form": "rvconfiguration", "ActiveConfiguration": "No", "ConfigurationName": "Old",
                   "LogLevel": "3"}},
        {"profile": "rvprofile", "user": "000000010000002A", "items": {"stat_incoming": 3}}]})";
    int code = -1;
    Capture(nsfctl + " build " + db + " " + dir + "/config.json", code);
    ASSERT_EQ(code, 0);

    // The Languages list holds "en": a --where matches a list entry as well as a text.
    std::string output = Capture(nsfctl + " set " + db +
                                     " --where form=rvconfiguration --where Languages=en --text LogLevel=4"
                                     " --number SpamProbabilityThreshold=2.5 --list Languages=fr,it",
                                 code);
    ASSERT_EQ(code, 0) << output;
    // The choice was written as "form" while the item is called Form: item names match without
    // regard to case. The output starts with the note that was changed.
    EXPECT_EQ(output.rfind("changed note 0x", 0), 0u) << output;
    auto main = DocumentsWith(DumpOf(db), "ConfigurationName", "Main");
    auto old = DocumentsWith(DumpOf(db), "ConfigurationName", "Old");
    ASSERT_EQ(main.size(), 1u);
    ASSERT_EQ(old.size(), 1u);
    // --text stores a text, so the value is the string "4" and not the number 4. The next check
    // does the opposite for --number, on an item the document did not have before.
    EXPECT_EQ(main[0]["LogLevel"], "4");
    EXPECT_EQ(main[0]["SpamProbabilityThreshold"], 2.5);
    // --list splits its value at the commas and replaces the whole list; "de" and "en" do not
    // remain.
    EXPECT_EQ(main[0]["Languages"], (nlohmann::json{"fr", "it"}));
    EXPECT_EQ(main[0]["ActiveConfiguration"], "Yes");
    EXPECT_EQ(old[0]["LogLevel"], "3");

    // Several matches change nothing unless --all is given; no match changes nothing either.
    struct Case {
        std::string args;
        int code;
        std::string message;
    } cases[] = {
        {"--where Form=rvconfiguration --text LogLevel=5", 2, "2 documents of " + db + " match"},
        {"--where Form=rvconfiguration --where ActiveConfiguration=yes --text LogLevel=5", 2, "no document"},
        {"--where stat_incoming=3 --text LogLevel=5", 2, "no document"}, // profile notes only by --note
        {"--where Form=rvconfiguration", 1, "nothing to set"},
        {"--text LogLevel=5", 1, "either by --note or by --where"},
        {"--note 0x4 --where Form=x --text LogLevel=5", 1, "either by --note or by --where"},
        {"--note 12abc --text LogLevel=5", 1, "the note id must be a number"},
        {"--where Form --text LogLevel=5", 1, "--where needs ITEM=VALUE"},
        {"--where Form=rvconfiguration --text =5", 1, "--text needs NAME=VALUE"},
        {"--where Form=rvconfiguration --number N=ten", 1, "not a number: ten"},
    };
    // Code 2 means that the choice did not lead to exactly one document, code 1 that the arguments
    // are wrong. Values are compared with their case: ActiveConfiguration=yes misses the stored
    // "Yes", although item names are matched without it.
    for (const Case &c : cases) {
        output = Capture(nsfctl + " set " + db + " " + c.args, code);
        EXPECT_EQ(code, c.code) << c.args;
        EXPECT_NE(output.find(c.message), std::string::npos) << c.args << ": " << output;
    }
    // Most of the cases above tried to write LogLevel=5, and none may have succeeded, so the value
    // must not be found in either document.
    for (const auto &config : DocumentsWith(DumpOf(db), "Form", "rvconfiguration"))
        EXPECT_NE(config.at("LogLevel"), "5");

    output = Capture(nsfctl + " set " + db + " --where Form=rvconfiguration --all --text LogLevel=5", code);
    EXPECT_EQ(code, 0) << output;
    for (const auto &config : DocumentsWith(DumpOf(db), "Form", "rvconfiguration"))
        EXPECT_EQ(config.at("LogLevel"), "5");

    // --note reaches a profile note too; a note id that does not exist is a failure with the status text.
    unsigned profileId = 0;
    // The id is read from the dump because the test cannot know it beforehand; 0 stands for not
    // found.
    for (const auto &note : DumpOf(db))
        if (note.contains("profile"))
            profileId = note["id"];
    ASSERT_NE(profileId, 0u);
    // The id is passed in decimal here and in hexadecimal with 0x below; the option has to take
    // both.
    Capture(nsfctl + " set " + db + " --note " + std::to_string(profileId) + " --number stat_incoming=0", code);
    EXPECT_EQ(code, 0);
    for (const auto &note : DumpOf(db)) {
        if (note.contains("profile")) {
            // The profile was built with stat_incoming as its single item, so index 0 is that
            // item. It has to stay a number, now 0 instead of 3.
            EXPECT_EQ(note["items"][0]["type"], "NUMBER");
            EXPECT_EQ(note["items"][0]["value"], 0);
        }
    }
    // The id is well formed but no such note exists, so this is a failure of the work with code 2,
    // unlike "12abc" above, which is refused with 1.
    output = Capture(nsfctl + " set " + db + " --note 0x7FFFFFF0 --text A=b", code);
    EXPECT_EQ(code, 2);
    EXPECT_NE(output.find("open note 0x7FFFFFF0 of " + db + ": "), std::string::npos) << output;
}

// Builds a database with three hourly records of two servers, two user documents and three profile
// notes, then checks the two tables that stats makes of them. The gaps are deliberate: missing
// counters, a missing Type, an empty name and a profile without a user document.
TEST(NsfctlStats, ShowsTheStatisticsByServerAndHourAndTheUsersCounters) {
    const std::string dir = FreshFolder("stats");
    const std::string db = dir + "/RURizi.zor", nsfctl = ProgramDir() + "/nsfctl";
    std::ofstream(dir + "/stats.json") << R"({"notes": [
        {"items": {"Form": "Statistic", "ServerName": "Mail1/Acme", "Date": {"time": "2026-12-18T04:12:00Z"},
                   "Type": "Hour", "incoming": 4, "scanned": 4, "marked_spam": 1}},
        {"items": {"Form": "Statistic", "ServerName": "Mail1/Acme", "Date": {"time": "2026-12-18T03:59:00Z"},
                   "Type": "Hour", "incoming": 2, "scanned": 1, "sender_filter": 1, "custom_counter": 7}},
        {"items": {"Form": "Statistic", "ServerName": "Mail2/Acme", "Date": {"time": "2026-12-18T03:10:00Z"},
                   "incoming": 10}},
        {"items": {"Form": "rvProfile", "REPLICAID": "000000010000002A", "NAME": "",
                   "FULLNAME": "CN=Ann Lee/O=Acme", "FilePath": "mail/alee.nsf"}},
        {"items": {"Form": "rvProfile", "REPLICAID": "000000010000002B", "NAME": "Bob\nTotal", "FULLNAME": "Bob"}},
        {"profile": "rvProfile", "user": "000000010000002A", "items": {"stat_incoming": 3, "stat_spam": 1}},
        {"profile": "rvProfile", "user": "000000010000002B", "items": {"stat_incoming": 2.5}},
        {"profile": "rvProfile", "user": "00000001000000FF", "items": {"stat_language": 1}}]})";
    int code = -1;
    Capture(nsfctl + " build " + db + " " + dir + "/stats.json", code);
    ASSERT_EQ(code, 0);

    // Rows as their fields, so the test does not depend on the column widths.
    auto rows = [](const std::string &text) {
        // Fields are split at white space, so a heading or name that contains a blank takes
        // several fields: "Hour (UTC)" is two, and "CN=Ann Lee/O=Acme" is "CN=Ann" and
        // "Lee/O=Acme".
        std::vector<std::vector<std::string>> table;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> fields;
            std::istringstream words(line);
            for (std::string word; words >> word;)
                fields.push_back(word);
            table.push_back(fields);
        }
        return table;
    };
    using Row = std::vector<std::string>;
    auto table = rows(Capture(nsfctl + " stats " + db, code));
    ASSERT_EQ(code, 0);
    // table is captured by reference: after it is assigned again further down, the same lambda
    // searches the new output.
    auto has = [&](const Row &row) { return std::find(table.begin(), table.end(), row) != table.end(); };
    // Server, hour (two fields), then the counters in the fixed order, an unknown number item last.
    EXPECT_TRUE(has({"Server", "Hour", "(UTC)", "incoming", "scanned", "identified_spam", "marked_spam",
                     "sender_filter", "id_sender_filter", "identified_infected", "marked_infected",
                     "identified_language", "marked_language", "custom_counter"}));
    // The record is dated 03:59 and has to appear under 03:00: the time is cut down to its hour,
    // not rounded. Counters that the record lacks show as 0.
    EXPECT_TRUE(has({"Mail1/Acme", "2026-12-18", "03:00", "2", "1", "0", "0", "1", "0", "0", "0", "0", "0", "7"}));
    EXPECT_TRUE(has({"Mail1/Acme", "2026-12-18", "04:00", "4", "4", "0", "1", "0", "0", "0", "0", "0", "0", "0"}));
    EXPECT_TRUE(has({"Mail2/Acme", "2026-12-18", "03:00", "10", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}));
    // The sums of the three rows above: incoming 2 + 4 + 10 = 16, scanned 1 + 4 + 0 = 5,
    // marked_spam and sender_filter 1 each, custom_counter 7. The row has no hour, so the counters
    // follow the word Total directly.
    EXPECT_TRUE(has({"Total", "16", "5", "0", "1", "1", "0", "0", "0", "0", "0", "7"}));
    EXPECT_TRUE(
        has({"User", "Mail", "file", "Replica", "id", "stat_incoming", "stat_spam", "stat_infected", "stat_language"}));
    // Without a NAME the full name shows; without a FilePath (not imported yet) a dash.
    EXPECT_TRUE(has({"CN=Ann", "Lee/O=Acme", "mail/alee.nsf", "000000010000002A", "3", "1", "0", "0"}));
    // A line feed in a stored name cannot start a row of its own.
    EXPECT_TRUE(has({"Bob?Total", "-", "000000010000002B", "2.5", "0", "0", "0"}));
    // This profile note's user id matches no user document. Its counters are still shown, under a
    // substitute name and with a dash for the mail file.
    EXPECT_TRUE(has({"(no", "user", "document)", "-", "00000001000000FF", "0", "0", "0", "1"}));

    // The server is given in lower case and must still select Mail2/Acme.
    table = rows(Capture(nsfctl + " stats " + db + " --server mail2/acme", code));
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(has({"Mail1/Acme", "2026-12-18", "03:00", "2", "1", "0", "0", "1", "0", "0", "0", "0", "0", "7"}));
    // Ten counters and not eleven: custom_counter occurs only in a record of the other server, so
    // its column is gone once that server is filtered out.
    EXPECT_TRUE(has({"Total", "10", "0", "0", "0", "0", "0", "0", "0", "0", "0"}));
    // A server with no statistics is not an empty table: the failure names the servers that have some.
    std::string output = Capture(nsfctl + " stats " + db + " --server Mail3/Acme", code);
    EXPECT_EQ(code, 2);
    // The exact text also shows that Mail1/Acme is named once, although it has records for two
    // hours.
    EXPECT_EQ(output, "nsfctl: " + db +
                          " holds no statistics of server Mail3/Acme (statistics are there for: Mail1/Acme, "
                          "Mail2/Acme)\n");

    output = Capture(nsfctl + " stats " + dir + "/missing.zor", code);
    EXPECT_EQ(code, 2);
    EXPECT_NE(output.find("read " + dir + "/missing.zor: "), std::string::npos) << output;
}

} // namespace
