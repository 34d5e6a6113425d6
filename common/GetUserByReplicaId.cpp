// GetUserByReplicaId - the formula search for one user profile document.
#include "common/GetUserByReplicaId.h"

#include "domino/api.h"

#include "common/DominoApiTools.h"
#include "common/FormulaQuote.h"
#include "common/FormulaSearch.h"
#include "common/NsfDbConnection.h"

namespace {

// The formula's own failures, before the search's handler adds its prefix.
class SearchStepError : public ErrorBase {
public:
    using ErrorBase::ErrorBase;
};

} // namespace

NOTEID GetUserByReplicaId::Find() {
    foundNoteId = 0;
    try {
        NsfDbConnection database("RURizi.zor");
        // The replica id is quoted so that no text can close the literal and widen the selection.
        const std::string formula =
            "SELECT @LowerCase(Form) = \"rvprofile\" & REPLICAID=\"" + FormulaQuote(replicaId_) + "\"";
        try {
            FORMULAHANDLE compiled = NULLHANDLE;
            WORD scratch = 0;
            STATUS error = NOERROR;
            STATUS status = NSFFormulaCompile(nullptr, 0, formula.c_str(), static_cast<WORD>(formula.size()), &compiled,
                                              &scratch, &error, &scratch, &scratch, &scratch, &scratch);
            if (status != NOERROR)
                throw SearchStepError(L"Could not compile searchFormula: " + DominoApiTools::GetStatusText(status));
            NOTEID found = 0;
            status = NSFSearch(database.GetHandle(), compiled, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
                               &StoreMatchNoteId, &found, nullptr);
            OSMemFree(compiled);
            if (status != NOERROR)
                throw SearchStepError(L"Search failed" + DominoApiTools::GetStatusText(status));
            foundNoteId = found;
        } catch (SearchStepError error) {
            throw GetUserByReplicaIdError(L"Could not complete search: " + error.Message());
        }
        database.Close();
    } catch (NsfDbConnection::DbConnectionError error) {
        throw GetUserByReplicaIdError(L"Could not connect to database RURizi.zor: " + error.Message());
    }
    return foundNoteId;
}
