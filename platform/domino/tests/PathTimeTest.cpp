/* PathTimeTest.cpp - database paths and servers (separators, case, network paths, mapped and unknown
 * servers), notes.ini reading and rewriting, the directories, and the time conversions. */
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "DominoTestEnvironment.h"

using namespace dominotest;

namespace {

// Checks path resolution, notes.ini handling and time conversion through the C API, mostly with
// tables whose rows pair an input with the status and output expected. The tests share one
// process, and with it the runtime, the data directories and notes.ini, so what one test leaves
// behind the next one sees. Tests that point NSTANDIN_NOTESINI elsewhere call NotesTerm so that
// the next initialisation starts afresh, and end by restoring the good file and initialising
// again.
TEST(Paths, DatabasePathsResolveByServerSeparatorAndCase) {
    for (const std::string &made :
         {DataDir() + "/Users/Ann.nsf", DataDir() + "/RURizi.zor", std::string("Other/Acme!!remote.nsf")})
        NSFDbDelete(made.c_str()); // by a run before this one in the same process, if any
    std::filesystem::create_directories(DataDir() + "/Users");
    ASSERT_EQ(NSFDbCreate((DataDir() + "/Users/Ann.nsf").c_str(), 0, FALSE), NOERROR);
    ASSERT_EQ(NSFDbCreate((DataDir() + "/RURizi.zor").c_str(), 0, FALSE), NOERROR);
    ASSERT_EQ(NSFDbCreate((OtherDataDir() + "/remote.nsf").c_str(), 0, FALSE), NOERROR);
    // In 1352!!Mail1/Acme!!rurizi.zor the parts are port, server and file; in CN=mail1/O=ACME
    // neither the labels nor the letter case matter. ERR_SI_PATH is for text refused as a path,
    // such as one with .. or a drive letter, ERR_SI_FILE_NOT_FOUND for a well-formed path without
    // a file.
    struct Row {
        std::string path;
        STATUS expected;
    } rows[] = {
        {"RURizi.zor", NOERROR},
        {"rurizi.ZOR", NOERROR},
        {"users/ann.nsf", NOERROR},
        {"USERS\\ANN.NSF", NOERROR},
        {"./users//ann.nsf", NOERROR},
        {DataDir() + "/Users/Ann.nsf", NOERROR},
        {"Mail1/Acme!!users/ann.nsf", NOERROR},
        {"CN=mail1/O=ACME!!rurizi.zor", NOERROR},
        {"1352!!Mail1/Acme!!rurizi.zor", NOERROR},
        {"Other/Acme!!REMOTE.nsf", NOERROR},
        {"Nowhere/Acme!!rurizi.zor", ERR_SI_SERVER_NOT_RESPONDING},
        {"Mail1!!rurizi.zor", ERR_SI_SERVER_NOT_RESPONDING}, // a different number of components
        {"mail/missing.nsf", ERR_SI_FILE_NOT_FOUND},
        {"C:\\Domino\\Data\\rurizi.zor", ERR_SI_PATH},
        {"mail/../rurizi.zor", ERR_SI_PATH},
        {"Mail1/Acme!!", ERR_SI_PATH},
        {"a!!b!!c!!d", ERR_SI_PATH},
        {"", ERR_SI_PATH},
        {"mail", ERR_SI_NOT_A_FILE},
    };
    for (const Row &row : rows) {
        DBHANDLE db = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen(row.path.c_str(), &db), row.expected) << row.path;
        if (db)
            NSFDbClose(db);
    }
    // Creation treats a case-insensitive match as existing.
    EXPECT_EQ(NSFDbCreate("rurizi.zor", 0, FALSE), ERR_SI_FILE_EXISTS);
}

