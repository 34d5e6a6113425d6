// DocumentSearch - one selection formula run over the documents of an open database, for the import's and the
// synchronisation's searches.
//
// The formula is compiled, the search calls the routine once per selected document (documents only, no other note
// class) and the compiled formula is freed on every path. The answer is the failure's message, empty on success:
// "Could not compile searchFormula: " + status text, or "Could not complete search" directly followed by the status
// text. A closed connection leaves as its own NsfDbConnection::DbConnectionError.
#pragma once

#include <string>

#include "domino/search.h"

class NsfDbConnection;

std::wstring SearchDocuments(NsfDbConnection &database, const std::string &formula, NSFSEARCHPROC routine,
                             void *parameter);
