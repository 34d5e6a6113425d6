// SenderFilterCache: each sender-filter document becomes a black or white entry, a load-error text or nothing; no
// document, however broken, stops the search.
#include "common/SenderFilterCache.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domino/api.h"
#include "domino/standin.h"

#include "common/DominoApiTools.h"

#include "tests/support/DominoTestData.h"
#include "tests/support/ProfileNotes.h"
#include "tests/support/TypedItems.h"

namespace {

using domino_test::DominoTest;

using Document = std::vector<test_support::ItemRow>;

// The expected text of the failing NSFDbOpen row below spells this name out, so the two must
// change together.
const std::string kDatabase = "RURizi.zor";

// A fresh configuration database holding the sender-filter documents, in this order; their note ids in `ids`.
void MakeDatabase(const std::vector<Document> &documents, std::vector<NOTEID> &ids) {
    // A test calls this once per table row, so the database of the row before goes first;
    // otherwise its documents would still be there.
    domino_test::RemoveDatabase(kDatabase);
    domino_test::CreateDatabase(kDatabase);
    ids.clear();
    for (const Document &document : documents) {
        // The form is stored as in a real configuration, but no formula selects on it here: Search
        // passes the note ids straight to the callback.
        std::vector<test_support::TypedItem> items = {test_support::TextItem("Form", "rvsenderfilter")};
        items.insert(items.end(), document.begin(), document.end());
        // The ids keep the order of the documents, and Search follows it. The row in which the
        // later of two documents decides depends on that.
        ids.push_back(profile_test::StoreDocument(kDatabase, items));
    }
}

// Hands each document to the cache's search callback as the load's search does, after the injections are set.
void Search(SenderFilterCache &cache, const std::vector<NOTEID> &ids, const std::vector<std::string> &injections = {},
            STATUS status = 0) {
    // The failures are set only now, when MakeDatabase has already stored the documents, so that
    // the storing itself does not meet them. Without injections the status is unused.
    for (const std::string &call : injections)
        NSTANDIN_Inject(call.c_str(), nullptr, status, 0, 1);
    for (NOTEID id : ids) {
        // Zeroed first, then given just the note id and the match flag. SE_FMATCH marks a note
        // that the search formula selected, as opposed to one merely reported.
        SEARCH_MATCH match{};
        match.ID.NoteID = id;
        match.SERetFlags = SE_FMATCH;
        ITEM_TABLE summary{};
        // Checked for every document, broken or not: NSFSearch ends at the first callback result
        // other than NOERROR, so an error returned here would lose all documents after it.
        EXPECT_EQ(SenderFilterCache::SearchCallback(&cache, &match, &summary), NOERROR);
    }
    // An injection that was not used up must not reach the next row's database calls.
    NSTANDIN_ClearInjections();
}

// Builds the text recorded for a document that yields no key or has no colour set. A missing or
// zero number reads "Not set.", while a number without a meaning leaves its label blank: action 3
// gives "Action(Filter action: )".
std::wstring Invalid(const std::wstring &input, const std::wstring &action, const std::wstring &colour) {
    return L"Invalid item (" + input + L"). Action(Filter action: " + action + L"), FilterColor(Filter color: " +
           colour + L")";
}

class SenderFilterCacheTest : public DominoTest {};

} // namespace