TEST(Paths, NetworkPathsSplitAndJoin) {
    // The buffers are not cleared between rows. The a!!b!!c!!d row follows the TCP row, so its
    // empty strings match only if a failing parse clears all three outputs.
    char port[MAXPATH], server[MAXPATH], file[MAXPATH], out[MAXPATH];
    // The number of parts decides their meaning: one is a file, two are server and file, three are
    // port, server and file. Four parts or an empty file are refused.
    struct Row {
        const char *path;
        STATUS expected;
        const char *port, *server, *file;
    } rows[] = {
        {"names.nsf", NOERROR, "", "", "names.nsf"},
        {"Mail1/Acme!!mail/a.nsf", NOERROR, "", "Mail1/Acme", "mail/a.nsf"},
        {"TCP!!Mail1/Acme!!mail/a.nsf", NOERROR, "TCP", "Mail1/Acme", "mail/a.nsf"},
        {"a!!b!!c!!d", ERR_SI_PATH, "", "", ""},
        {"Mail1!!", ERR_SI_PATH, "", "", ""},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(OSPathNetParse(row.path, port, server, file), row.expected) << row.path;
        EXPECT_STREQ(port, row.port);
        EXPECT_STREQ(server, row.server);
        EXPECT_STREQ(file, row.file);
    }
    std::string longFile(300, 'f');
    EXPECT_EQ(OSPathNetParse(longFile.c_str(), port, server, file), ERR_SI_PATH);
    EXPECT_EQ(OSPathNetConstruct(nullptr, "", "names.nsf", out), NOERROR);
    EXPECT_STREQ(out, "names.nsf");
    EXPECT_EQ(OSPathNetConstruct("TCP", "Mail1/Acme", "a.nsf", out), NOERROR);
    EXPECT_STREQ(out, "TCP!!Mail1/Acme!!a.nsf");
    // Server, separator and file name make 10 + 2 + 250 = 262 characters, which is refused rather
    // than cut.
    EXPECT_EQ(OSPathNetConstruct(nullptr, "Mail1/Acme", std::string(250, 'f').c_str(), out), ERR_SI_TOO_LONG);
}

