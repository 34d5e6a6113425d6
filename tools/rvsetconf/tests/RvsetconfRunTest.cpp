// Runs rvsetconf in a stand-in installation whose configuration database rvmkconf made, as the installer does:
// the customer section written to a file and read back as an INI file, each field set and stored, the product
// version's installed-update note and server profile, and the failures, which change nothing.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domino/types.h"

#include "common/DominoApiTools.h"

#include "tests/support/DatabaseReader.h"
#include "tests/support/ToolInstallation.h"

namespace {

using namespace tool_test;
namespace fs = std::filesystem;

// The name serves twice: as the key under which the server profile is read, and as the value
// expected in a note's installed_on_server.
constexpr char kServer[] = "Mail1/Acme";
// SetField prints this prefix for every CustomerProfileError, so opening the profile, updating it
// and writing the output file share it; the text after it tells them apart.
const std::string kProfileWriteFailure =
    "Could not update customer profile, or could not write customer profile to file: ";

// The first item of that name decides. A missing item gives "<absent>", which keeps it apart from
// an item stored with an empty value; the tests rely on that difference.
std::string ValueOf(const std::vector<StoredItem> &items, const std::string &name) {
    for (const StoredItem &item : items) {
        if (item.name == name) {
            return item.value;
        }
    }
    return "<absent>";
}

// Everything the tool may write: the documents and the customer and server profile notes of RURizi.zor.
struct Stored {
    std::vector<std::vector<StoredItem>> documents;
    std::vector<StoredItem> customer;
    std::vector<StoredItem> server;
    // Compares member by member, and the vectors element by element, so the order of notes and
    // items counts as well as their values.
    bool operator==(const Stored &) const = default;
};

// Opens the database anew on each call, so it sees what the last tool run left. The check on
// IsOpen is an EXPECT because an ASSERT can't be used in a function that returns a value.
Stored ReadStored() {
    DatabaseReader database(DataDirectory() + "/RURizi.zor");
    EXPECT_TRUE(database.IsOpen());
    Stored stored;
    for (NOTEID id : database.NoteIds(NOTE_CLASS_DOCUMENT)) {
        stored.documents.push_back(database.Items(id));
    }
    stored.customer = database.ProfileItems("rvcustomerprofile");
    // Server profiles are kept per server name, so this lookup needs the name as a second key; the
    // customer profile has none.
    stored.server = database.ProfileItems("rvserverprofile", kServer);
    return stored;
}

// Picks by the Form item, so a document of another form doesn't disturb the counts.
std::vector<std::vector<StoredItem>> InstalledUpdateNotes(const Stored &stored) {
    std::vector<std::vector<StoredItem>> notes;
    for (const auto &items : stored.documents) {
        if (ValueOf(items, "Form") == "rvinstallationupdatenote") {
            notes.push_back(items);
        }
    }
    return notes;
}

// Asks the API in the test's own process for the id that the tool should have stored. Each wide
// character is cut to one char, which keeps the text only while it is ASCII.
std::string NamesReplicaId() {
    std::wstring id;
    DominoApiTools::GetNamesReplicaId(id);
    return std::string(id.begin(), id.end());
}

// The arguments are those after the domino path: {path} gives the tool a count of 3, the file
// call, and {field, value} a count of 4, the field call. An inject such as "NSFNoteUpdate=0x3E07"
// makes the named API call fail with that status. Failures too are expected on standard output, so
// the error output must stay empty.
RunOutput RunSetconf(const std::vector<std::string> &afterDirectory, const std::string &inject = "") {
    RunOutput output = RunTool(ToolCall("rvsetconf", afterDirectory, inject));
    EXPECT_EQ(output.errorOutput, "");
    return output;
}

// Sections of an INI file, keys and values as written; lines end with CR LF.
std::map<std::string, std::map<std::string, std::string>> ReadIni(const std::string &text) {
    // A key met twice in a section keeps its last value, keys before the first header land under
    // "", and a section without keys doesn't appear at all.
    std::map<std::string, std::map<std::string, std::string>> sections;
    std::string section;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        // Without a further CR LF, end is npos and the count is larger than what is left; substr
        // cuts it to the rest of the text, and the next line then ends the loop.
        const std::string line = text.substr(start, end - start);
        start = end == std::string::npos ? text.size() : end + 2;
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
        } else if (const std::size_t equals = line.find('='); equals != std::string::npos) {
            // Splits at the first equals sign, so "a=b=c" gives key "a" and value "b=c". The empty
            // line that closes a section has no equals sign and is passed over.
            sections[section][line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return sections;
}

class RvsetconfRun : public ::testing::Test {
protected:
    // Each test starts from the database as rvmkconf makes it, not from what the test before stored.
    void SetUp() override {
        // The two side files go with the database, so nothing left in them can meet the newly made
        // one. Removing a file that isn't there is no error, which covers the first test.
        for (const char *file : {"RURizi.zor", "RURizi.zor-wal", "RURizi.zor-shm"}) {
            fs::remove(DataDirectory() + "/" + file);
        }
        CreateConfigurationDatabase();
    }
};

TEST_F(RvsetconfRun, EachFieldIsSetAndStored) {
    struct Case {
        std::string field;
        std::string value;
    };
    // The cases run on one database, one after another. The contact is first set to "Ann Lee" and
    // then to "", so the last case shows that an empty value overwrites an older one, not merely
    // that it is missing.
    const std::vector<Case> cases = {
        {"customer_email", "a@b.test"},
        {"customer_organization", "Acme Müller & Søn"},
        {"customer_contact", "Ann Lee"},
        {"customer_contact", ""}, // an empty value is stored empty
        {"product_path", "C:\\Program Files\\Ravelin"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field + "=" + c.value);
        const RunOutput run = RunSetconf({c.field, c.value});
        EXPECT_EQ(run.lines, (std::vector<std::string>{"field:  " + c.field + ", value: " + c.value}));
        EXPECT_EQ(run.exitCode, 1);
        const Stored stored = ReadStored();
        EXPECT_EQ(ValueOf(stored.customer, c.field), c.value);
        EXPECT_EQ(ValueOf(stored.customer, "db_replica_id"), NamesReplicaId());
    }
}

TEST_F(RvsetconfRun, TheCustomerSectionIsWrittenAsAnIniFileThatReplacesTheOldOne) {
    // Only two fields are set; the contact and the product path stay unset and must still appear
    // in the file, with empty values.
    ASSERT_EQ(RunSetconf({"customer_organization", "Acme Müller"}).exitCode, 1);
    ASSERT_EQ(RunSetconf({"customer_email", "a@b.test"}).exitCode, 1);
    const std::string path = RootDirectory() + "/support/out.ini";
    fs::create_directories(RootDirectory() + "/support");
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the tool runs. They far outnumber those of the section, so a file that was overwritten but
    // not cut would show a tail of x.
    std::ofstream(path) << std::string(4096, 'x'); // an older, longer file

    const RunOutput run = RunSetconf({path});
    EXPECT_EQ(run.lines, std::vector<std::string>{});
    EXPECT_EQ(run.exitCode, 1);
    const std::string replicaId = NamesReplicaId();
    // Compares the whole file, which fixes the order of the keys, the line ends and the closing
    // empty line.
    EXPECT_EQ(ReadFile(path), "[CustomerProfile]\r\ncustomer_organization=Acme Müller\r\ncustomer_contact=\r\n"
                              "customer_email=a@b.test\r\ndb_replica_id=" +
                                  replicaId +
                                  "\r\nproduct_path=\r\ncustomer_language=\r\ndomino_version=8.5.3\r\n"
                                  "version_good=yes\r\n\r\n");
    const auto ini = ReadIni(ReadFile(path));
    // Must be an ASSERT: at() below throws when the section is missing.
    ASSERT_EQ(ini.count("CustomerProfile"), 1u);
    const auto &section = ini.at("CustomerProfile");
    EXPECT_EQ(section.at("customer_organization"), "Acme Müller");
    EXPECT_EQ(section.at("customer_contact"), "");
    EXPECT_EQ(section.at("customer_email"), "a@b.test");
    EXPECT_EQ(section.at("product_path"), "");

    // A release that cannot be read is written as 0.0.0, not reported.
    const RunOutput unreadable = RunSetconf({path}, "NSFDbGetMajMinVersion=0x3E07");
    EXPECT_EQ(unreadable.exitCode, 1);
    // The auto makes a copy, which is needed here: at() returns a reference into a map that is
    // gone after this statement. The reference taken from the named ini above has no such limit.
    const auto fallback = ReadIni(ReadFile(path)).at("CustomerProfile");
    EXPECT_EQ(fallback.at("domino_version"), "0.0.0");
    EXPECT_EQ(fallback.at("version_good"), "no");
}

TEST_F(RvsetconfRun, TheProductVersionIsAlsoAnInstalledUpdateAndTheServersVersion) {
    // The same version is recorded twice on purpose: each run adds a note of its own, while the
    // two profiles just get the same value again.
    for (int run = 0; run < 2; ++run) {
        const RunOutput output = RunSetconf({"product_version", "2.0.1.0"});
        EXPECT_EQ(output.lines, (std::vector<std::string>{"field:  product_version, value: 2.0.1.0"}));
        EXPECT_EQ(output.exitCode, 1);
    }
    const Stored stored = ReadStored();
    const auto notes = InstalledUpdateNotes(stored);
    ASSERT_EQ(notes.size(), 2u) << "every run records its install";
    for (const auto &note : notes) {
        EXPECT_EQ(ValueOf(note, "install_item"), "Domino Module");
        EXPECT_EQ(ValueOf(note, "update_version"), "2.0.1.0");
        EXPECT_EQ(ValueOf(note, "installed_on_server"), kServer);
        // The subject is the component and the version joined without a blank.
        EXPECT_EQ(ValueOf(note, "Subject"), "Domino Module2.0.1.0");
        // The date depends on when the test runs, so only its presence is checked.
        EXPECT_NE(ValueOf(note, "installed_date"), "<absent>");
    }
    EXPECT_EQ(ValueOf(stored.server, "rvl_version"), "2.0.1.0");
    // The customer profile is written last, after the note and the server profile, so this value
    // shows that the sequence ran to its end.
    EXPECT_EQ(ValueOf(stored.customer, "product_version"), "2.0.1.0");
}

// Case counts and blanks count; the profile is written back all the same, which stores the directory's replica id.
TEST_F(RvsetconfRun, AnUnknownFieldIsRefusedAndTheProfileWrittenBack) {
    // The near misses are a capital inside, a trailing blank and a capital in front. The last
    // would record an update note if names were compared without regard to case, hence the check
    // on the notes below.
    for (const std::string field : {"customer_Email", "customer_email ", "Product_version"}) {
        SCOPED_TRACE(field);
        const RunOutput run = RunSetconf({field, "a@b.test"});
        EXPECT_EQ(run.lines, (std::vector<std::string>{"field:  " + field + ", value: a@b.test", "Invalid field."}));
        EXPECT_EQ(run.exitCode, 0);
        const Stored stored = ReadStored();
        EXPECT_EQ(ValueOf(stored.customer, "customer_email"), "<absent>");
        EXPECT_EQ(ValueOf(stored.customer, "db_replica_id"), NamesReplicaId());
        EXPECT_EQ(InstalledUpdateNotes(stored).size(), 0u);
    }
}

// Each failure prints its one line, ends with 0 and leaves the database and the output file as they were.
TEST_F(RvsetconfRun, FailuresPrintTheirLineEndWithZeroAndWriteNothing) {
    // This call also stores the replica id, so the profile is complete before the snapshot is
    // taken.
    ASSERT_EQ(RunSetconf({"customer_contact", "Ann Lee"}).exitCode, 1); // a stored profile to keep
    const std::string io = StatusText(0x3E07);
    const std::string missingFolderFile = RootDirectory() + "/missing/out.ini";
    // Used with a failing profile open. The profile is loaded before the output file is touched,
    // so the file must not come into being.
    const std::string outputFile = RootDirectory() + "/failure.ini";
    struct Case {
        std::vector<std::string> arguments;
        std::string inject;
        std::vector<std::string> lines;
    };
    // The expected lines show how far a run came: "field:" is printed only after the profile has
    // loaded, so it is missing when the open fails and present when the update fails. The product
    // version cases all fail before the note is stored, since the server profile is loaded first;
    // a later failure would leave the note behind. Five arguments pass the minimum count, and are
    // refused only after the load.
    const std::vector<Case> cases = {
        {{missingFolderFile}, "", {kProfileWriteFailure + "Could not open file " + missingFolderFile}},
        {{"product_version", ""},
         "",
         {"field:  product_version, value: ", "Could not update customer profile: Can not create note: Version is "
                                              "empty."}},
        {{outputFile},
         "NSFProfileOpen:rvcustomerprofile=0x3E07",
         {kProfileWriteFailure + "Could not open Customer profile: " + io}},
        {{"customer_email", "a@b.test"},
         "NSFProfileOpen:rvcustomerprofile=0x3E07",
         {kProfileWriteFailure + "Could not open Customer profile: " + io}},
        {{"customer_email", "a@b.test"},
         "NSFProfileUpdate:rvcustomerprofile=0x3E07",
         {"field:  customer_email, value: a@b.test",
          kProfileWriteFailure + "Could not update configuration-profile: " + io}},
        {{"product_version", "2.0.1.0"}, // notes.ini names no server
         "OSGetEnvironmentString:ServerName=1",
         {"field:  product_version, value: 2.0.1.0",
          "Could not update customer profile: Can not create note: Server is empty."}},
        {{"product_version", "2.0.1.0"},
         "NSFProfileOpen:rvserverprofile=0x3E07",
         {"field:  product_version, value: 2.0.1.0",
          "Could not update server profile: Could not open server profile document. " + io}},
        {{"product_version", "2.0.1.0"},
         "NSFNoteUpdate=0x3E07",
         {"field:  product_version, value: 2.0.1.0",
          "Could not update customer profile: Can not create note:NSFNoteUpdate failed: " + io}},
        {{"customer_email", "a@b.test", "extra"}, "", {"Invalid number of arguments(5)"}},
    };
    // One snapshot serves all cases, as none may change anything. A case that does write therefore
    // makes the cases after it fail too.
    const Stored before = ReadStored();
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments) + " " + c.inject);
        const RunOutput run = RunSetconf(c.arguments, c.inject);
        EXPECT_EQ(run.lines, c.lines);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_TRUE(ReadStored() == before) << "something was written";
        EXPECT_FALSE(fs::exists(missingFolderFile));
        EXPECT_FALSE(fs::exists(outputFile));
    }
}

