// The classes rvmkconf calls around its steps, run in this process on the test installation's databases:
// NsfDbInfo, ResignTemplateAgents and RavelinDefaultProfile, with failures driven by status injection.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domino/api.h"
#include "domino/standin.h"

#include "common/TextEncoding.h"

#include "tests/support/FaultTable.h"
#include "tests/support/TypedItems.h"
#include "tools/rvmkconf/NsfDbInfo.h"
#include "tools/rvmkconf/RavelinDefaultProfile.h"
#include "tools/rvmkconf/ResignTemplateAgents.h"
#include "tools/rvmkconf/tests/Installation.h"

namespace mkconf_test {
namespace {

// Calls the three rvmkconf classes directly on a small database that the fixture creates anew for
// each test and removes nothing from afterwards but its open handle. The tests seed that database,
// call one class and then read the result back from the database or its file rather than trusting
// the object that wrote it. Failure tests arm an injected status, make the call and disarm it
// before reading back, because the reading uses the same API. The status below is the one injected
// throughout, so expected messages end in its text. TearDown compares the open note and memory
// handles with the counts taken in SetUp.
constexpr STATUS kFailure = 0x3E07;

// Returns the first item of that name. The marker for a missing item differs from an empty string,
// so a removed item and an emptied one can be told apart.
std::string Value(const std::vector<StoredItem> &items, const std::string &name) {
    for (const StoredItem &item : items) {
        if (item.name == name) {
            return item.value;
        }
    }
    return "<absent>";
}

class StepClasses : public ::testing::Test {
protected:
    void SetUp() override {
        Reset();
        // Injections are process-wide, so one left behind by another test could otherwise fail the
        // calls that build the database.
        NSTANDIN_ClearInjections();
        path_ = DataDirectory() + "/unit.nsf";
        // TRUE forces creation over an existing file, so the test starts empty even though they
        // all share this path.
        ASSERT_EQ(NSFDbCreate(path_.c_str(), 0, TRUE), NOERROR);
        ASSERT_EQ(NSFDbOpen(path_.c_str(), &database_), NOERROR);
        // The two modify calls only edit this buffer; NSFDbInfoSet is what stores it. The design
        // class stays empty, which the database info test relies on.
        char info[NSF_INFO_SIZE] = {};
        NSFDbInfoModify(info, INFOPARSE_TITLE, "Unit");
        NSFDbInfoModify(info, INFOPARSE_CLASS, "UnitTemplate");
        ASSERT_EQ(NSFDbInfoSet(database_, info), NOERROR);
        // Taken last, so whatever the set-up itself holds open belongs to the baseline and is not
        // counted as a leak.
        NSTANDIN_OpenHandles(&openAtStart_);
    }
    void TearDown() override {
        NSTANDIN_ClearInjections();
        // A note left open by a failed step would be found by the next NotesTerm of this process, in another test.
        NSTANDIN_OPENHANDLES open{};
        NSTANDIN_OpenHandles(&open);
        EXPECT_EQ(open.notes, openAtStart_.notes) << "notes left open";
        EXPECT_EQ(open.memory, openAtStart_.memory) << "memory handles left open";
        // Closes the handle currently in database_, so a test that recreates the file must store
        // its new handle there.
        NSFDbClose(database_);
    }

    std::string StatusLine() const { return StatusText(kFailure); }

    // Stores an agent note; a null title leaves "$TITLE" out.
    NOTEID AddAgent(const char *title, bool withUpdatedBy) {
        // The checks here are EXPECT because gtest's ASSERT macros return without a value, which a
        // method returning a NOTEID cannot do.
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(database_, &note), NOERROR);
        const WORD noteClass = NOTE_CLASS_FILTER;
        NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
        if (title != nullptr) {
            EXPECT_EQ(test_support::SetItem(note, test_support::TextItem("$TITLE", title)), NOERROR);
        }
        if (withUpdatedBy) {
            EXPECT_EQ(test_support::SetItem(note, test_support::ListItem("$UpdatedBy", {"CN=Builder/O=Acme"})),
                      NOERROR);
        }
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        // The ID is read after the update because a new note gets its ID when it is first stored.
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        NSFNoteClose(note);
        return id;
    }

    // Agents by title: their items.
    std::map<std::string, std::vector<StoredItem>> Agents() {
        // Reads through the path instead of database_. The map holds one entry per title, so a
        // test that may leave two agents of the same title has to count note IDs instead.
        DatabaseReader reader(path_);
        return reader.DesignNotes(NOTE_CLASS_FILTER);
    }

