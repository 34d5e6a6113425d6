/* FormulaLayout.h - the byte layout of a compiled selection formula: what the compiler writes, and the runner and
 * the index-term reader read.
 *
 * Layout: "SIFM", a version byte, a WORD program length, then the operations (little-endian operands). & and | jump
 * forward past their right side when the left side already decides, so a failed Form test skips the other item
 * lookups. After the program come the index terms: "SIXT", a count byte, then per term its kind, WORD name length
 * and name, and for a text term a WORD length and the text, for a number term its 8 bytes. The runner never reads
 * them. ProgramLength checks the header of bytes handed in from outside; nothing here fails otherwise. */
#ifndef DOMINO_SRC_FORMULALAYOUT_H
#define DOMINO_SRC_FORMULALAYOUT_H

#include <cstddef>
#include <cstring>
#include <string_view>

#include "Text.h"

namespace standin::formula {

inline constexpr char kMagic[4] = {'S', 'I', 'F', 'M'};
inline constexpr char kTermsMagic[4] = {'S', 'I', 'X', 'T'};
inline constexpr size_t kMaxTerms = 255; // the count is one byte
inline constexpr unsigned char kVersion = 1;
inline constexpr size_t kHeaderSize = sizeof kMagic + 1 + 2;
inline constexpr size_t kMaxCompiled = 0xFFFF; // the API hands the compiled length out as a WORD

// The operations of the program, one byte each, followed by their operands.
enum Op : unsigned char {
    kOpText = 1, // WORD length, bytes
    kOpNumber,   // 8-byte double
    kOpField,    // WORD length, item name
    kOpNow,
    kOpTrue,
    kOpFalse,
    kOpLowerCase,
    kOpUpperCase,
    kOpDate,
    kOpHour,
    kOpEqual,
    kOpNot,
    kOpAndJump, // WORD distance: left side false -> [false] and jump, else drop it
    kOpOrJump,  // WORD distance: left side true -> [true] and jump, else drop it
    kOpTruth,   // the top value becomes its truth
};

// The program length that the header of compiled states; false when the bytes are too short for a header, foreign,
// of another version, or shorter than the length they state.
inline bool ProgramLength(std::string_view compiled, size_t &length) {
    if (compiled.size() < kHeaderSize || std::memcmp(compiled.data(), kMagic, sizeof kMagic) != 0 ||
        static_cast<unsigned char>(compiled[sizeof kMagic]) != kVersion)
        return false;
    length = GetWord(compiled, sizeof kMagic + 1);
    return compiled.size() - kHeaderSize >= length;
}

} // namespace standin::formula

#endif
