// Tests of the database connection, the note and profile-note handles and the API memory handle: opening, saving and
// closing, locking and freeing, every failure message driven by status injection, bad paths and files, and
// destructors that never throw.
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "domino/api.h"
#include "domino/standin.h"

#include "common/MemoryHandle.h"
#include "common/NoteHandle.h"
#include "common/NsfDbConnection.h"
#include "common/NsfNote.h"
#include "common/ProfileNoteHandle.h"

#include "tests/support/DominoTestData.h"
#include "tests/support/FaultTable.h"

namespace {

using domino_test::DominoTest;

// An exception that leaves a destructor during unwinding ends the process, so the guarantee is
// checked at compile time for each owner. The tests below check that a refused close really stays
// silent.
static_assert(std::is_nothrow_destructible_v<NsfDbConnection>);
static_assert(std::is_nothrow_destructible_v<NoteHandle>);
static_assert(std::is_nothrow_destructible_v<ProfileNoteHandle>);
static_assert(std::is_nothrow_destructible_v<MemoryHandle>);

// The error type is named by the caller and the action's type is deduced. Only that type is
// caught, so an error of another class escapes and fails the test, even if its text would have
// matched.
template <typename Error, typename Action> std::wstring MessageOf(Action action) {
    try {
        action();
    } catch (Error error) {
        return error.Message();
    }
    return L"<no error>";
}

using NsfDbConnectionTest = DominoTest;

TEST_F(NsfDbConnectionTest, OpensClosesAndRefusesUseAfterClose) {
    const std::string db = domino_test::CreateDatabase("conn.nsf");
    NsfDbConnection connection(db.c_str());
    EXPECT_NE(connection.GetHandle(), NULLHANDLE);
    // The addresses are compared, not the values: both calls must answer a reference to the
    // connection's own handle and not to a copy.
    EXPECT_EQ(&connection.CheckOpen(), &connection.GetHandle());

    const DWORD closesBefore = NSTANDIN_CallCount("NSFDbClose");
    connection.Close();
    connection.Close(); // already closed: nothing to do
    // Two calls of Close reach the API once, since the second finds no open handle.
    EXPECT_EQ(NSTANDIN_CallCount("NSFDbClose"), closesBefore + 1);
    // After Close the accessors throw instead of answering a null handle, so a closed connection
    // cannot slip into an API call.
    EXPECT_EQ(MessageOf<NsfDbConnection::DbConnectionError>([&] { connection.GetHandle(); }),
              L"Database-connection is closed.");
    EXPECT_EQ(MessageOf<NsfDbConnection::DbConnectionError>([&] { connection.CheckOpen(); }),
              L"Database-connection is closed.");
}

TEST_F(NsfDbConnectionTest, OpenFailuresNameThePathAsGivenAndTheStatus) {
    domino_test::CreateDatabase("present.nsf");
    // The file exists but holds plain text, which separates "is not a database" from "does not
    // exist".
    domino_test::WriteFile(domino_test::DataDirectory() + "/corrupt.nsf", "this is no database at all");
    // Each message repeats the path exactly as given, with backslashes and parent steps. The UTF-8
    // bytes C3 BC and C3 9F must come out as the characters 00FC and 00DF. In the last row the two
    // top bits 0xC000 are set in the status and must not change its text.
    const struct {
        const char *path;
        const char *injectCall;
        STATUS injected;
        std::wstring message;
    } cases[] = {
        {"missing.nsf", nullptr, 0, L"Could not open the database: missing.nsf: File does not exist."},
        {"mail\\missing.nsf", nullptr, 0, L"Could not open the database: mail\\missing.nsf: File does not exist."},
        {"corrupt.nsf", nullptr, 0, L"Could not open the database: corrupt.nsf: File is not a database."},
        {"../present.nsf", nullptr, 0, L"Could not open the database: ../present.nsf: Invalid database path."},
        {"mail/../../etc/passwd", nullptr, 0,
         L"Could not open the database: mail/../../etc/passwd: Invalid database path."},
        {"C:\\notes\\data\\present.nsf", nullptr, 0,
         L"Could not open the database: C:\\notes\\data\\present.nsf: Invalid database path."},
        {"Gr\xC3\xBC\xC3\x9F"
         "e.nsf",
         nullptr, 0, L"Could not open the database: Gr\u00FC\u00DFe.nsf: File does not exist."},
        {"present.nsf", "NSFDbOpen", ERR_SI_DB_BUSY | 0xC000,
         L"Could not open the database: present.nsf: Database is locked by another process."},
    };
    for (const auto &c : cases) {
        // Only the row that names a call needs an injected failure; the others fail because of
        // their own path or file.
        if (c.injectCall != nullptr)
            NSTANDIN_Inject(c.injectCall, nullptr, c.injected, 0, 1);
        // The constructor itself opens the database, so building the object is the whole action
        // and a failure leaves no object behind.
        EXPECT_EQ(MessageOf<NsfDbConnection::DbConnectionError>([&] { NsfDbConnection connection(c.path); }), c.message)
            << c.path;
    }
}

TEST_F(NsfDbConnectionTest, FailedCloseKeepsTheConnectionOpenAndTheDestructorStaysSilent) {
    const std::string db = domino_test::CreateDatabase("close.nsf");
    {
        NsfDbConnection connection(db.c_str());
        // The injected failure strikes one close only, which lets the later Close on the same
        // object succeed. The bit 0x4000 must again leave the text as it is.
        NSTANDIN_Inject("NSFDbClose", nullptr, ERR_SI_DB_IO | 0x4000, 0, 1);
        EXPECT_EQ(MessageOf<NsfDbConnection::DbConnectionError>([&] { connection.Close(); }),
                  L"Could not close connection to the database: Database could not be read or written.");
        EXPECT_NE(connection.GetHandle(), NULLHANDLE); // still open: a later close may succeed
        connection.Close();
        EXPECT_EQ(MessageOf<NsfDbConnection::DbConnectionError>([&] { connection.GetHandle(); }),
                  L"Database-connection is closed.");
    }
    // The connection is declared inside the checked block, so its destructor runs within the check
    // and an exception from a refused close would be seen here.
    EXPECT_NO_THROW({
        NsfDbConnection connection(db.c_str());
        NSTANDIN_Inject("NSFDbClose", nullptr, ERR_SI_DB_IO, 0, 0);
    });
}

TEST_F(NsfDbConnectionTest, AdoptedHandleIsClosedByClose) {
    const std::string db = domino_test::CreateDatabase("adopt.nsf");
    DBHANDLE raw = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen(db.c_str(), &raw), NOERROR);
    // The constructor that takes a handle takes over its ownership too: from here on the
    // connection closes it and the test must not.
    NsfDbConnection connection(raw);
    EXPECT_EQ(connection.GetHandle(), raw);
    connection.Close();
    // The API refuses a second close of the same handle, which proves that Close passed it on and
    // did not merely forget it.
    EXPECT_EQ(NSFDbClose(raw), ERR_SI_INVALID_HANDLE); // the adopted handle is gone
}

