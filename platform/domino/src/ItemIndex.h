/* ItemIndex.h - the index of item values through which a search reads only the notes its formula can select.
 *
 * An item name is indexed once some search has asked for it (table indexed_items); from then on table item_values
 * holds a row per value of the first item of that name in every note: the texts a formula sees in it (a text, each
 * entry of a text list, the body of RFC 822 text) with ASCII letters lower-cased, its number, or its time. Rows
 * change in the transaction that changes the note. A text term looks up its literal lower-cased, so one row serves
 * "=" in any letter case and @LowerCase / @UpperCase alike: the rows give a superset of the notes the term selects,
 * and the search evaluates the whole formula on them. A text longer than any indexed literal can be has no row.
 * Failures throw DbError (Storage.h). */
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "domino/types.h"

#include "Formula.h"

namespace standin {

class Connection;
class Statement;

// One row of the index for one note.
struct IndexEntry {
    enum Kind { kText = 0, kNumber = 1, kTime = 2 };
    std::string name; // lower-cased item name
    int kind = kText;
    std::string text; // lower-cased
    double number = 0;
    long long time = 0; // packed TIMEDATE
    bool operator<(const IndexEntry &other) const;
    bool operator==(const IndexEntry &other) const;
};
using IndexEntries = std::vector<IndexEntry>; // sorted, without repeats

class ItemIndex {
public:
    explicit ItemIndex(Connection &connection) : connection_(connection) {}

    // The indexed item names, lower-cased.
    std::set<std::string> Names();
    // Adds the entries of an item (the first of its name in its note) to entries, which Finish then sorts.
    static void Add(IndexEntries &entries, const std::string &nameKey, WORD type, std::string_view value);
    static void Finish(IndexEntries &entries);
    // Changes a note's rows from before to after; inside the note's write transaction.
    void Replace(NOTEID id, const IndexEntries &before, const IndexEntries &after);

    // What a search looks up: the usable terms of a formula, with the time ranges fixed at now. Nothing when no
    // term is usable (the search then reads every note). Reads nothing from the file.
    struct Lookup {
        IndexEntry key;   // name, kind and the text or number looked up
        long long to = 0; // for a time range: key.time up to this, excluded
    };
    std::optional<std::vector<Lookup>> Plan(const std::vector<formula::IndexTerm> &terms, const TIMEDATE &now);
    // Whether every name the plan looks up is indexed; one read, so inside the search's read transaction it adds
    // none of its own.
    bool Indexed(const std::vector<Lookup> &plan);
    // Indexes the names of the plan that are not yet; false when one could not be (the file is busy or read-only).
    // Writes, so never inside a read transaction.
    bool Build(const std::vector<Lookup> &plan);
    // The ids in (after, bound] of notes of a class in classMask (profile notes excluded) that every equality
    // lookup finds and the time range, if it has the fewest rows, too; ascending.
    std::vector<NOTEID> Candidates(const std::vector<Lookup> &plan, NOTEID after, NOTEID bound, WORD classMask);

private:
    // Indexes name for every note, unless it is by now; false when the file could not be written.
    bool Ensure(const std::string &name);
    // The rows of a lookup with ids in (after, bound], counted up to limit.
    long long Count(const Lookup &lookup, NOTEID after, NOTEID bound, long long limit);
    // The ids a lookup finds in (after, bound] among notes of a class in classMask, ascending.
    std::vector<NOTEID> Find(const Lookup &lookup, NOTEID after, NOTEID bound, WORD classMask);
    // Whether an equality lookup finds the note.
    bool Has(const Lookup &lookup, NOTEID id);

    Connection &connection_;
};

} // namespace standin
