/* Formula.h - the selection-formula compiler and evaluator behind NSFFormulaCompile and NSFSearch.
 *
 * Compile turns formula text into a self-contained byte string (a small stack-machine program behind a magic
 * header and a length, then the formula's index terms) or reports where the text stops making sense. Selects runs
 * such a program against one note's items. IndexTerms reads the terms back: comparisons that must all hold for a
 * note to be selected and that an index of item values can answer, so a search may evaluate only the notes they
 * find. Neither trusts the bytes it is handed: truncated, foreign or corrupted programs, and malformed item
 * values, never crash them; a program Selects cannot run selects nothing, a plan IndexTerms cannot read is none. */
#ifndef DOMINO_SRC_FORMULA_H
#define DOMINO_SRC_FORMULA_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The longest text an index term compares: longer texts cannot equal one, so an index need not hold them.
constexpr size_t kMaxIndexedText = 255;

// A comparison of a selecting conjunction. Text: the first item of name (or its @LowerCase / @UpperCase) equals
// text, which is not empty. Number: the first item of name equals number. Day / Hour: @Date / @Hour of the first
// item of name equals that of @Now.
struct IndexTerm {
    enum class Kind : unsigned char { Text = 1, Number, Day, Hour };
    Kind kind = Kind::Text;
    std::string name;
    std::string text;
    double number = 0;
};

// Calls each(text) for the texts a formula sees in an item of a text type: a text, each entry of a text list, the
// body of RFC 822 text. Answers false, having called nothing or only part, when each answers false, when the
// value is malformed (a formula then sees [""]) or the type is another.
template <class Each> bool ForEachItemText(WORD type, std::string_view v, Each &&each) {
    auto word = [&v](size_t at) {
        return static_cast<size_t>(static_cast<unsigned char>(v[at]) | (static_cast<unsigned char>(v[at + 1]) << 8));
    };
    switch (type) {
    case TYPE_TEXT:
        return each(v);
    case TYPE_TEXT_LIST: {
        if (v.size() < 2)
            return false;
        const size_t count = word(0);
        if (v.size() - 2 < count * 2)
            return false;
        size_t at = 2 + count * 2;
        for (size_t i = 0; i < count; ++i) {
            const size_t length = word(2 + i * 2);
            if (v.size() - at < length || !each(v.substr(at, length)))
                return false;
            at += length;
        }
        return true;
    }
    case TYPE_RFC822_TEXT: {
        // version, reserved DWORD, then the lengths of the native bytes, name, delimiter and body
        constexpr size_t kDescriptor = 14;
        if (v.size() < kDescriptor)
            return false;
        const size_t before = word(6) + word(8) + word(10);
        const size_t body = word(12);
        if (v.size() - kDescriptor < before || v.size() - kDescriptor - before < body)
            return false;
        return each(v.substr(kDescriptor + before, body));
    }
    default:
        return false;
    }
}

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

// The index terms compiled with the formula; none when the formula is no conjunction with such a term.
__attribute__((visibility("default"))) std::vector<IndexTerm> IndexTerms(std::string_view compiled);

} // namespace standin::formula

#endif
