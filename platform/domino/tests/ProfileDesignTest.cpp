/* ProfileDesignTest.cpp - profile notes by key, create-and-copy and design refresh on a template built by
 * nsfctl from a description, folders and the design-note look-up, and the information buffer. */
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DominoTestEnvironment.h"

using namespace dominotest;

namespace {

// Exercises profile notes, design copy and refresh, folders and the information buffer on
// databases made for each test, and reads the results back through the API. A profile is addressed
// by name and user, and storing it takes the same pair as opening it. The design test builds a
// template with nsfctl, copies it, rebuilds it at the same path and refreshes the copy, which is
// tied to its template by the design class in its information buffer.
std::string ProfileValue(DBHANDLE db, const char *name, const char *user) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NSFProfileOpen(db, name, static_cast<WORD>(std::strlen(name)), user,
                             static_cast<WORD>(user ? std::strlen(user) : 0), TRUE, &note),
              NOERROR);
    std::string value = Text(note, "Value");
    NSFNoteClose(note);
    return value;
}

TEST(Profiles, KeyedByNameInAnyCaseAndExactUserAndCreatedWhenMissing) {
    Db db(NewDatabase("profiles"));
    EXPECT_EQ(ProfileValue(db.handle, "rvconfiguration", nullptr), ""); // opening a missing one gives an empty note
    // The names differ only in case and so mean one profile name, while Ann and ann are two users.
    // The three writes therefore have to give three separate notes.
    struct Write {
        const char *name;
        const char *user;
        const char *value;
    } writes[] = {
        {"rvConfiguration", nullptr, "none"}, {"rvconfiguration", "Ann", "ann"}, {"RVCONFIGURATION", "ann", "lower"}};
    for (const Write &write : writes) {
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFProfileOpen(db.handle, write.name, static_cast<WORD>(std::strlen(write.name)), write.user,
                                 static_cast<WORD>(write.user ? std::strlen(write.user) : 0), TRUE, &note),
                  NOERROR);
        ASSERT_EQ(NSFItemSetText(note, "Value", write.value, static_cast<WORD>(std::strlen(write.value))), NOERROR);
        // The store takes the same name and user as the open, because they are the key under which
        // later opens find the note.
        ASSERT_EQ(NSFProfileUpdate(note, write.name, static_cast<WORD>(std::strlen(write.name)), write.user,
                                   static_cast<WORD>(write.user ? std::strlen(write.user) : 0)),
                  NOERROR);
        NSFNoteClose(note);
    }
    // An empty user of length 0 means the same as a null one.
    EXPECT_EQ(ProfileValue(db.handle, "RvConfiguration", ""), "none");
    EXPECT_EQ(ProfileValue(db.handle, "rvconfiguration", "Ann"), "ann");
    EXPECT_EQ(ProfileValue(db.handle, "rvconfiguration", "ann"), "lower");

    // A second store through NSFNoteUpdate keeps the profile's note id.
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFProfileOpen(db.handle, "rvconfiguration", 15, nullptr, 0, TRUE, &note), NOERROR);
    NOTEID before = 0, after = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &before);
    ASSERT_EQ(NSFItemSetText(note, "Value", "again", 5), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteGetInfo(note, _NOTE_ID, &after);
    NSFNoteClose(note);
    EXPECT_EQ(before, after);
    // Read through a fresh handle, so the value comes from the database and not from the note
    // changed above.
    EXPECT_EQ(ProfileValue(db.handle, "rvconfiguration", nullptr), "again");
}

