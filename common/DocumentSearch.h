// DocumentSearch - one selection formula compiled and run over the documents of an open database.
//
// The formula is compiled, the search calls the routine once per selected document (documents only, no other note
// class) and the compiled formula is freed on every path. The answer names the step that failed, with the API's
// status, or is empty on success; each caller words the failure as its own error, Message() joining the caller's
// lead for the failed step with the status text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "domino/search.h"
#include "domino/types.h"

// The step of a compile-then-search that did not succeed.
enum class SearchStep { Compile, Search };

struct SearchFailure {
    SearchStep step;
    STATUS status;

    // The lead for the failed step followed directly by the status text.
    std::wstring Message(std::wstring_view compileLead, std::wstring_view searchLead) const;
};

// Compiles formula and calls routine with parameter for every matching document; viewTitle may be null.
std::optional<SearchFailure> SearchDocuments(DBHANDLE database, std::string_view formula, NSFSEARCHPROC routine,
                                             void *parameter, const char *viewTitle = nullptr);
