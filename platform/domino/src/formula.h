/* formula.h - the selection-formula compiler and evaluator behind NSFFormulaCompile and NSFSearch.
 *
 * Compile turns formula text into a self-contained byte string (a small stack-machine program behind a magic
 * header and a length) or reports where the text stops making sense. Selects runs such a program against one
 * note's items. Selects trusts nothing in the bytes it is handed: truncated, foreign or corrupted programs, and
 * malformed item values, never crash it; a program it cannot run selects nothing. */
#ifndef DOMINO_SRC_FORMULA_H
#define DOMINO_SRC_FORMULA_H

#include <optional>
#include <string>
#include <string_view>

#include "domino/types.h"

namespace standin::formula {

// One stored item: its type word and the bytes after it.
struct Item {
    WORD type;
    std::string_view value;
};

// The items of the note being evaluated. The views handed out must stay valid for the whole Selects call.
class NoteItems {
public:
    virtual ~NoteItems() = default;
    // The first item of that name, ASCII case ignored.
    virtual std::optional<Item> First(std::string_view name) const = 0;
};

// Where a formula text stops parsing: line and column count from 1 (columns in bytes), offset from 0; length is
// the number of bytes of the offending token (0 when the text ended too early).
struct SyntaxError {
    WORD line = 0, column = 0, offset = 0, length = 0;
};

// Parses the text; on success fills compiled (at most 65535 bytes) and returns true.
__attribute__((visibility("default"))) bool Compile(std::string_view text, std::string &compiled, SyntaxError &error);

// True when the compiled formula selects the note; now is the value of @Now. Bytes after the program's stated
// length are ignored, so a view of a larger memory block may be passed.
__attribute__((visibility("default"))) bool Selects(std::string_view compiled, const NoteItems &note,
                                                    const TIMEDATE &now);

} // namespace standin::formula

#endif