TEST(Profiles, TwoHandlesOpenedOnAMissingProfileStoreOneNote) {
    Db db(NewDatabase("profiletwice"));
    NOTEHANDLE first = NULLHANDLE, second = NULLHANDLE, stored = NULLHANDLE;
    ASSERT_EQ(NSFProfileOpen(db.handle, "rvProfile", 9, "u1", 2, TRUE, &first), NOERROR);
    // Both opens come before either store, so neither can find the other's note.
    ASSERT_EQ(NSFProfileOpen(db.handle, "rvProfile", 9, "u1", 2, TRUE, &second), NOERROR);
    ASSERT_EQ(NSFItemSetText(first, "Value", "first", 5), NOERROR);
    ASSERT_EQ(NSFProfileUpdate(first, "rvProfile", 9, "u1", 2), NOERROR);
    // The second was made as new too, with a UNID of its own: its store replaces the note the first stored.
    ASSERT_EQ(NSFItemSetText(second, "Value", "second", 6), NOERROR);
    ASSERT_EQ(NSFProfileUpdate(second, "rvProfile", 9, "u1", 2), NOERROR);
    ASSERT_EQ(NSFProfileOpen(db.handle, "rvProfile", 9, "u1", 2, FALSE, &stored), NOERROR);
    NOTEID firstId = 0, secondId = 0, storedId = 0;
    NSFNoteGetInfo(first, _NOTE_ID, &firstId);
    NSFNoteGetInfo(second, _NOTE_ID, &secondId);
    NSFNoteGetInfo(stored, _NOTE_ID, &storedId);
    // Rules out that the ids compared below are equal only because they are all still 0.
    EXPECT_NE(firstId, 0u);
    EXPECT_EQ(secondId, firstId);
    EXPECT_EQ(storedId, firstId);
    EXPECT_EQ(Text(stored, "Value"), "second");
    NSFNoteClose(stored);
    NSFNoteClose(first);
    NSFNoteClose(second);
}

// Builds a template with nsfctl: forms, a view, a folder, an agent, a profile note without and one with user.
std::string BuildTemplate(const std::string &name, const std::string &formTitle) {
    std::string description = Root() + "/" + name + ".json";
    // The temporary stream closes at the end of the statement, so the description is complete on
    // disk when nsfctl reads it. formTitle goes into the JSON as it is and must not hold a quote
    // or a backslash.
    std::ofstream(description) << R"({"title": "Config Template", "templateName": "RavelinConfiguration",
      "notes": [
        {"class": "form", "title": ")"
                               << formTitle << R"("},
        {"class": "view", "title": "Configurations", "items": {"$Formula": "SELECT Form=\"x\""}},
        {"class": "folder", "title": "TemplateFolder"},
        {"class": "agent", "title": ["Clean statistics", "CleanStats"], "items": {"$UpdatedBy": ["A"]}},
        {"profile": "rvlanguage", "items": {"rvlrvevent": ["nab_import=User Import"]}},
        {"profile": "rvlanguage", "user": "someone", "items": {"x": "y"}},
        {"class": "document", "items": {"Form": "Doc"}}
      ]})";
    std::string path = DataDir() + "/" + name + ".ntf";
    // With --force a second build under the same name replaces the template, which the refresh
    // test relies on.
    EXPECT_EQ(Nsfctl({"build", path, description, "--force"}), 0);
    return path;
}

// A multiset, because the number of notes in a class matters: a view and a folder both count as
// NOTE_CLASS_VIEW, so the copy has that class twice.
struct Census {
    std::multiset<WORD> classes;
};

// NSFSearch calls this for each note it passes, with the Census that Classes handed over as param.
// Returning NOERROR lets the search go on.
STATUS Count(void *param, SEARCH_MATCH *match, ITEM_TABLE *) {
    static_cast<Census *>(param)->classes.insert(match->NoteClass);
    return NOERROR;
}

std::multiset<WORD> Classes(DBHANDLE db) {
    Census census;
    // Without a formula and with all class bits set in the mask, documents would show up here too
    // if they had been copied.
    EXPECT_EQ(NSFSearch(db, NULLHANDLE, nullptr, 0, 0xFFFF, nullptr, Count, &census, nullptr), NOERROR);
    return census.classes;
}

