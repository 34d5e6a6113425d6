// CompiledFormula - owns one compiled selection formula from its compilation to its release.
//
// Compile turns a formula text into the API's compiled form and answers the API's status; a text longer than the
// 65535 bytes the API's length can carry answers ERR_SI_TOO_LONG without being compiled, so no formula is ever run cut
// short. Search runs the compiled formula over the documents of a database (no other note class). Free releases the
// compiled form at once; the destructor releases whatever is still held, so every way out of the caller frees it. No
// member throws: each caller turns a status into its own error.
#pragma once

#include <string_view>

#include "domino/search.h"
#include "domino/types.h"

class CompiledFormula {
public:
    CompiledFormula() = default;
    CompiledFormula(const CompiledFormula &) = delete;
    CompiledFormula &operator=(const CompiledFormula &) = delete;
    ~CompiledFormula() noexcept { Free(); }

    // Compiles the text, releasing a formula compiled before; NOERROR or the API's status.
    STATUS Compile(std::string_view text);
    // Calls the callback with parameter for every matching document; viewTitle may be null. The API's status.
    STATUS Search(DBHANDLE database, NSFSEARCHPROC callback, void *parameter, const char *viewTitle = nullptr) const;
    void Free() noexcept;

private:
    FORMULAHANDLE handle_ = NULLHANDLE;
};