using NoteHandleTest = DominoTest;

TEST_F(NoteHandleTest, UpdateSavesAndClosingWithoutUpdateDropsChanges) {
    const std::string db = domino_test::CreateDatabase("notes.nsf");
    const NOTEID id = domino_test::AddNote(db, {{"Subject", "first"}});
    NsfDbConnection connection(db.c_str());
    {
        NoteHandle note(connection, id);
        NsfNote(note.GetHandle()).SetTextItem("Subject", "saved");
        note.Update();
        // This change is made after Update and lives only in the open note, so closing must lose
        // it and leave "saved" in the database.
        NsfNote(note.GetHandle()).SetTextItem("Subject", "dropped");
        note.Close();
        note.Close(); // a second close does nothing
    }
    {
        // The same loss must happen when no one calls Close: the destructor closes the note but
        // never saves it.
        NoteHandle note(connection, id);
        NsfNote(note.GetHandle()).SetTextItem("Subject", "dropped by the destructor");
    }
    // The note is opened again so that the value is read from the database, not from a note still
    // held in memory.
    NoteHandle note(connection, id);
    EXPECT_EQ(NsfNote(note.GetHandle()).GetTextItem("Subject"), L"saved");
}

TEST_F(NoteHandleTest, AdoptedNewNoteIsStoredOnlyByUpdate) {
    const std::string db = domino_test::CreateDatabase("adopted-notes.nsf");
    NsfDbConnection connection(db.c_str());
    NOTEHANDLE raw = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(connection.GetHandle(), &raw), NOERROR);
    {
        NoteHandle note(raw);
        NsfNote(note.GetHandle()).SetTextItem("Form", "Unsaved");
    }
    // The variable can be used again because the first NoteHandle took over the earlier handle and
    // closed it at the end of its scope.
    ASSERT_EQ(NSFNoteCreate(connection.GetHandle(), &raw), NOERROR);
    NOTEID id = 0;
    {
        NoteHandle note(raw);
        NsfNote(note.GetHandle()).SetTextItem("Form", "Saved");
        note.Update();
        // A new note gets its id when it is stored, so the id is read after Update. It must also
        // be read before Close, while the handle is still valid.
        NSFNoteGetInfo(note.GetHandle(), _NOTE_ID, &id);
        note.Close();
    }
    ASSERT_NE(id, 0u);
    NoteHandle reopened(connection, id);
    EXPECT_EQ(NsfNote(reopened.GetHandle()).GetTextItem("Form"), L"Saved");
}