TEST(Design, CreateAndCopyTakesTheDesignAndRefreshReplacesIt) {
    std::string templatePath = BuildTemplate("config", "rvProfile");
    std::string copyPath = DataDir() + "/copy-of-config.zor";
    NSFDbDelete(copyPath.c_str()); // the copy of a run before this one in the same process, if any
    DBHANDLE copy = NULLHANDLE;
    ASSERT_EQ(NSFDbCreateAndCopy(templatePath.c_str(), copyPath.c_str(), NOTE_CLASS_ALLNONDATA, 0, 0, &copy), NOERROR);
    EXPECT_EQ(NSFDbCreateAndCopy(templatePath.c_str(), copyPath.c_str(), NOTE_CLASS_ALLNONDATA, 0, 0, nullptr),
              ERR_SI_FILE_EXISTS);
    char info[NSF_INFO_SIZE], field[NSF_INFO_SIZE];
    ASSERT_EQ(NSFDbInfoGet(copy, info), NOERROR);
    NSFDbInfoParse(info, INFOPARSE_TITLE, field, sizeof field);
    EXPECT_STREQ(field, "Config Template");
    NSFDbInfoParse(info, INFOPARSE_CLASS, field, sizeof field);
    EXPECT_STREQ(field, "");
    NSFDbInfoParse(info, INFOPARSE_DESIGN_CLASS, field, sizeof field);
    // The description's templateName arrives as the design class while the class stays empty: the
    // copy follows a template but is none itself.
    EXPECT_STREQ(field, "RavelinConfiguration");
    // Design notes, the icon and the template's profile note without user; no documents.
    EXPECT_EQ(Classes(copy), (std::multiset<WORD>{NOTE_CLASS_FORM, NOTE_CLASS_VIEW, NOTE_CLASS_VIEW, NOTE_CLASS_ICON,
                                                  NOTE_CLASS_FILTER}));
    EXPECT_EQ(ProfileValue(copy, "rvlanguage", nullptr), ""); // no Value item, but the note exists:
    NOTEHANDLE profile = NULLHANDLE;
    // Opening gives an empty note for an absent profile, so success alone proves nothing. The
    // rvlrvevent entry checked next has to come from the template.
    ASSERT_EQ(NSFProfileOpen(copy, "rvlanguage", 10, nullptr, 0, TRUE, &profile), NOERROR);
    EXPECT_EQ(NSFItemGetTextListEntries(profile, "rvlrvevent"), 1);
    NSFNoteClose(profile);
    DBREPLICAINFO a{}, b{};
    Db source(templatePath);
    NSFDbReplicaInfoGet(copy, &a);
    NSFDbReplicaInfoGet(source.handle, &b);
    EXPECT_NE(std::memcmp(&a.ID, &b.ID, sizeof a.ID), 0);

    // A document and a folder of the copy's own survive a refresh; the form is replaced by the template's new one.
    NOTEID doc = AddDocument(copy, {{"Form", "rvProfile"}});
    NOTEID ownFolder = 0;
    ASSERT_EQ(FolderCreate(copy, NULLHANDLE, 0, NULLHANDLE, "Mine", 0xFFFF, 0, 0, &ownFolder), NOERROR);
    // The same name gives the same file, now with another form title. DesignRefresh gets no path
    // to it and has to find it by the design class.
    BuildTemplate("config", "rvProfileV2");
    ASSERT_EQ(DesignRefresh(nullptr, copy, 0, nullptr, nullptr), NOERROR);
    NOTEID id = 0;
    EXPECT_EQ(NIFFindDesignNoteExt(copy, "RVPROFILEV2", NOTE_CLASS_FORM, "", &id, 0), NOERROR);
    EXPECT_EQ(NIFFindDesignNoteExt(copy, "rvProfile", NOTE_CLASS_FORM, "", &id, 0), ERR_SI_NOTE_NOT_FOUND);
    // Folders and views share NOTE_CLASS_VIEW, and the flag pattern narrows the look-up to
    // folders. That is why Configurations, a view, is not found with it below.
    EXPECT_EQ(NIFFindDesignNoteExt(copy, "mine", NOTE_CLASS_VIEW, DFLAGPAT_FOLDER, &id, 0), NOERROR);
    // The same id shows that the folder was kept, not deleted and made again.
    EXPECT_EQ(id, ownFolder);
    EXPECT_EQ(NIFFindDesignNoteExt(copy, "Configurations", NOTE_CLASS_VIEW, DFLAGPAT_FOLDER, &id, 0),
              ERR_SI_NOTE_NOT_FOUND);
    NOTEHANDLE kept = NULLHANDLE;
    EXPECT_EQ(NSFNoteOpen(copy, doc, 0, &kept), NOERROR);
    NSFNoteClose(kept);

    // Without a design class there is nothing to refresh from.
    Db plain(NewDatabase("plain"));
    EXPECT_EQ(DesignRefresh(nullptr, plain.handle, 0, nullptr, nullptr), ERR_SI_NO_TEMPLATE);
    NSFDbClose(copy);
}