// Puts notes.ini back as it was when made, for the tests after one that writes to it.
class NotesIniKeeper {
public:
    NotesIniKeeper() {
        std::ifstream in(path_, std::ios::binary);
        before_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Runs also when a failed ASSERT returns early from the test. Truncating drops the lines added
    // since.
    ~NotesIniKeeper() { std::ofstream(path_, std::ios::binary | std::ios::trunc) << before_; }
    NotesIniKeeper(const NotesIniKeeper &) = delete;
    NotesIniKeeper &operator=(const NotesIniKeeper &) = delete;

private:
    const std::string path_ = Root() + "/notes.ini";
    std::string before_;
};

TEST(Paths, NotesIniVariablesDirectoriesAndAddressBooks) {
    // Has to come before the first write, since it restores what it reads here: Absent and Later
    // are gone again after the test.
    const NotesIniKeeper keeper;
    char buf[MAXPATH];
    EXPECT_TRUE(OSGetEnvironmentString("servername", buf, sizeof buf));
    EXPECT_STREQ(buf, "CN=Mail1/O=Acme");
    EXPECT_TRUE(OSGetEnvironmentString("DUP", buf, sizeof buf));
    EXPECT_STREQ(buf, "first"); // the first occurrence wins, its CR dropped
    EXPECT_FALSE(OSGetEnvironmentString("; a comment", buf, sizeof buf));
    EXPECT_FALSE(OSGetEnvironmentString("Absent", buf, sizeof buf));
    EXPECT_STREQ(buf, "");
    ASSERT_EQ(OSSetEnvironmentVariable("Absent", "now=here"), NOERROR);
    // Set as Absent and found as absent, so names ignore case. The value keeps its own equals
    // sign: only the first one splits a line.
    EXPECT_TRUE(OSGetEnvironmentString("absent", buf, sizeof buf));
    EXPECT_STREQ(buf, "now=here");
    // An outside rewrite of the file is seen too.
    { std::ofstream(Root() + "/notes.ini", std::ios::app) << "Later=1\n"; }
    EXPECT_TRUE(OSGetEnvironmentString("Later", buf, sizeof buf));

    EXPECT_EQ(OSGetDataDirectory(buf), DataDir().size());
    EXPECT_EQ(std::string(buf), DataDir());
    OSGetExecutableDirectory(buf);
    EXPECT_EQ(std::string(buf).back(), '/');

    WORD count = 0, total = 0;
    DHANDLE list = NULLHANDLE;
    ASSERT_EQ(NAMEGetAddressBooks(nullptr, 0, &count, &total, &list), NOERROR);
    EXPECT_EQ(count, 2);
    const char *names = static_cast<const char *>(OSLockObject(list));
    // total counts bytes with the terminators: two names of 9 characters and a NUL each make 20.
    // The explicit length is needed because a string built from the literal alone would end at the
    // first NUL.
    EXPECT_EQ(std::string(names, total), std::string("names.nsf\0extra.nsf\0", 20));
    OSUnlockObject(list);
    EXPECT_EQ(OSMemFree(list), NOERROR);
    ASSERT_EQ(NAMEGetAddressBooks("Other/Acme", 0, &count, &total, &list), NOERROR);
    names = static_cast<const char *>(OSLockObject(list));
    EXPECT_EQ(std::string(names), "Other/Acme!!names.nsf");
    OSMemFree(list);
    EXPECT_EQ(NAMEGetAddressBooks("Unknown", 0, &count, &total, &list), ERR_SI_SERVER_NOT_RESPONDING);
    // list still held the handle freed above, so null here means that the failing call cleared it.
    EXPECT_EQ(list, NULLHANDLE);
}

TEST(Paths, InitialisationFailsWithoutNotesIniUntilNotesTerm) {
    std::string good = Root() + "/notes.ini";
    NotesTerm();
    setenv("NSTANDIN_NOTESINI", (Root() + "/missing.ini").c_str(), 1);
    DBHANDLE db = NULLHANDLE;
    char buf[MAXPATH] = "stale";
    // No NotesInit comes first: the open itself starts the initialisation and reports its failure.
    EXPECT_EQ(NSFDbOpen("names.nsf", &db), ERR_SI_NOT_INITIALISED);
    EXPECT_EQ(OSGetDataDirectory(buf), 0);
    EXPECT_STREQ(buf, "");
    // The status texts are the library's own: they tell the failure also while nothing else can be done.
    const std::pair<STATUS, std::string> texts[] = {
        {ERR_SI_NOT_INITIALISED, "The Domino runtime could not be initialised: cannot read notes.ini " + Root() +
                                     "/missing.ini: No such file or directory"},
        {ERR_SI_FILE_NOT_FOUND, "File does not exist"},
        {0x1234, "Unknown status 0x1234"},
    };
    for (const auto &[status, text] : texts) {
        char out[256] = "stale";
        EXPECT_EQ(OSLoadString(NULLHANDLE, status, out, sizeof out), text.size());
        EXPECT_EQ(out, text);
    }
    setenv("NSTANDIN_NOTESINI", good.c_str(), 1);
    EXPECT_EQ(NotesInit(), ERR_SI_NOT_INITIALISED); // the failure sticks until the runtime is ended
    NotesTerm();
    EXPECT_EQ(NotesInit(), NOERROR);
}

// Each way notes.ini can fail to give a data directory is named in the status text, with the file or folder at
// fault, so the administrator knows what to mend; once initialised, the text is the general one again.
TEST(Paths, AFailedInitialisationNamesTheFileOrFolderAtFault) {
    const std::string good = Root() + "/notes.ini";
    const std::string prefix = "The Domino runtime could not be initialised: ";
    std::filesystem::create_directories(Root() + "/folder.ini");
    // A relative Directory is expected under Root(), where the ini files lie: gone/data becomes
    // Root()/gone/data. file.ini names itself, a path that exists but is no folder. The escape
    // byte of the last case must come back as the visible text \x1B, so that no control sequence
    // reaches a terminal.
    struct Case {
        std::string ini;      // notes.ini's path
        const char *contents; // written there when not null
        std::string text;
    } cases[] = {
        {Root() + "/folder.ini", nullptr, "cannot read notes.ini " + Root() + "/folder.ini: Is a directory"},
        {Root() + "/nodir.ini", "[Notes]\nServerName=Mail1/Acme\n",
         "notes.ini " + Root() + "/nodir.ini names no Directory"},
        {Root() + "/gone.ini", "Directory=gone/data\n",
         "data directory " + Root() + "/gone/data: No such file or directory"},
        {Root() + "/file.ini", "Directory=file.ini\n", "data directory " + Root() + "/file.ini: Not a directory"},
        {Root() + "/escaped.ini", "Directory=/no\x1b[2Jwhere\n",
         "data directory /no\\x1B[2Jwhere: No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ini);
        if (c.contents != nullptr)
            std::ofstream(c.ini) << c.contents;
        // Clears the failure of the case before, which would otherwise stick and give that case's
        // text again.
        NotesTerm();
        setenv("NSTANDIN_NOTESINI", c.ini.c_str(), 1);
        EXPECT_EQ(NotesInit(), ERR_SI_NOT_INITIALISED);
        char out[512] = "stale";
        OSLoadString(NULLHANDLE, ERR_SI_NOT_INITIALISED, out, sizeof out);
        EXPECT_EQ(out, prefix + c.text);
    }
    setenv("NSTANDIN_NOTESINI", good.c_str(), 1);
    NotesTerm();
    EXPECT_EQ(NotesInitExtended(0, nullptr), NOERROR);
    char out[256] = "stale";
    OSLoadString(NULLHANDLE, ERR_SI_NOT_INITIALISED, out, sizeof out);
    EXPECT_STREQ(out, "The Domino runtime could not be initialised: notes.ini or data directory missing");
}

// A notes.ini saved by an editor that marks the file as UTF-8 and leaves blanks after values is read as it shows:
// the data directory is found and the values have no blanks at their ends, but the password keeps its own.
TEST(Paths, NotesIniIsReadAsAnEditorShowsIt) {
    const std::string good = Root() + "/notes.ini";
    const std::string edited = Root() + "/edited.ini";
    // The UTF-8 mark is a literal of its own because the D of Directory, if it followed directly,
    // would be read as one more hex digit of \xBF. A reader that kept the mark would take it as
    // part of the name Directory.
    std::ofstream(edited, std::ios::binary) << "\xEF\xBB\xBF"
                                            << "Directory=" << DataDir() << " \t\r\n"
                                            << "ServerName=Mail1/Acme \r\n"
                                            << "rvl_community_password= pass \r\n";
    NotesTerm();
    setenv("NSTANDIN_NOTESINI", edited.c_str(), 1);
    EXPECT_EQ(NotesInit(), NOERROR);
    char buf[MAXPATH] = "stale";
    // The call fills buf before the string is built from it, since arguments are evaluated before
    // the constructor runs.
    EXPECT_EQ(std::string(buf, OSGetDataDirectory(buf)), DataDir());
    EXPECT_TRUE(OSGetEnvironmentString("ServerName", buf, sizeof buf));
    EXPECT_STREQ(buf, "Mail1/Acme");
    EXPECT_TRUE(OSGetEnvironmentString("rvl_community_password", buf, sizeof buf));
    EXPECT_STREQ(buf, " pass ");
    setenv("NSTANDIN_NOTESINI", good.c_str(), 1);
    NotesTerm();
    EXPECT_EQ(NotesInit(), NOERROR);
}

TEST(Time, TextConversionsFollowTheSettings) {
    INTLFORMAT ymd{};
    ymd.Flags = INTL_YMD | INTL_24HOUR | INTL_ZERO_PAD;
    std::strcpy(ymd.DateSep, "-");
    std::strcpy(ymd.TimeSep, ":");
    TFMT dateTime{0, 2, 0, 1};
    // Only the first row has its parts in range and in year-month-day order. The others fail for
    // one reason each: hour 24, month 13, 29 February outside a leap year, the wrong order, no
    // time, and text left over.
    struct Row {
        const char *text;
        STATUS expected;
    } rows[] = {
        {"1978-11-03 03:00:00", NOERROR},
        {"1978-11-03 24:00:00", ERR_SI_TIME_TEXT},
        {"1978-13-03 03:00:00", ERR_SI_TIME_TEXT},
        {"1978-02-29 03:00:00", ERR_SI_TIME_TEXT},
        {"03/11/1978 03:00:00", ERR_SI_TIME_TEXT},
        {"1978-11-03", ERR_SI_TIME_TEXT},
        {"1978-11-03 03:00:00 trailing", ERR_SI_TIME_TEXT},
    };
    for (const Row &row : rows) {
        char text[80];
        std::strcpy(text, row.text);
        char *cursor = text;
        TIMEDATE time{};
        EXPECT_EQ(ConvertTextToTIMEDATE(&ymd, &dateTime, &cursor, 80, &time), row.expected) << row.text;
        if (row.expected == NOERROR) {
            EXPECT_EQ(cursor, text + std::strlen(row.text));
            // The time is held in hundredths of a second: 3 * 3600 * 100 = 1,080,000. That is the
            // hour of the text unshifted, so the test needs a zone without an offset from GMT.
            EXPECT_EQ(time.Innards[0], 3u * 3600 * 100);
            // The date is a Julian day number: 2,440,588 for 1 January 1970 plus 3,228 days gives
            // 3 November 1978.
            EXPECT_EQ(time.Innards[1], 2443816u);
            char out[80];
            WORD length = 0;
            // Null settings and format give the default text, day first, though the input had the
            // year first. Its 10 + 1 + 8 characters are the length checked below, without the
            // terminator.
            ASSERT_EQ(ConvertTIMEDATEToText(nullptr, nullptr, &time, out, sizeof out, &length), NOERROR);
            EXPECT_STREQ(out, "03/11/1978 03:00:00");
            EXPECT_EQ(length, 19);
            TIME local{};
            local.GM = time;
            ASSERT_FALSE(TimeGMToLocal(&local));
            EXPECT_EQ(local.year, 1978);
            EXPECT_EQ(local.weekday, 6); // a Friday
            EXPECT_EQ(local.hour, 3);
        }
    }
    // maxLen bounds the text read.
    char text[] = "1978-11-03 03:00:00";
    char *cursor = text;
    TIMEDATE time{};
    // 13 characters reach only to "1978-11-03 03", so the time is incomplete although the buffer
    // goes on.
    EXPECT_EQ(ConvertTextToTIMEDATE(&ymd, &dateTime, &cursor, 13, &time), ERR_SI_TIME_TEXT);
    TIME far{};
    // Day 6,000,000 lies beyond the year 11,000. TimeGMToLocal reports failure by returning TRUE.
    far.GM = TIMEDATE{{0, 6000000}};
    EXPECT_TRUE(TimeGMToLocal(&far));
}

} // namespace