TEST_F(NoteHandleTest, EveryFailureCarriesItsTextAndTheStatusText) {
    const std::string db = domino_test::CreateDatabase("note-failures.nsf");
    const NOTEID id = domino_test::AddNote(db, {{"Form", "x"}});
    NsfDbConnection connection(db.c_str());

    // The database holds one document, so an id 400 higher belongs to no note and the open fails
    // without an injection.
    EXPECT_EQ(MessageOf<NoteHandle::NoteHandleError>([&] { NoteHandle note(connection, id + 400); }),
              L"Could not open note: Invalid or nonexistent document");

    const struct {
        test_support::Fault fault;
        std::wstring message;
    } cases[] = {
        {{"NSFNoteOpen", nullptr, 0, ERR_SI_DB_IO | 0x8000},
         L"Could not open note: Database could not be read or written"},
        {{"NSFNoteUpdate", nullptr, 0, ERR_UPDATE_REFUSED},
         L"Coule not update noteThe update was refused by a database hook"},
        {{"NSFNoteClose", nullptr, 0, ERR_SI_INVALID_HANDLE}, L"Could not close note: Invalid handle"},
    };
    // Each row runs open, update and close in that order, and the message must be that of the one
    // step that was made to fail. An error in an earlier step skips the later ones by unwinding.
    test_support::RunFaultTable(cases, [&](const auto &c, const test_support::FaultSwitch &fault) {
        fault.Arm();
        const std::wstring message = MessageOf<NoteHandle::NoteHandleError>([&] {
            NoteHandle note(connection, id);
            note.Update();
            note.Close();
        });
        EXPECT_EQ(message, c.message);
    });

    // The destructor closes a note that is still open and swallows a close failure.
    EXPECT_NO_THROW({
        NoteHandle note(connection, id);
        NSTANDIN_Inject("NSFNoteClose", nullptr, ERR_SI_INVALID_HANDLE, 0, 0);
    });
    // The injection would otherwise stay in force and could hit the closes of later notes.
    NSTANDIN_ClearInjections();

    connection.Close();
    // NoteHandle asks the connection for its handle first, so a closed connection reports its own
    // error type, which passes through without being turned into a NoteHandleError.
    EXPECT_EQ(MessageOf<NsfDbConnection::DbConnectionError>([&] { NoteHandle note(connection, id); }),
              L"Database-connection is closed.");
}

// TryClose reports a failure as a status where Close throws. A refused close leaves the note open,
// so it can be tried again; after a successful one, further calls answer NOERROR without reaching
// the API.
TEST_F(NoteHandleTest, TryCloseAnswersTheStatusAndARefusedCloseIsTriedOnceMore) {
    const std::string db = domino_test::CreateDatabase("note-tryclose.nsf");
    const NOTEID id = domino_test::AddNote(db, {{"Form", "x"}});
    NsfDbConnection connection(db.c_str());
    const auto closes = [] { return NSTANDIN_CallCount("NSFNoteClose"); };
    const DWORD before = closes();
    {
        NoteHandle note(connection, id);
        NSTANDIN_Inject("NSFNoteClose", nullptr, ERR_SI_DB_IO, 0, 1);
        EXPECT_EQ(note.TryClose(), ERR_SI_DB_IO);
        EXPECT_EQ(note.TryClose(), NOERROR); // still open after the refusal: this call closes it
        EXPECT_EQ(note.TryClose(), NOERROR); // closed: nothing is called
    }
    // Two calls are counted: the refused close and the one that succeeded. The third TryClose and
    // the destructor add none.
    EXPECT_EQ(closes(), before + 2); // the destructor of a closed note calls nothing
    {
        NOTEHANDLE handle = NULLHANDLE;
        // The note is opened through the API directly, so that the retry is also checked for a
        // handle which was adopted.
        ASSERT_EQ(NSFNoteOpen(connection.GetHandle(), id, 0, &handle), NOERROR);
        NoteHandle adopted(handle);
        NSTANDIN_Inject("NSFNoteClose", nullptr, ERR_SI_DB_IO, 0, 1);
        EXPECT_EQ(adopted.TryClose(), ERR_SI_DB_IO);
    }
    EXPECT_EQ(closes(), before + 4); // the destructor tried the refused note once more
    NSTANDIN_ClearInjections();
    connection.Close();
}