TEST(Design, FoldersRefuseDuplicatesAndTakeOnlyStoredNotes) {
    Db db(NewDatabase("folders"));
    // The start value of again shows whether a failed create touches its output: it must still be
    // 12345 afterwards.
    NOTEID folder = 0, again = 12345;
    ASSERT_EQ(FolderCreate(db.handle, NULLHANDLE, 0, NULLHANDLE, "Spam", 4, 0, 0, &folder), NOERROR);
    EXPECT_EQ(FolderCreate(db.handle, db.handle, 0, NULLHANDLE, "SPAM", 4, 0, 0, &again), ERR_FOLDER_EXISTS);
    EXPECT_EQ(again, 12345u);
    NOTEID doc = AddDocument(db.handle, {{"Form", "Memo"}});
    DHANDLE table = NULLHANDLE;
    BOOL inserted = FALSE;
    // The table acts as a set: the second insert of doc reports FALSE and the count stays 1.
    ASSERT_EQ(IDCreateTable(sizeof(NOTEID), &table), NOERROR);
    ASSERT_EQ(IDInsert(table, doc, &inserted), NOERROR);
    EXPECT_TRUE(inserted);
    ASSERT_EQ(IDInsert(table, doc, &inserted), NOERROR);
    EXPECT_FALSE(inserted);
    EXPECT_EQ(IDEntries(table), 1u);
    EXPECT_EQ(FolderDocAdd(db.handle, NULLHANDLE, folder, table, 0), NOERROR);
    EXPECT_EQ(FolderDocAdd(db.handle, NULLHANDLE, doc, table, 0), ERR_SI_NOT_FOLDER);
    // No note in this small database has the id doc + 400. One such id fails the call, although
    // doc in the same table is stored.
    ASSERT_EQ(IDInsert(table, doc + 400, &inserted), NOERROR);
    EXPECT_EQ(FolderDocAdd(db.handle, NULLHANDLE, folder, table, 0), ERR_SI_NOTE_NOT_FOUND);
    EXPECT_EQ(IDDestroyTable(table), NOERROR);
    EXPECT_EQ(IDDestroyTable(table), ERR_SI_INVALID_HANDLE);
}

TEST(Design, InfoBufferFieldsParseAndModify) {
    // The fields are lines in a fixed order: title, categories, class, design class. Lines that
    // are not there read as empty.
    char info[NSF_INFO_SIZE] = "Title\nCats";
    char out[8];
    struct Row {
        WORD field;
        const char *expected;
    } rows[] = {{INFOPARSE_TITLE, "Title"},
                {INFOPARSE_CATEGORIES, "Cats"},
                {INFOPARSE_CLASS, ""},
                {INFOPARSE_DESIGN_CLASS, ""}};
    for (const Row &row : rows) {
        NSFDbInfoParse(info, row.field, out, sizeof out);
        EXPECT_STREQ(out, row.expected);
    }
    // The class, not yet present, gets an empty line so that the design class stays the fourth
    // field.
    NSFDbInfoModify(info, INFOPARSE_DESIGN_CLASS, "Klass");
    EXPECT_STREQ(info, "Title\nCats\n\nKlass");
    // The size includes the terminator, so 4 leaves room for three characters.
    NSFDbInfoParse(info, INFOPARSE_DESIGN_CLASS, out, 4);
    EXPECT_STREQ(out, "Kla");
    std::string longTitle(200, 't');
    NSFDbInfoModify(info, INFOPARSE_TITLE, longTitle.c_str());
    // The title of 200 characters is longer than the whole buffer, so the text is cut to 127
    // characters and a terminator, with no room for the later fields.
    EXPECT_EQ(std::strlen(info), 127u);
    Db db(NewDatabase("info"));
    // Set and get keep the text as it is, with the empty categories line and the newline at the
    // end.
    ASSERT_EQ(NSFDbInfoSet(db.handle, "New\n\nTpl\n"), NOERROR);
    ASSERT_EQ(NSFDbInfoGet(db.handle, info), NOERROR);
    EXPECT_STREQ(info, "New\n\nTpl\n");
}

} // namespace
