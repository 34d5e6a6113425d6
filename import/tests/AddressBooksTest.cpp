// The address books: the directory service's list, its retry without a server, the fallback to names.nsf, the
// use-names-only switch, a name the path parser refuses, and the report lines.
#include "import/AddressBooks.h"

#include <gtest/gtest.h>

#include "domino/api.h"
#include "domino/standin.h"

#include "import/tests/ImportFixture.h"

#include "tests/support/FaultTable.h"

namespace import_test {
namespace {

constexpr STATUS kRefused = ERR_SI_SERVER_NOT_RESPONDING;
constexpr char kService[] = "NAMEGetAddressBooks";

// Flattens the books into their complete paths in list order, so that one comparison covers
// number, order and spelling of a whole list.
std::vector<std::wstring> CompletePaths(const AddressBooks &books) {
    std::vector<std::wstring> paths;
    for (const AddressBook &book : books.GetBooks())
        paths.push_back(book.GetCompletePath());
    return paths;
}

class AddressBooksTest : public ImportTest {};

// Each row loads a fresh AddressBooks and checks four results together: messages, books, number of
// service calls and the server name kept.
TEST_F(AddressBooksTest, HowTheBooksAreFound) {
    const std::wstring refused = StatusText(kRefused);
    // Neither name has an extension, and the expected paths end in .nsf: the first is a bare file,
    // the second carries a server before the "!!".
    SetIni("Names", "names, Mail2/Acme!!adreßbuch+2");
    struct Row {
        const char *what;
        std::wstring server;
        bool useNamesOnly;
        test_support::Fault fault; // the directory service's refusals
        std::vector<std::wstring> messages;
        std::vector<std::wstring> books;
        DWORD serviceCalls;
    };
    // Also tells the rows apart further down: a row that expects this list counts as one whose
    // service call succeeded, so one OSMemFree is expected for it and none for the others.
    const std::vector<std::wstring> listed = {L"names.nsf", L"Mail2/Acme!!adreßbuch+2.nsf"};
    // The filter "Mail1" refuses only the call that names the server, so the retry without one
    // gets the list: two calls, one message. With count 2 the retry is refused too, and Load falls
    // back to names.nsf with three messages. An empty server name does not shorten this: after a
    // refusal the service is still asked a second time.
    const std::vector<Row> rows = {
        {.what = "listed",
         .server = L"Mail1/Acme",
         .useNamesOnly = false,
         .fault = {},
         .messages = {},
         .books = listed,
         .serviceCalls = 1},
        {.what = "names.nsf alone",
         .server = L"Mail1/Acme",
         .useNamesOnly = true,
         .fault = {},
         .messages = {L"Special setting - use names.nsf exclusively."},
         .books = {L"names.nsf"},
         .serviceCalls = 0},
        {.what = "retried without a server",
         .server = L"Mail1/Acme",
         .useNamesOnly = false,
         .fault = {.call = kService, .filter = "Mail1"},
         .messages = {L"NAMEGetAddressBooks call to server Mail1/Acmefailed: " + refused},
         .books = listed,
         .serviceCalls = 2},
        {.what = "both refused",
         .server = L"Mail1/Acme",
         .useNamesOnly = false,
         .fault = {.call = kService, .count = 2},
         .messages = {L"NAMEGetAddressBooks call to server Mail1/Acmefailed: " + refused,
                      L"NAMEGetAddressBooks with no servername specified failed: " + refused,
                      L"No Addressbooks found, using names.nsf."},
         .books = {L"names.nsf"},
         .serviceCalls = 2},
        {.what = "no server name",
         .server = L"",
         .useNamesOnly = false,
         .fault = {.call = kService},
         .messages = {L"NAMEGetAddressBooks call to server failed: " + refused},
         .books = listed,
         .serviceCalls = 2},
    };
    // kRefused, the last argument, is the status the faults return, which is why the expected
    // messages end in its text.
    test_support::RunFaultTable(
        rows,
        [&](const Row &row, const test_support::FaultSwitch &faults) {
            SCOPED_TRACE(row.what);
            faults.Arm();
            const DWORD calls = NSTANDIN_CallCount("NAMEGetAddressBooks");
            const DWORD frees = NSTANDIN_CallCount("OSMemFree");
            AddressBooks books;
            books.Load(row.server, row.useNamesOnly);
            // Cleared before the checks, so that Load alone runs under the fault.
            faults.Clear();
            EXPECT_EQ(books.GetMessages(), row.messages);
            EXPECT_EQ(CompletePaths(books), row.books);
            EXPECT_EQ(NSTANDIN_CallCount("NAMEGetAddressBooks") - calls, row.serviceCalls);
            // With names.nsf alone the given server name is not stored, so a fresh object still
            // reports an empty one.
            EXPECT_EQ(books.GetServerName(), row.useNamesOnly ? L"" : row.server);
            // The list of a successful call is freed.
            EXPECT_EQ(NSTANDIN_CallCount("OSMemFree") - frees, row.books == listed ? 1u : 0u);
        },
        kRefused);
}

TEST_F(AddressBooksTest, PathsAreSplitAndKeptInTheDirectoryServiceBytes) {
    // The \xff byte can't occur in valid UTF-8; it stands at the end of the third name to show
    // that one odd byte doesn't stop the list.
    SetIni("Names", "names, Mail2/Acme!!adreßbuch+2, people\xff");
    AddressBooks books;
    books.Load(L"Mail1/Acme", false);
    ASSERT_EQ(books.GetBooks().size(), 3u);
    const AddressBook &mapped = books.GetBooks()[1];
    // The bytes c3 9f are the UTF-8 form of ß. The literal is split after them because a hex
    // escape takes in every hex digit that follows, and the b of "buch" is one.
    EXPECT_EQ(mapped.GetCompletePathUtf8(), "Mail2/Acme!!adre\xc3\x9f"
                                            "buch+2.nsf");
    EXPECT_EQ(mapped.GetServer(), L"Mail2/Acme");
    EXPECT_EQ(mapped.GetFile(), L"adreßbuch+2.nsf");
    EXPECT_EQ(mapped.GetPort(), L"");
    // A byte that is no UTF-8 is decoded with the replacement character, and the name is read all the same.
    EXPECT_EQ(books.GetBooks()[2].GetCompletePath(), L"people\uFFFD.nsf");

    // The argument is the number of tabs before each line: 1 here, none for 0 and two for 2. The
    // MESSAGES heading appears even when there are no messages.
    EXPECT_EQ(books.GetReport(1), L"\n\tADDRESSBOKS:"
                                  L"\n\tSearched using server: Mail1/Acme"
                                  L"\n\tComplete path (names.nsf), Port (), Server (), File (names.nsf)"
                                  L"\n\tComplete path (Mail2/Acme!!adreßbuch+2.nsf), Port (), Server (Mail2/Acme), "
                                  L"File (adreßbuch+2.nsf)"
                                  L"\n\tComplete path (people\uFFFD.nsf), Port (), Server (), File (people\uFFFD.nsf)"
                                  L"\n\tMESSAGES");

    // The owner empties the lists before the next load; the server name stays.
    books.Clear();
    EXPECT_EQ(books.GetReport(0), L"\nADDRESSBOKS:\nSearched using server: Mail1/Acme\nMESSAGES");
    // The names-only load doesn't store its empty server name, so the report below still shows
    // Mail1/Acme from the first load.
    books.Load(L"", true);
    EXPECT_EQ(books.GetReport(2), L"\n\t\tADDRESSBOKS:"
                                  L"\n\t\tSearched using server: Mail1/Acme"
                                  L"\n\t\tComplete path (names.nsf), Port (), Server (), File (names.nsf)"
                                  L"\n\t\tMESSAGES"
                                  L"\n\t\tSpecial setting - use names.nsf exclusively.");
    // Without a server name the "Searched using server" line is left out altogether.
    EXPECT_EQ(AddressBooks().GetReport(1), L"\n\tADDRESSBOKS:\n\tMESSAGES");
}

// The second of three names has too many "!!" parts for OSPathNetParse. The test checks what Load
// keeps and releases when it throws halfway through the service's list.
TEST_F(AddressBooksTest, AListedNameThatCannotBeSplitEndsTheList) {
    SetIni("Names", "names, w!!x!!y!!z, third");
    const DWORD unlocks = NSTANDIN_CallCount("OSUnlockObject");
    const DWORD frees = NSTANDIN_CallCount("OSMemFree");
    AddressBooks books;
    try {
        books.Load(L"Mail1/Acme", false);
        // Reached only when Load returns normally; without it a missing exception would go
        // unnoticed here.
        ADD_FAILURE() << "Load did not fail";
    } catch (AddressBooks::AddressBooksError error) {
        // The message quotes the name with .nsf already added, so the extension is completed
        // before the path is parsed.
        EXPECT_EQ(error.Message(),
                  L"Could not read entry (w!!x!!y!!z.nsf)OSPathNetParse call failed: " + StatusText(ERR_SI_PATH));
    }
    // The book read before the failure stays in the list, and "third" is never added.
    EXPECT_EQ(CompletePaths(books), std::vector<std::wstring>{L"names.nsf"});
    // The list's memory must be unlocked and freed once on the throwing path as well, or each
    // failed load would leak it.
    EXPECT_EQ(NSTANDIN_CallCount("OSUnlockObject") - unlocks, 1u);
    EXPECT_EQ(NSTANDIN_CallCount("OSMemFree") - frees, 1u);

    // names.nsf taken alone, or as the last resort, fails in the same form, which the import reports: its own error
    // would leave the import pass, and the add-in task could not name its cause.
    for (const bool namesOnly : {true, false}) {
        SCOPED_TRACE(namesOnly ? "names.nsf alone" : "names.nsf as the last resort");
        // Two refusals cover both the call with the server and the retry without it; with only
        // one, Load would get the list and never reach the last resort.
        if (!namesOnly)
            NSTANDIN_Inject("NAMEGetAddressBooks", nullptr, ERR_SI_DB_IO, 0, 2);
        // One refusal is enough, since names.nsf is the only path parsed in either round.
        NSTANDIN_Inject("OSPathNetParse", nullptr, ERR_SI_PATH, 0, 1);
        AddressBooks alone;
        try {
            alone.Load(L"Mail1/Acme", namesOnly);
            ADD_FAILURE() << "Load did not fail";
        } catch (AddressBooks::AddressBooksError error) {
            EXPECT_EQ(error.Message(),
                      L"Could not read entry (names.nsf)OSPathNetParse call failed: " + StatusText(ERR_SI_PATH));
        }
        // A book whose path can't be split is not added, not even with its name alone.
        EXPECT_TRUE(alone.GetBooks().empty());
        // An injection that was not used up would otherwise act in the next round.
        NSTANDIN_ClearInjections();
    }
}

} // namespace
} // namespace import_test