using ProfileNoteHandleTest = DominoTest;

// A profile is found by its name and user, and saving needs both again. The handle therefore has
// to keep copies that outlive the caller's strings.
TEST_F(ProfileNoteHandleTest, UpdateUsesItsOwnCopiesOfTheNames) {
    const std::string db = domino_test::CreateDatabase("profiles.nsf");
    NsfDbConnection connection(db.c_str());
    {
        std::string profile = "rvProfile";
        std::string user = "CN=Ann Lee/O=Acme";
        ProfileNoteHandle handle(connection, profile, &user);
        profile = "changed"; // the caller's strings change or die; the handle keeps what it was given
        // The 17 characters of the name are replaced by 100, so a handle that kept a pointer to
        // the string or to its old buffer would save under a wrong name.
        user.assign(100, 'x');
        NsfNote(handle.GetHandle()).SetTextItem("Owner", "ann");
        handle.Update();
        handle.Close();
    }
    {
        // A null user stands for the profile that belongs to no user. The name is a temporary that
        // dies at the end of this line, before Update needs it. Close is left to the destructor.
        ProfileNoteHandle handle(connection, std::string("rvconfiguration"), nullptr);
        NsfNote(handle.GetHandle()).SetNumberItem("LogLevel", 4);
        handle.Update();
    }
    const std::string user = "CN=Ann Lee/O=Acme";
    // The profile was saved as "rvProfile" and is found as "RVPROFILE", so the case of the name
    // does not count.
    ProfileNoteHandle ann(connection, "RVPROFILE", &user);
    EXPECT_EQ(NsfNote(ann.GetHandle()).GetTextItem("Owner"), L"ann");
    ProfileNoteHandle config(connection, "rvconfiguration", nullptr);
    EXPECT_EQ(NsfNote(config.GetHandle()).GetNumberItem("LogLevel"), 4.0);
    const std::string other = "CN=Bob/O=Acme";
    ProfileNoteHandle bob(connection, "rvProfile", &other);
    // Opening a profile that was never saved is no error but gives a note without the item, which
    // also shows that Ann's values do not leak into another user's profile.
    EXPECT_FALSE(NsfNote(bob.GetHandle()).HasItem("Owner"));
}

TEST_F(ProfileNoteHandleTest, EveryFailureCarriesItsTextAndTheStatusText) {
    const std::string db = domino_test::CreateDatabase("profile-failures.nsf");
    NsfDbConnection connection(db.c_str());
    const struct {
        test_support::Fault fault;
        std::wstring message;
    } cases[] = {
        {{"NSFProfileOpen", nullptr, 0, ERR_SI_DB_BUSY | 0x4000},
         L"Could not open profile: Database is locked by another process"},
        {{"NSFProfileUpdate", nullptr, 0, ERR_SI_DB_IO},
         L"Could not update profile noteDatabase could not be read or written"},
        {{"NSFNoteClose", nullptr, 0, ERR_SI_INVALID_HANDLE}, L"Could not close profile: Invalid handle"},
    };
    // As with plain notes, each row fails one of three steps. Profile notes are saved through
    // NSFProfileUpdate but closed through NSFNoteClose, so the last row injects into the call they
    // share with other notes.
    test_support::RunFaultTable(cases, [&](const auto &c, const test_support::FaultSwitch &fault) {
        fault.Arm();
        const std::wstring message = MessageOf<ProfileNoteHandle::ProfileNoteHandleError>([&] {
            ProfileNoteHandle handle(connection, "rvconfiguration", nullptr);
            handle.Update();
            handle.Close();
        });
        EXPECT_EQ(message, c.message);
    });
    // A profile name too long for the API is refused in the constructor, with the same prefix as a
    // failed open.
    EXPECT_EQ(MessageOf<ProfileNoteHandle::ProfileNoteHandleError>(
                  [&] { ProfileNoteHandle handle(connection, std::string(70000, 'p'), nullptr); }),
              L"Could not open profile: Name or value is too long");

    EXPECT_NO_THROW({
        ProfileNoteHandle handle(connection, "rvconfiguration", nullptr);
        NSTANDIN_Inject("NSFNoteClose", nullptr, ERR_SI_INVALID_HANDLE, 0, 0);
    });
    NSTANDIN_ClearInjections();

    connection.Close();
    EXPECT_EQ(MessageOf<NsfDbConnection::DbConnectionError>(
                  [&] { ProfileNoteHandle handle(connection, "rvconfiguration", nullptr); }),
              L"Database-connection is closed.");
}

