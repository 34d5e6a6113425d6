// CompiledFormula - compile, search with and free one selection formula (see CompiledFormula.h).
#include "common/CompiledFormula.h"

#include "domino/api.h"

namespace {

// The API takes the formula's length as a 16-bit count.
constexpr std::size_t kMaxFormulaLength = 0xFFFF;

} // namespace

STATUS CompiledFormula::Compile(std::string_view text) {
    Free();
    if (text.size() > kMaxFormulaLength)
        return ERR_SI_TOO_LONG;
    FORMULAHANDLE compiled = NULLHANDLE;
    // The compiled length and the position of a syntax error are not used.
    WORD compiledLength = 0, line = 0, column = 0, offset = 0, length = 0;
    STATUS compileError = NOERROR;
    const STATUS status = NSFFormulaCompile(nullptr, 0, text.data(), static_cast<WORD>(text.size()), &compiled,
                                            &compiledLength, &compileError, &line, &column, &offset, &length);
    if (status == NOERROR)
        handle_ = compiled;
    return status;
}

STATUS CompiledFormula::Search(DBHANDLE database, NSFSEARCHPROC callback, void *parameter,
                               const char *viewTitle) const {
    return NSFSearch(database, handle_, viewTitle, 0, NOTE_CLASS_DOCUMENT, nullptr, callback, parameter, nullptr);
}

void CompiledFormula::Free() noexcept {
    if (handle_ != NULLHANDLE)
        OSMemFree(handle_);
    handle_ = NULLHANDLE;
}