    std::string path_;
    DBHANDLE database_ = NULLHANDLE;
    NSTANDIN_OPENHANDLES openAtStart_{};
};

TEST_F(StepClasses, DatabaseInfoCarriesTheTemplateNameIntoTheDesignClass) {
    DBHANDLE templateHandle = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("VOVaze002.ntf", &templateHandle), NOERROR);
    EXPECT_EQ(NsfDbInfo(templateHandle).GetTemplateName(), "RavelinConfiguration");
    NSFDbClose(templateHandle);

    NsfDbInfo info(database_);
    EXPECT_EQ(info.GetTemplateName(), "UnitTemplate");
    info.SetDesignClass("RavelinConfiguration");
    // Each temporary NsfDbInfo reads the database anew, so it shows what is stored and not the
    // pending value inside info.
    EXPECT_EQ(NsfDbInfo(database_).GetField(INFOPARSE_DESIGN_CLASS), "") << "only Save writes";
    info.Save();
    EXPECT_EQ(NsfDbInfo(database_).GetField(INFOPARSE_DESIGN_CLASS), "RavelinConfiguration");

    NOTEHANDLE icon = NULLHANDLE;
    // NOTE_ID_SPECIAL with a note class opens the icon note without knowing its real ID.
    ASSERT_EQ(NSFNoteOpen(database_, NOTE_ID_SPECIAL | NOTE_CLASS_ICON, 0, &icon), NOERROR);
    // The title item holds one line per field: title, categories, template name, design class.
    // Categories were never set, hence the empty second line.
    EXPECT_EQ(Value(ItemsOf(icon), "$TITLE"), "Unit\n\nUnitTemplate\nRavelinConfiguration");
    NSFNoteClose(icon);

    // A field never gives more than 127 bytes.
    NsfDbInfo longInfo(database_);
    longInfo.SetDesignClass(std::string(200, 'x'));
    EXPECT_LE(longInfo.GetField(INFOPARSE_DESIGN_CLASS).size(), 127u);
}

TEST_F(StepClasses, DatabaseInfoFailuresNameTheirStep) {
    struct Case {
        test_support::Fault fault;
        std::string message;
        bool infoWritten;
    };
    // The rows follow the order of the steps in Save. Database info is written first, so only its
    // own failure leaves the old value; a later failure on the icon note does not roll it back.
    const std::vector<Case> cases = {
        {{"NSFDbInfoSet"}, "NSFDbInforSet failed: ", false},
        {{"NSFNoteOpen"}, "Could not open icon note: ", true},
        {{"NSFItemSetText", "$TITLE"}, "Could not set text on icon note:", true},
        {{"NSFNoteUpdate"}, "Could not update note: ", true},
        {{"NSFNoteClose"}, "Could not close note: ", true},
    };
    int round = 0;
    test_support::RunFaultTable(
        cases,
        [&](const auto &c, const test_support::FaultSwitch &fault) {
            // A new name per round (Class1, Class2 and so on) keeps a value written by an earlier
            // round from passing as this round's result.
            const std::string designClass = "Class" + std::to_string(++round);
            NsfDbInfo info(database_);
            info.SetDesignClass(designClass);
            const DWORD opensBefore = NSTANDIN_CallCount("NSFNoteOpen");
            // Armed only after the object is built and changed, so the fault can hit nothing but
            // Save.
            fault.Arm();
            try {
                info.Save();
                ADD_FAILURE() << "no error";
            } catch (NsfDbInfo::NsfDbInfoError error) {
                EXPECT_EQ(error.Message(), NarrowToWide(c.message + StatusLine()));
            }
            fault.Clear();
            EXPECT_EQ(NsfDbInfo(database_).GetField(INFOPARSE_DESIGN_CLASS) == designClass, c.infoWritten);
            if (!c.infoWritten) {
                EXPECT_EQ(NSTANDIN_CallCount("NSFNoteOpen"), opensBefore) << "the icon note is not opened";
            }
        },
        kFailure);
    NSTANDIN_Inject("NSFDbInfoGet", nullptr, kFailure, 0, 1);
    try {
        // The constructor itself reads the info, so the error comes from construction and no
        // object exists afterwards.
        NsfDbInfo unreadable(database_);
        ADD_FAILURE() << "no error";
    } catch (NsfDbInfo::NsfDbInfoError error) {
        EXPECT_EQ(error.Message(), NarrowToWide("NSFDbInforGet failed: " + StatusLine()));
    }
}

