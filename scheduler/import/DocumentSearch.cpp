// DocumentSearch - compile, search, free.
#include "scheduler/import/DocumentSearch.h"

#include "domino/api.h"

#include "common/DominoApiTools.h"
#include "common/NsfDbConnection.h"

namespace {

// Runs a formula over a database's documents and reports failure as text, an empty string meaning
// success. The compiled formula's handle is owned here, so each return path of the search frees
// it, and copying is barred because two owners would free it twice.
struct CompiledFormula {
    FORMULAHANDLE handle = NULLHANDLE;
    CompiledFormula() = default;
    CompiledFormula(const CompiledFormula &) = delete;
    CompiledFormula &operator=(const CompiledFormula &) = delete;
    ~CompiledFormula() {
        if (handle != NULLHANDLE)
            OSMemFree(handle);
    }
};

} // namespace

std::wstring SearchDocuments(NsfDbConnection &database, const std::string &formula, NSFSEARCHPROC routine,
                             void *parameter) {
    CompiledFormula compiled;
    WORD scratch = 0; // compiled length and error details are not used
    STATUS status = NSFFormulaCompile(nullptr, 0, formula.c_str(), static_cast<WORD>(formula.size()), &compiled.handle,
                                      &scratch, &scratch, &scratch, &scratch, &scratch, &scratch);
    if (status != NOERROR)
        return L"Could not compile searchFormula: " + DominoApiTools::GetStatusText(status);
    // The null time argument sets no modification cutoff. An error returned by the routine ends
    // the search and comes back as this status.
    status = NSFSearch(database.GetHandle(), compiled.handle, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, routine,
                       parameter, nullptr);
    if (status != NOERROR)
        return L"Could not complete search" + DominoApiTools::GetStatusText(status);
    return std::wstring();
}