// Each row feeds its documents, in order, to one new cache and compares everything the cache then
// holds. A stored colour is one less than its item: filter_black_or_white 1 becomes 0 (black) and
// 2 becomes 1 (white).
TEST_F(SenderFilterCacheTest, EachDocumentBecomesAnEntryALoadErrorOrNothing) {
    using Entries = std::map<std::wstring, std::int32_t>;
    using Texts = std::vector<std::wstring>;
    // The same text is expected for a number and for a list of two texts, so a list does not pass
    // as a text. It names the item, which the text for a mistyped number item does not.
    const std::wstring textType = L"NsfNote-error: Invalid item-type \"original_input\" : Item is not type Text.";
    struct Row {
        const char *name;
        std::vector<Document> documents;
        // Where both this and the texts are empty, the document is dropped without a trace, as
        // with colour 3 and a readable key.
        Entries entries;
        Texts texts;
    };
    // In the rows that say an item is not read, filter_email holds a number. Reading it would add
    // a type error to the texts, so the exact comparison below proves that it was left alone.
    const Row rows[] = {
        {"address, black; key lower-cased, blanks kept",
         {{{"filter_email_or_domain", 1.0}, {"filter_black_or_white", 1.0}, {"filter_email", " Ann@Example.COM"}}},
         {{L" ann@example.com", 0}},
         {}},
        {"domain, white; the address item is not read",
         {{{"filter_email_or_domain", 2.0},
           {"filter_black_or_white", 2.0},
           {"filter_domain", "example.org"},
           {"filter_email", 5.0}}},
         {{L"example.org", 1}},
         {}},
        {"the later of two documents with one key decides, also across letter case",
         {{{"filter_email_or_domain", 2.0}, {"filter_black_or_white", 1.0}, {"filter_domain", "Spam.test"}},
          {{"filter_email_or_domain", 2.0}, {"filter_black_or_white", 2.0}, {"filter_domain", "spam.TEST"}}},
         {{L"spam.test", 1}},
         {}},
        {"colour 0: a text, and the key item is not read",
         {{{"original_input", "in"},
           {"filter_email_or_domain", 1.0},
           {"filter_black_or_white", 0.0},
           {"filter_email", 7.0}}},
         {},
         {Invalid(L"in", L"By email.", L"Not set.")}},
        {"no items at all", {{}}, {}, {Invalid(L"", L"Not set.", L"Not set.")}},
        {"action 1 with only a domain",
         {{{"filter_email_or_domain", 1.0}, {"filter_black_or_white", 2.0}, {"filter_domain", "d.test"}}},
         {},
         {Invalid(L"", L"By email.", L"White.")}},
        {"action 3 and action 1.5 name no key",
         {{{"filter_email_or_domain", 3.0}, {"filter_black_or_white", 1.0}, {"filter_email", "a@b.c"}},
          {{"filter_email_or_domain", 1.5}, {"filter_black_or_white", 1.0}, {"filter_email", "a@b.c"}}},
         {},
         {Invalid(L"", L"", L"Black."), Invalid(L"", L"", L"Black.")}},
        {"colour 3 with a key: nothing",
         {{{"filter_email_or_domain", 1.0}, {"filter_black_or_white", 3.0}, {"filter_email", "a@b.c"}}},
         {},
         {}},
        {"colour 3 without a key", {{{"filter_black_or_white", 3.0}}}, {}, {Invalid(L"", L"Not set.", L"")}},
        {"original_input not a text: one error, no entry, the next document read",
         {{{"original_input", 4.0},
           {"filter_email_or_domain", 1.0},
           {"filter_black_or_white", 1.0},
           {"filter_email", "a@b.c"}},
          {{"original_input", std::vector<std::string>{"a", "b"}},
           {"filter_email_or_domain", 1.0},
           {"filter_black_or_white", 1.0},
           {"filter_email", "a@b.c"}},
          {{"filter_email_or_domain", 1.0}, {"filter_black_or_white", 2.0}, {"filter_email", "ok@b.c"}}},
         {{L"ok@b.c", 1}},
         {textType, textType}},
        {"a number item holding text is one bad document, not the end of the load",
         {{{"filter_email_or_domain", "1"}, {"filter_black_or_white", 1.0}, {"filter_email", "a@b.c"}},
          {{"filter_email_or_domain", 1.0}, {"filter_black_or_white", "2"}},
          {{"filter_email_or_domain", 1.0}, {"filter_black_or_white", 1.0}, {"filter_email", "ok@b.c"}}},
         {{L"ok@b.c", 0}},
         {L"NsfNote-error: Item is not type Number.", L"NsfNote-error: Item is not type Number."}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<NOTEID> ids;
        MakeDatabase(row.documents, ids);
        // A new cache per row, so entries and errors start empty. The interval plays no part,
        // since the callback is called without a reload.
        SenderFilterCache cache(3600);
        Search(cache, ids);
        EXPECT_EQ(cache.entries, row.entries);
        // Compared as a list, so the errors must also come in document order, one for each bad
        // document.
        EXPECT_EQ(cache.loadErrors, row.texts);
    }
}

// What a failure costs depends on when it strikes. A failed open loses the document, as nothing
// was read; a failed close comes after the reading, so the entry a@b stays and the error is
// recorded beside it. The second document is read in both cases.
TEST_F(SenderFilterCacheTest, AFailingOpenOrCloseIsRecordedAndTheSearchGoesOn) {
    const Document valid = {{"filter_email_or_domain", 1.0}, {"filter_black_or_white", 1.0}, {"filter_email", "a@b"}};
    const Document other = {{"filter_email_or_domain", 1.0}, {"filter_black_or_white", 2.0}, {"filter_email", "c@d"}};
    // Taken from the same status that is injected below, so the expected texts follow the API's
    // wording. The note errors append it with no separator.
    const std::wstring statusText = DominoApiTools::GetStatusText(ERR_SI_DB_IO);
    struct Row {
        const char *call;
        std::map<std::wstring, std::int32_t> entries;
        std::vector<std::wstring> texts;
    };
    const Row rows[] = {
        {"NSFNoteOpen", {{L"c@d", 1}}, {L"Domino API-error: Could not open note" + statusText}},
        {"NSFNoteClose", {{L"a@b", 0}, {L"c@d", 1}}, {L"Domino API-error: Could not close note" + statusText}},
        {"NSFDbOpen",
         {{L"c@d", 1}},
         {L"DbConnection error: Could not open the database: RURizi.zor: " + statusText + L"."}},
        {"NSFDbClose",
         {{L"a@b", 0}, {L"c@d", 1}},
         {L"DbConnection error: Could not close connection to the database: " + statusText + L"."}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.call);
        std::vector<NOTEID> ids;
        // The failure falls on the first document, so the entry c@d shows that the search went on
        // past it.
        MakeDatabase({valid, other}, ids);
        SenderFilterCache cache(3600);
        Search(cache, ids, {row.call}, ERR_SI_DB_IO); // the first document meets the failure once
        EXPECT_EQ(cache.entries, row.entries);
        EXPECT_EQ(cache.loadErrors, row.texts);
    }
}