TEST_F(StepClasses, ResigningReplacesEveryAgentBySignedCopy) {
    std::vector<std::wstring> names;
    // Filled beforehand to prove that a successful run empties the message instead of leaving or
    // extending it.
    std::wstring message = L"left from before";
    EXPECT_TRUE(ResignTemplateAgents(database_, names, message)) << "a database without agents";
    EXPECT_EQ(message, L"");

    const NOTEID first = AddAgent("First", true);
    const NOTEID second = AddAgent("Second", false); // stored by an earlier run: no "$UpdatedBy" to remove
    message = L"left from before";
    EXPECT_TRUE(ResignTemplateAgents(database_, names, message)) << std::string(message.begin(), message.end());
    EXPECT_EQ(message, L"");
    const auto agents = Agents();
    ASSERT_EQ(agents.size(), 2u);
    for (const auto &[title, items] : agents) {
        EXPECT_EQ(Value(items, "$UpdatedBy"), "<absent>") << title;
        EXPECT_NE(Value(items, "$Signature"), "<absent>") << title;
    }
    DatabaseReader reader(path_);
    // Neither original ID may remain: each agent was stored as a new note and its original
    // deleted, not signed in place.
    for (NOTEID id : reader.NoteIds(NOTE_CLASS_FILTER)) {
        EXPECT_NE(id, first);
        EXPECT_NE(id, second);
    }
}

TEST_F(StepClasses, ResigningCollectsEveryFailure) {
    const std::string status = StatusLine();
    struct Case {
        std::vector<test_support::Fault> faults;
        std::string message;
        // Agents afterwards: count, and how many carry "$UpdatedBy" (each replaced one lost it).
        std::size_t agents;
        // Counts notes still carrying the item. With three agents, 1 means the other two were
        // replaced despite the failure.
        std::size_t unchanged;
    };
    // Failure of one agent does not stop the others. When the delete fails, the three copies and
    // the original First remain, giving 4 notes, of which only that original keeps "$UpdatedBy".
    // Where both removing the item and unsigning fail, the messages are joined and the agent is
    // still replaced.
    const std::vector<Case> cases = {
        {{{"NSFItemDelete", "$UpdatedBy", 0}, {"NSFNoteUnsign", nullptr, 0}},
         "Could not remove UpdateBy from note.Could not unsign note First: " + status,
         3,
         1}, // replaced all the same; the copy keeps what could not be removed
        {{{"NSFNoteOpen", nullptr, 2}}, "\nCould not open note: " + status + "\nSearch failed: " + status, 3, 1},
        {{{"NSFNoteSign", nullptr, 0}}, "\nCould not sign note First: " + status, 3, 1},
        {{{"NSFNoteUpdate", nullptr, 0}}, "\nCould not update note First: " + status, 3, 1},
        {{{"NSFNoteCopy", nullptr, 0}}, "Could not copy note First: " + status, 3, 1},
        {{{"NSFDbGenerateOID", nullptr, 0}}, "Could not generate OID: " + status, 3, 1},
        {{{"NSFNoteDelete", nullptr, 0}}, "Could not delete  note First: " + status, 4, 1},
    };
    test_support::RunFaultTable(
        cases,
        [&](const Case &c, const test_support::FaultSwitch &fault) {
            SCOPED_TRACE(c.message);
            // Every case needs untouched agents, since the previous one replaced most of them and
            // may have left an extra note.
            ASSERT_EQ(NSFDbClose(database_), NOERROR);
            ASSERT_EQ(NSFDbCreate(path_.c_str(), 0, TRUE), NOERROR);
            ASSERT_EQ(NSFDbOpen(path_.c_str(), &database_), NOERROR);
            // First is stored first because the expected messages name it as the agent that the
            // fault hits.
            AddAgent("First", true);
            AddAgent("Second", true);
            AddAgent(nullptr, true);
            // Arming before the agents are added would let AddAgent's own NSFNoteUpdate take the
            // fault.
            fault.Arm();
            std::vector<std::wstring> names;
            std::wstring message;
            EXPECT_FALSE(ResignTemplateAgents(database_, names, message));
            fault.Clear();
            EXPECT_EQ(message, NarrowToWide(c.message));
            const auto agents = Agents();
            std::size_t total = 0;
            std::size_t unchanged = 0;
            DatabaseReader reader(path_);
            // Walks note IDs because after a failed delete two notes share the title First.
            for (NOTEID id : reader.NoteIds(NOTE_CLASS_FILTER)) {
                ++total;
                unchanged += Value(reader.Items(id), "$UpdatedBy") != "<absent>" ? 1 : 0;
            }
            EXPECT_EQ(total, c.agents);
            EXPECT_EQ(unchanged, c.unchanged);
        },
        kFailure);

    // An agent without a title is named "Unknown".
    ASSERT_EQ(NSFDbClose(database_), NOERROR);
    ASSERT_EQ(NSFDbCreate(path_.c_str(), 0, TRUE), NOERROR);
    ASSERT_EQ(NSFDbOpen(path_.c_str(), &database_), NOERROR);
    AddAgent(nullptr, true);
    NSTANDIN_Inject("NSFNoteSign", nullptr, kFailure, 0, 1);
    std::vector<std::wstring> names;
    std::wstring message;
    EXPECT_FALSE(ResignTemplateAgents(database_, names, message));
    EXPECT_EQ(message, NarrowToWide("\nCould not sign note Unknown: " + status));
}

