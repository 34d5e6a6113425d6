// GetUserByReplicaId - the formula search for one user profile document.
#include "common/GetUserByReplicaId.h"

#include "common/ConfigurationDatabase.h"
#include "common/DocumentSearch.h"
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
        NsfDbConnection database(kConfigurationDatabase);
        // The replica id is quoted so that no text can close the literal and widen the selection.
        const std::string formula =
            "SELECT @LowerCase(Form) = \"rvprofile\" & REPLICAID=\"" + FormulaQuote(replicaId_) + "\"";
        try {
            NOTEID found = 0;
            const auto failure = SearchDocuments(database.GetHandle(), formula, &StoreMatchNoteId, &found);
            if (failure)
                throw SearchStepError(failure->Message(L"Could not compile searchFormula: ", L"Search failed"));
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
