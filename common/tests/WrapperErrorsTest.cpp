// Tests of the ten error classes of the Domino wrappers: each is its own type, none reaches another's handler, and
// what() never shows the message.
#include <string>
#include <tuple>
#include <type_traits>

#include <gtest/gtest.h>

#include "common/DominoApiTools.h"
#include "common/FormulaSearch.h"
#include "common/NoteHandle.h"
#include "common/NsfDbConnection.h"
#include "common/NsfNote.h"
#include "common/ProfileNoteHandle.h"

namespace {

using WrapperErrors =
    std::tuple<NsfDbConnection::DbConnectionError, DominoApiTools::DominoApiToolsError, DominoApiTools::DominoApiError,
               NoteHandle::NoteHandleError, ProfileNoteHandle::ProfileNoteHandleError, NsfNote::NsfNoteError,
               NsfNote::DominoApiError, NsfNote::NsfNoteInvalidItemType, NsfNote::NsfNoteItemNotPresent,
               FormulaSearch::FormulaSearchError>;

// True when neither type is the other or its base, so a handler for one cannot catch the other.
// The diagonal is let through first, since a type is always the same as itself.
template <std::size_t I, std::size_t J> constexpr bool Unrelated() {
    using A = std::tuple_element_t<I, WrapperErrors>;
    using B = std::tuple_element_t<J, WrapperErrors>;
    return I == J || (!std::is_same_v<A, B> && !std::is_base_of_v<A, B> && !std::is_base_of_v<B, A>);
}

// Tests every row against every column, 100 pairs for ten classes. The inner lambda has its own
// index pack because both packs in one fold would advance together and compare only the diagonal.
template <std::size_t... I> constexpr bool AllUnrelated(std::index_sequence<I...>) {
    constexpr std::size_t n = sizeof...(I);
    return ([]<std::size_t Row>() {
        return []<std::size_t... J>(std::index_sequence<J...>) {
            return (Unrelated<Row, J>() && ...);
        }
        (std::make_index_sequence<n>{});
    }.template operator()<I>() &&
            ...);
}

// Checked while compiling: a class that gains one of the others as base breaks the build, not just
// a test run.
static_assert(AllUnrelated(std::make_index_sequence<std::tuple_size_v<WrapperErrors>>{}));

// Throws the class whose short name also exists in DominoApiTools. Both inner handlers must let it
// pass, so that it arrives as std::exception, where only the fixed text is visible. Code that logs
// what() therefore loses the reason; the message has to be read from the class itself.
TEST(WrapperErrors, NoHandlerReceivesAnotherClassAndWhatHidesTheMessage) {
    std::string caughtBy;
    try {
        try {
            throw NsfNote::DominoApiError(L"Invalid handle");
        } catch (DominoApiTools::DominoApiError) {
            caughtBy = "DominoApiTools::DominoApiError";
        } catch (NsfNote::NsfNoteError) {
            caughtBy = "NsfNote::NsfNoteError";
        }
    } catch (std::exception &error) {
        caughtBy = error.what();
    }
    EXPECT_EQ(caughtBy, "Unknown exception");

    NsfDbConnection::DbConnectionError error(L"Could not open the database: x.nsf: File does not exist.");
    EXPECT_STREQ(error.MessageCStr(), L"Could not open the database: x.nsf: File does not exist.");
    EXPECT_STREQ(error.what(), "Unknown exception");
}

} // namespace