TEST_F(StepClasses, DefaultProfileKeepsAnyValueAlreadyThere) {
    struct Case {
        const char *existing; // nullptr: no note; "" an empty value
        bool on;
        std::string after;
        bool updated;
    };
    // Only a missing or empty value is filled in, with "1" or "0". Any other text stays, even when
    // it contradicts the argument: "0" remains "0" although the setting is switched on.
    const std::vector<Case> cases = {
        {nullptr, true, "1", true}, {nullptr, false, "0", true},  {"", true, "1", true},
        {"0", true, "0", false},    {"yes", false, "yes", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.existing == nullptr ? "no note" : c.existing);
        ASSERT_EQ(NSFDbClose(database_), NOERROR);
        ASSERT_EQ(NSFDbCreate(path_.c_str(), 0, TRUE), NOERROR);
        ASSERT_EQ(NSFDbOpen(path_.c_str(), &database_), NOERROR);
        if (c.existing != nullptr) {
            NOTEHANDLE note = NULLHANDLE;
            // 16 is the length of the profile name, which is passed with its length. The null user
            // name makes it a profile of the whole database.
            ASSERT_EQ(NSFProfileOpen(database_, "rvdefaultprofile", 16, nullptr, 0, TRUE, &note), NOERROR);
            ASSERT_EQ(test_support::SetItem(note, test_support::TextItem("FilterSetting", c.existing)), NOERROR);
            ASSERT_EQ(NSFProfileUpdate(note, "rvdefaultprofile", 16, nullptr, 0), NOERROR);
            NSFNoteClose(note);
        }
        // Read after the seeding above, whose own NSFProfileUpdate would otherwise be counted.
        const DWORD updatesBefore = NSTANDIN_CallCount("NSFProfileUpdate");
        RavelinDefaultProfile(database_).SetFilterSetting(c.on);
        EXPECT_EQ(NSTANDIN_CallCount("NSFProfileUpdate") - updatesBefore, c.updated ? 1u : 0u);
        DatabaseReader reader(path_);
        // Comparing the full list also proves that no other item was added and that the type is
        // text.
        EXPECT_EQ(reader.ProfileItems("rvdefaultprofile"),
                  (std::vector<StoredItem>{{"FilterSetting", TYPE_TEXT, c.after}}));
    }
}

TEST_F(StepClasses, DefaultProfileFailuresAreWrapped) {
    const std::string prefix = "Could not initialize the default profile: ";
    struct Case {
        test_support::Fault fault;
        std::string message;
        std::string stored; // FilterSetting afterwards
    };
    // A failure up to the update stores nothing, while a failed close comes after the update and
    // so leaves "1" in place. The item step adds no text of its own between prefix and status.
    const std::vector<Case> cases = {
        {{"NSFProfileOpen", "rvdefaultprofile"}, prefix + "Could not open default profile: ", "<absent>"},
        {{"NSFItemSetText", "FilterSetting"}, prefix, "<absent>"},
        {{"NSFProfileUpdate"}, prefix + "Could not update default profile: ", "<absent>"},
        {{"NSFNoteClose"}, prefix + "Could not close default profile: ", "1"},
    };
    test_support::RunFaultTable(
        cases,
        [&](const auto &c, const test_support::FaultSwitch &fault) {
            // A profile that already held a value would be left alone, and the item and update
            // faults would then never be reached.
            ASSERT_EQ(NSFDbClose(database_), NOERROR);
            ASSERT_EQ(NSFDbCreate(path_.c_str(), 0, TRUE), NOERROR);
            ASSERT_EQ(NSFDbOpen(path_.c_str(), &database_), NOERROR);
            fault.Arm();
            try {
                RavelinDefaultProfile(database_).SetFilterSetting(true);
                ADD_FAILURE() << "no error";
            } catch (RavelinDefaultProfile::RavelinDefaultProfileError error) {
                EXPECT_EQ(error.Message(), NarrowToWide(c.message + StatusLine()));
            }
            fault.Clear();
            DatabaseReader reader(path_);
            // The marker covers both a profile that was never stored and one without this item.
            EXPECT_EQ(Value(reader.ProfileItems("rvdefaultprofile"), "FilterSetting"), c.stored);
        },
        kFailure);
}

} // namespace
} // namespace mkconf_test