using MemoryHandleTest = DominoTest;

TEST_F(MemoryHandleTest, UnlocksWhatItLockedAndFreesOnlyWhatItOwns) {
    // Ownership alone decides whether the block is freed. The refused-lock rows show that an owned
    // block is released even when its content was never reachable.
    const struct {
        const char *what;
        MemoryHandle::Ownership ownership;
        bool lockFails;
        bool freed;
    } cases[] = {
        {"owned", MemoryHandle::Ownership::Owned, false, true},
        {"borrowed", MemoryHandle::Ownership::Borrowed, false, false},
        {"owned, lock refused", MemoryHandle::Ownership::Owned, true, true},
        {"borrowed, lock refused", MemoryHandle::Ownership::Borrowed, true, false},
    };
    for (const auto &c : cases) {
        DHANDLE handle = NULLHANDLE;
        ASSERT_EQ(OSMemAlloc(0, 4, &handle), NOERROR) << c.what;
        // A known byte is written first, so that the lock under test can be shown to give access
        // to this very block.
        static_cast<char *>(OSLockObject(handle))[0] = 'x';
        OSUnlockObject(handle);
        // The counters are read after the test's own lock and unlock, which must not count as the
        // handle's.
        const DWORD locks = NSTANDIN_CallCount("OSLockObject");
        const DWORD unlocks = NSTANDIN_CallCount("OSUnlockObject");
        {
            MemoryHandle memory(handle, c.ownership);
            if (c.lockFails)
                NSTANDIN_Inject("OSLockObject", nullptr, ERR_SI_INVALID_HANDLE, 0, 1);
            const char *bytes = memory.Lock();
            // The injection is cleared at once, because the lock used further down to probe the
            // block would otherwise be at risk of failing too.
            NSTANDIN_ClearInjections();
            EXPECT_EQ(bytes == nullptr, c.lockFails) << c.what;
            if (bytes != nullptr) {
                EXPECT_EQ(bytes[0], 'x') << c.what;
                // A second Lock answers the pointer already held and does not lock again; the
                // count of one lock below would otherwise be exceeded.
                EXPECT_EQ(memory.Lock(), bytes) << c.what; // locked once
            }
        }
        // What never locked is not unlocked.
        EXPECT_EQ(NSTANDIN_CallCount("OSLockObject"), locks + 1) << c.what;
        EXPECT_EQ(NSTANDIN_CallCount("OSUnlockObject"), unlocks + (c.lockFails ? 0 : 1)) << c.what;
        // The lock serves as a probe: it answers null for a block that was freed. This comes after
        // the counts are checked, since it adds a lock of its own.
        const bool stillThere = OSLockObject(handle) != nullptr;
        EXPECT_EQ(stillThere, !c.freed) << c.what;
        if (stillThere) {
            OSUnlockObject(handle);
            // A borrowed block remains the test's to free, and the successful free shows that the
            // handle left it intact.
            EXPECT_EQ(OSMemFree(handle), NOERROR) << c.what;
        }
    }

    const DWORD locks = NSTANDIN_CallCount("OSLockObject");
    const DWORD frees = NSTANDIN_CallCount("OSMemFree");
    {
        // An owned null handle is an allowed state: Lock answers null, and the destructor has
        // nothing to unlock or free.
        MemoryHandle none(NULLHANDLE, MemoryHandle::Ownership::Owned);
        EXPECT_EQ(none.Lock(), nullptr);
    }
    EXPECT_EQ(NSTANDIN_CallCount("OSLockObject"), locks) << "a null handle never reaches the API";
    EXPECT_EQ(NSTANDIN_CallCount("OSMemFree"), frees);
}

} // namespace