// Output paths as the file system holds them: a name that is no UTF-8 is used byte for byte; a symbolic link, with
// or without its target, is refused with a line that says so and stays as it was. A customer field holding line
// breaks and control characters adds no key to the file and no line to the console.
TEST_F(RvsetconfRun, OutputPathsKeepTheirBytesAndLinksAreRefused) {
    const std::string folder = RootDirectory() + "/paths";
    // Starts from an empty folder: create_symlink fails on an existing name, and the listing
    // further down must hold nothing from an earlier run.
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string target = folder + "/target.ini";
    std::ofstream(target) << "kept";
    fs::create_symlink(target, folder + "/link.ini");
    // The target is never created, so a tool that followed the link would bring absent.ini into
    // being.
    fs::create_symlink(folder + "/absent.ini", folder + "/dangling.ini");
    const std::string linkRefusal = ": it is a symbolic link; give the path of the file it points to";
    struct Case {
        std::string path;
        std::vector<std::string> lines;
        int exitCode;
    };
    const std::vector<Case> cases = {
        {folder + "/caf\xE9.ini", {}, 1}, // Latin-1, no UTF-8
        {folder + "/\xFF\xFE.ini", {}, 1},
        {folder + "/link.ini", {kProfileWriteFailure + "Could not open file " + folder + "/link.ini" + linkRefusal}, 0},
        {folder + "/dangling.ini",
         {kProfileWriteFailure + "Could not open file " + folder + "/dangling.ini" + linkRefusal},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const RunOutput run = RunSetconf({c.path});
        EXPECT_EQ(run.lines, c.lines);
        EXPECT_EQ(run.exitCode, c.exitCode);
        if (c.exitCode == 1) {
            // With a start position of 0, rfind looks at the beginning only, so 0 means that the
            // file starts with the section header.
            EXPECT_EQ(ReadFile(c.path).rfind("[CustomerProfile]\r\n", 0), 0u) << "the file under its own bytes";
        }
    }
    // A link replaced by a regular file would fail here, and one written through would change the
    // target checked below.
    EXPECT_TRUE(fs::is_symlink(folder + "/link.ini"));
    EXPECT_TRUE(fs::is_symlink(folder + "/dangling.ini"));
    EXPECT_EQ(ReadFile(target), "kept");
    EXPECT_FALSE(fs::exists(folder + "/absent.ini"));
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order. The sort compares chars as unsigned bytes, which
    // puts the name starting with 0xFF last.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"caf\xE9.ini", "dangling.ini", "link.ini", "target.ini", "\xFF\xFE.ini"}))
        << "nothing written under another name";

    // Written raw, this value would break the line and start a second version_good key. The tool
    // turns each control character into four visible ones, so CR LF becomes \x0D\x0A, on the
    // console and in the file alike.
    const RunOutput field = RunSetconf({"customer_organization", "Acme\r\nversion_good=no\x1b[2J\x07"});
    EXPECT_EQ(field.lines, (std::vector<std::string>{
                               "field:  customer_organization, value: Acme\\x0D\\x0Aversion_good=no\\x1B[2J\\x07"}));
    // Written after the folder was listed, so this name isn't among those expected above.
    const std::string path = folder + "/fields.ini";
    ASSERT_EQ(RunSetconf({path}).exitCode, 1);
    const std::string written = ReadFile(path);
    const auto section = ReadIni(written).at("CustomerProfile");
    EXPECT_EQ(section.at("customer_organization"), "Acme\\x0D\\x0Aversion_good=no\\x1B[2J\\x07");
    EXPECT_EQ(section.at("version_good"), "yes");
    // The header, eight keys and the empty line make ten line feeds; a raw line break in the value
    // would make eleven. The count is needed beside the check on version_good, because ReadIni
    // keeps the last value of a repeated key and the tool's own line comes later.
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 10) << "nine lines and the empty one";
}

} // namespace
