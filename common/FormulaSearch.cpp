// FormulaSearch - compile a selection formula, search a database with it, collect the matches.
#include "common/FormulaSearch.h"

#include <new>

#include "domino/api.h"

#include "common/DominoApiTools.h"
#include "common/NsfDbConnection.h"

FormulaSearch::FormulaSearch(std::string databaseFile, std::string formula)
    : databaseFile_(std::move(databaseFile)), formula_(std::move(formula)) {}

void FormulaSearch::Execute() {
    try {
        NsfDbConnection database(databaseFile_.c_str());

        // The API takes the formula's length as a 16-bit count; a longer text would be compiled cut short.
        if (formula_.size() > 0xFFFF) {
            throw DominoApiTools::DominoApiError(L"Could not compile searchFormula: " +
                                                 DominoApiTools::GetStatusText(ERR_SI_TOO_LONG));
        }
        FORMULAHANDLE compiled = NULLHANDLE;
        WORD scratch = 0; // compiled length and error details are not used
        STATUS status = NSFFormulaCompile(nullptr, 0, formula_.c_str(), static_cast<WORD>(formula_.size()), &compiled,
                                          &scratch, &scratch, &scratch, &scratch, &scratch, &scratch);
        if (status != NOERROR) {
            throw DominoApiTools::DominoApiError(L"Could not compile searchFormula: " +
                                                 DominoApiTools::GetStatusText(status));
        }
        status = NSFSearch(database.GetHandle(), compiled, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
                           &FormulaSearch::CollectMatch, this, nullptr);
        OSMemFree(compiled);
        if (status != NOERROR) {
            throw DominoApiTools::DominoApiError(L"Search failed" + DominoApiTools::GetStatusText(status));
        }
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

STATUS StoreMatchNoteId(void *parameter, SEARCH_MATCH *match, ITEM_TABLE * /*summary*/) {
    if (parameter != nullptr && match != nullptr)
        *static_cast<NOTEID *>(parameter) = match->ID.NoteID;
    return NOERROR;
}
