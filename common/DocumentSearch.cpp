// DocumentSearch - compile, search, free, and the failed step as a value.
#include "common/DocumentSearch.h"

#include "common/CompiledFormula.h"
#include "common/DominoApiTools.h"

std::wstring SearchFailure::Message(std::wstring_view compileLead, std::wstring_view searchLead) const {
    // Any step other than Compile takes the search lead.
    std::wstring message(step == SearchStep::Compile ? compileLead : searchLead);
    return message + DominoApiTools::GetStatusText(status);
}

std::optional<SearchFailure> SearchDocuments(DBHANDLE database, std::string_view formula, NSFSEARCHPROC routine,
                                             void *parameter, const char *viewTitle) {
    // Its destructor releases the compiled form on each of the three returns below, so no path
    // needs its own Free.
    CompiledFormula compiled;
    STATUS status = compiled.Compile(formula);
    if (status != NOERROR)
        return SearchFailure{SearchStep::Compile, status};
    // Reached only after Compile gave NOERROR: a failed Compile leaves the handle at NULLHANDLE,
    // with no formula to run.
    status = compiled.Search(database, routine, parameter, viewTitle);
    if (status != NOERROR)
        return SearchFailure{SearchStep::Search, status};
    return std::nullopt;
}
