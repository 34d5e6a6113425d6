// DocumentSearch - compile, search, free.
#include "common/DocumentSearch.h"

#include "common/CompiledFormula.h"
#include "common/DominoApiTools.h"
#include "common/NsfDbConnection.h"

std::wstring SearchDocuments(NsfDbConnection &database, const std::string &formula, NSFSEARCHPROC routine,
                             void *parameter) {
    CompiledFormula compiled;
    STATUS status = compiled.Compile(formula);
    if (status != NOERROR)
        return L"Could not compile searchFormula: " + DominoApiTools::GetStatusText(status);
    status = compiled.Search(database.GetHandle(), routine, parameter);
    if (status != NOERROR)
        return L"Could not complete search" + DominoApiTools::GetStatusText(status);
    return std::wstring();
}
