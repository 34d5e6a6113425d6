// FormulaSearch - compile a selection formula, search a database with it, collect the matches.
#include "common/FormulaSearch.h"

#include <new>

#include "common/DocumentSearch.h"
#include "common/DominoApiTools.h"
#include "common/NsfDbConnection.h"

// Collects note ids through a callback: Execute passes this object to SearchDocuments as an
// untyped pointer, and CollectMatch casts it back and appends to noteIds_. A failure the search
// returns is thrown inside the try, so it takes the same way out as a connection error.
FormulaSearch::FormulaSearch(std::string databaseFile, std::string formula)
    : databaseFile_(std::move(databaseFile)), formula_(std::move(formula)) {}

void FormulaSearch::Execute() {
    try {
        NsfDbConnection database(databaseFile_.c_str());

        const auto failure = SearchDocuments(database.GetHandle(), formula_, &FormulaSearch::CollectMatch, this);
        // Ids collected before a failure stay in noteIds_, since nothing here clears the list.
        if (failure)
            throw DominoApiTools::DominoApiError(
                failure->Message(L"Could not compile searchFormula: ", L"Search failed"));
        database.Close();
    } catch (NsfDbConnection::DbConnectionError error) {
        throw FormulaSearchError(error.Message());
    } catch (DominoApiTools::DominoApiError error) {
        throw FormulaSearchError(error.Message());
    }
}

STATUS FormulaSearch::CollectMatch(void *parameter, SEARCH_MATCH *match, ITEM_TABLE * /*summary*/) {
    if (parameter == nullptr || match == nullptr)
        return NOERROR;
    try {
        static_cast<FormulaSearch *>(parameter)->noteIds_.push_back(match->ID.NoteID);
    } catch (const std::bad_alloc &) {
        return ERR_SI_NO_MEMORY; // no exception may cross the API's frames; the search reports this status
    }
    return NOERROR;
}

// Writes the slot only on a match, so the caller must preset it, for example to 0, to recognise
// that nothing was found.
STATUS StoreMatchNoteId(void *parameter, SEARCH_MATCH *match, ITEM_TABLE * /*summary*/) {
    if (parameter != nullptr && match != nullptr)
        *static_cast<NOTEID *>(parameter) = match->ID.NoteID;
    return NOERROR;
}
