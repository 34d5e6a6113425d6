// Tests of the customer profile: load and update against a stored profile note (non-ASCII text included), the
// replica id of the directory, the dump, the file section, and every failure message with what survives it.
#include "common/CustomerProfile.h"

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "domino/api.h"
#include "domino/standin.h"

#include "common/DominoApiTools.h"

#include "tests/support/FaultTable.h"
#include "tests/support/ProfileNotes.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestFiles.h"

namespace {

using namespace profile_test;

// Name of the profile note that the tests store and read back directly. It has to be the name
// CustomerProfile itself opens, or a stored profile would not reach Load.
const char kProfile[] = "rvcustomerprofile";

// Builds the expected messages from the same lookup as the code under test, so the tables fix the
// text around a status and not the wording of the status itself.
std::wstring Status(STATUS status) {
    return DominoApiTools::GetStatusText(status);
}

// Turns the outcome of a load into text, so one comparison covers both the error class and its
// message. An exception of an unrelated class passes through and fails the test.
std::wstring LoadError(CustomerProfile &profile) {
    try {
        profile.Load();
    } catch (CustomerProfile::CustomerProfileError error) {
        return error.Message();
    }
    // Equal to none of the expected messages, so a load that wrongly succeeds shows up as a
    // mismatch.
    return L"<no error>";
}

// The counterpart of LoadError for Update, with the same marker for a call that did not throw.
std::wstring UpdateError(CustomerProfile &profile) {
    try {
        profile.Update();
    } catch (CustomerProfile::CustomerProfileError error) {
        return error.Message();
    }
    return L"<no error>";
}

using CustomerProfileTest = ProfileDatabaseTest;

TEST_F(CustomerProfileTest, LoadReplacesEveryFieldAndEmptiesMissingOnes) {
    // The note holds UTF-8 bytes while the fields are wide text: the bytes C3 BC have to come back
    // as the single character 00FC.
    StoreProfile(kConfiguration, kProfile, nullptr,
                 {TextItem("customer_organization", "M\xC3\xBCller & S\xC3\xB6hne"),
                  TextItem("customer_contact", "   "), TextItem("customer_email", ""),
                  TextItem("customer_language", "de"), TextItem("db_replica_id", "0123abcd"),
                  TextItem("product_path", "/opt/rv"), TextItem("product_version", "2.1")});
    CustomerProfile profile;
    // Assigned directly, the address gets no change mark; SetLanguage in the next line sets one.
    // Both values differ from the stored ones, so the load has to replace them, and the two flags
    // can be compared afterwards.
    profile.customer_email = L"old@acme.test";
    profile.SetLanguage(L"fr");

    // Created after StoreProfile and right before the load, so that the balance covers just the
    // databases Load opens and closes.
    OpenDatabases balance;
    profile.Load();
    EXPECT_EQ(balance.Balance(), 0);
    EXPECT_EQ(profile.customer_organization, L"M\u00FCller & S\u00F6hne");
    // Blanks are content: three stored spaces come back as three spaces, neither trimmed nor taken
    // for a missing value.
    EXPECT_EQ(profile.customer_contact, L"   ");
    EXPECT_EQ(profile.customer_email, L"");
    EXPECT_EQ(profile.customer_language, L"de");
    EXPECT_EQ(profile.db_replica_id, L"0123abcd");
    EXPECT_EQ(profile.product_path, L"/opt/rv");
    EXPECT_EQ(profile.product_version, L"2.1");
    EXPECT_TRUE(profile.customer_language_changed) << "a load never touches a change flag";
    EXPECT_FALSE(profile.customer_email_changed);

    // The note still holds 0123abcd, so the empty replica id comes from the argument. The other
    // fields are loaded as before.
    profile.Load(true);
    EXPECT_EQ(profile.db_replica_id, L"");
    EXPECT_EQ(profile.customer_organization, L"M\u00FCller & S\u00F6hne");
}

TEST_F(CustomerProfileTest, ProfileWithoutItemsLoadsEmpty) {
    CustomerProfile profile;
    // Nothing is stored in this test, so the organization can become empty only if Load clears
    // fields that have no item.
    profile.customer_organization = L"before";
    profile.Load();
    EXPECT_EQ(profile.customer_organization, L"");
    // HasLanguage follows the content of the field: false after a load that left it empty, true
    // once a language is set.
    EXPECT_FALSE(profile.HasLanguage());
    profile.SetLanguage(L"x");
    EXPECT_TRUE(profile.HasLanguage());
}

TEST_F(CustomerProfileTest, WronglyTypedItemStopsTheLoadAtThatItem) {
    // The items are read in the order organization, contact, email, language. The number item in
    // third place therefore splits the fields into two that are replaced and two that keep their
    // old values.
    StoreProfile(kConfiguration, kProfile, nullptr,
                 {TextItem("customer_organization", "Acme"), TextItem("customer_contact", "Ann"),
                  NumberItem("customer_email", 7), TextItem("customer_language", "de")});
    CustomerProfile profile;
    profile.customer_email = L"kept@acme.test";
    profile.customer_language = L"kept";

    OpenDatabases balance;
    EXPECT_EQ(LoadError(profile), L"Could not read note-item: Invalid item-type \"customer_email\" : Item is not type "
                                  L"Text.");
    EXPECT_EQ(balance.Balance(), 0) << "the database is closed on the failure path";
    EXPECT_EQ(profile.customer_organization, L"Acme");
    EXPECT_EQ(profile.customer_contact, L"Ann");
    EXPECT_EQ(profile.customer_email, L"kept@acme.test");
    EXPECT_EQ(profile.customer_language, L"kept");
}

TEST_F(CustomerProfileTest, LoadFailuresCarryTheStepsMessages) {
    StoreProfile(kConfiguration, kProfile, nullptr, {TextItem("customer_organization", "Stored")});
    const STATUS failure = ERR_SI_DB_IO;
    const struct {
        test_support::Fault fault;
        std::wstring message;
        // True for the close failures, which come after the items were read: the load throws
        // although the object already holds the stored values. A failed open leaves the previous
        // ones.
        bool fieldsReplaced;
    } rows[] = {
        {{"NSFDbOpen"},
         L"Could not open database connection: Could not open the database: RURizi.zor: " + Status(failure) + L".",
         false},
        {{"NSFProfileOpen"}, L"Could not open Customer profile: " + Status(failure), false},
        {{"NSFNoteClose"}, L"Could not close profile note: " + Status(failure), true},
        {{"NSFDbClose"},
         L"Could not open database connection: Could not close connection to the database: " + Status(failure) + L".",
         true},
    };
    test_support::RunFaultTable(
        rows,
        [&](const auto &row, const test_support::FaultSwitch &fault) {
            CustomerProfile profile;
            profile.customer_organization = L"previous";
            // Armed after the object is prepared and cleared right after the load, so that the
            // fault meets the calls of Load alone.
            fault.Arm();
            EXPECT_EQ(LoadError(profile), row.message);
            fault.Clear();
            EXPECT_EQ(profile.customer_organization, row.fieldsReplaced ? L"Stored" : L"previous");
        },
        failure);
}

TEST_F(CustomerProfileTest, ToStringDumpsSixFieldsWithoutVersionOrFinalLineFeed) {
    CustomerProfile profile;
    // The argument is the number of tabs before each field line; the heading is not indented. With
    // 0 the fields start at the margin, with 2 each gets two tabs.
    EXPECT_EQ(profile.ToString(0),
              L"CUSTOMERPROFILE:\nOrganization()\nContact()\nEmail()\nReplica Id()\nProduct Path()\nLanguage()");
    profile.SetOrganization(L"Acme");
    profile.SetEmail(L"a=b");
    // Set so that its absence from the dump below means something: the version is left out even
    // when it has a value.
    profile.SetProductVersion(L"9.9");
    profile.db_replica_id = L"0000002A000000FF";
    EXPECT_EQ(profile.ToString(2), L"CUSTOMERPROFILE:\n\t\tOrganization(Acme)\n\t\tContact()\n\t\tEmail(a=b)\n"
                                   L"\t\tReplica Id(0000002A000000FF)\n\t\tProduct Path()\n\t\tLanguage()");
}

TEST_F(CustomerProfileTest, UpdateWritesOnlyMarkedItemsAndTheMissingReplicaId) {
    StoreProfile(kConfiguration, kProfile, nullptr,
                 {TextItem("customer_organization", "Stored Org"), TextItem("customer_contact", "Stored Contact"),
                  TextItem("customer_email", "stored@acme.test")});
    CustomerProfile profile;
    profile.Load();
    // A direct assignment sets no change mark, so Update skips the contact and the stored text
    // survives.
    profile.customer_contact = L"unmarked change";
    profile.SetEmail(L"new@acme.test");
    profile.SetOrganization(L"\u00C6gir \u2013 K\u00F8benhavn");
    // Marks an empty path. It has to be written as an empty item, unlike product_version, which is
    // not marked and so gets no item.
    profile.SetProductPath(L"");

    OpenDatabases balance;
    profile.Update();
    EXPECT_EQ(balance.Balance(), 0);
    StoredNote stored = ReadProfile(kConfiguration, kProfile, nullptr);
    // The literal is split after B8 because b and e are hexadecimal digits: written in one piece,
    // the escape would swallow the start of "benhavn".
    EXPECT_EQ(stored.TextOf("customer_organization"), "\xC3\x86gir \xE2\x80\x93 K\xC3\xB8"
                                                      "benhavn");
    EXPECT_EQ(stored.TextOf("customer_contact"), "Stored Contact");
    EXPECT_EQ(stored.TextOf("customer_email"), "new@acme.test");
    EXPECT_EQ(stored.TextOf("product_path"), "") << "a marked empty field is a present, empty item";
    EXPECT_FALSE(stored.Has("product_version"));
    // The stored profile had no replica id, so Update looks up the one of names.nsf, writes it to
    // the note and also puts it into the object.
    EXPECT_EQ(stored.TextOf("db_replica_id"), kNamesReplicaId);
    EXPECT_EQ(profile.db_replica_id, L"0000002A000000FF");
    EXPECT_FALSE(profile.customer_email_changed || profile.customer_organization_changed ||
                 profile.product_path_changed);

    // Nothing marked and a replica id present: the note is saved with no item written.
    const DWORD writes = NSTANDIN_CallCount("NSFItemSetText");
    // The call counts run on through the test, so the second Update is judged by the difference
    // from the values taken here.
    const DWORD saves = NSTANDIN_CallCount("NSFProfileUpdate");
    profile.Update();
    EXPECT_EQ(NSTANDIN_CallCount("NSFItemSetText"), writes);
    EXPECT_EQ(NSTANDIN_CallCount("NSFProfileUpdate"), saves + 1);

    // A fresh object shows that the text survives the whole way: wide text to the note's bytes and
    // back.
    CustomerProfile reloaded;
    reloaded.Load();
    EXPECT_EQ(reloaded.customer_organization, L"\u00C6gir \u2013 K\u00F8benhavn");
}

TEST_F(CustomerProfileTest, AStoredReplicaIdIsNeverRewritten) {
    // Differs from the id of names.nsf, so an Update that looked the id up again would be noticed.
    StoreProfile(kConfiguration, kProfile, nullptr, {TextItem("db_replica_id", "FFFFFFFFFFFFFFFF")});
    CustomerProfile profile;
    profile.Load();
    profile.SetLanguage(L"en");
    profile.Update();
    StoredNote stored = ReadProfile(kConfiguration, kProfile, nullptr);
    EXPECT_EQ(stored.TextOf("db_replica_id"), "FFFFFFFFFFFFFFFF");
    EXPECT_EQ(stored.TextOf("customer_language"), "en");
}

TEST_F(CustomerProfileTest, UpdateFailuresKeepTheStoredProfileOrReportAfterTheSave) {
    const STATUS failure = ERR_SI_DB_IO;
    const struct {
        // A second name narrows the fault to one item or database. NSFDbOpen limited to names.nsf,
        // for instance, lets the profile's database open and fails the replica id lookup inside
        // Update.
        test_support::Fault fault;
        std::wstring message;
        // True for the rows that fail while closing, after NSFProfileUpdate has saved the note.
        // The caller gets an error there although the change is stored.
        bool saved;
    } rows[] = {
        {{"NSFDbOpen", "RURizi"},
         L"Could not open database connection: Could not open the database: RURizi.zor: " + Status(failure) + L".",
         false},
        {{"NSFProfileOpen"}, L"Could not open Customer profile: " + Status(failure), false},
        {{"NSFItemSetText", "customer_email"}, L"Could not add text item to note: " + Status(failure), false},
        {{"NSFItemSetText", "db_replica_id"}, L"Could not add text item to note: " + Status(failure), false},
        {{"NSFDbOpen", "names.nsf"},
         L"Could not set dbReplicaId on the customer profile: Could not get replicaid from names.nsf: Could not open "
         L"the database: names.nsf: " +
             Status(failure) + L".",
         false},
        {{"NSFProfileUpdate"}, L"Could not update configuration-profile: " + Status(failure), false},
        {{"NSFNoteClose"}, L"Could not close profile note: " + Status(failure), true},
        {{"NSFDbClose", "RURizi"},
         L"Could not open database connection: Could not close connection to the database: " + Status(failure) + L".",
         true},
    };
    test_support::RunFaultTable(
        rows,
        [&](const auto &row, const test_support::FaultSwitch &fault) {
            // Stored again for each row, so that an address saved by an earlier row cannot pass
            // for the result of this one.
            StoreProfile(kConfiguration, kProfile, nullptr, {TextItem("customer_email", "stored@acme.test")});
            CustomerProfile profile;
            // The object was not loaded and has no replica id, so each row that gets that far also
            // goes through the lookup in names.nsf.
            profile.SetEmail(L"new@acme.test");
            fault.Arm();
            EXPECT_EQ(UpdateError(profile), row.message);
            // Has to come before ReadProfile, which needs the database and the note itself and
            // would run into the same fault.
            fault.Clear();

            StoredNote stored = ReadProfile(kConfiguration, kProfile, nullptr);
            EXPECT_EQ(stored.TextOf("customer_email"), row.saved ? "new@acme.test" : "stored@acme.test");
            // The stored note starts without a replica id. Finding one therefore proves a save,
            // and finding none proves that a failed Update left no half-written note behind.
            EXPECT_EQ(stored.Has("db_replica_id"), row.saved);
            EXPECT_EQ(profile.customer_email_changed, !row.saved) << "the marks are cleared only by a save";
            // The looked-up replica id enters the object only with the save, so a retry writes it again.
            EXPECT_EQ(profile.db_replica_id, row.saved ? L"0000002A000000FF" : L"");
        },
        failure);
}

TEST_F(CustomerProfileTest, WriteToFileWritesTheCustomerSectionAsTheWholeFile) {
    test_support::ScratchFolder folder;
    CustomerProfile profile;
    profile.SetOrganization(L"Gr\u00FCn AG");
    profile.db_replica_id = L"0000002A000000FF";
    const std::string path = folder.File("customer.ini");
    // The old file is much longer than the section. If WriteToFile did not cut it off, the
    // remaining x characters would follow the new text.
    domino_test::WriteFile(folder.File("customer.ini"), std::string(4096, 'x'));

    profile.WriteToFile(path);
    // The text is UTF-8 with CR LF line ends. Empty fields keep their key line, and a blank line
    // closes the section.
    EXPECT_EQ(ReadWholeFile(folder.File("customer.ini")),
              "[CustomerProfile]\r\ncustomer_organization=Gr\xC3\xBCn AG\r\ncustomer_contact=\r\ncustomer_email=\r\n"
              "db_replica_id=0000002A000000FF\r\nproduct_path=\r\ncustomer_language=\r\ndomino_version=8.5.3\r\n"
              "version_good=yes\r\n\r\n");

    const std::wstring missing = folder.WidePath() + L"/missing/customer.ini";
    try {
        profile.WriteToFile(folder.File("missing/customer.ini"));
        ADD_FAILURE() << "no error for a missing folder";
    } catch (CustomerProfile::CustomerProfileError error) {
        EXPECT_EQ(error.Message(), L"Could not open file " + missing);
    }
    // The failed write must not create the missing folder on its way.
    EXPECT_FALSE(std::filesystem::exists(folder.File("missing")));
}

} // namespace
