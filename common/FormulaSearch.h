// FormulaSearch - runs one selection formula over the documents of a database and collects the matching note ids.
//
// Execute() opens its own connection, compiles the formula, searches the documents (no other note class) and closes
// the connection again; the ids arrive in the order the search reports them. Every failure (open, use or close of the
// database, compilation, search) leaves Execute() as FormulaSearchError carrying the lower message unchanged.
// StoreMatchNoteId is the search callback for look-ups that expect at most one document.
#pragma once

#include <string>
#include <vector>

#include "domino/types.h"

#include "common/ErrorBase.h"

class FormulaSearch {
public:
    RV_ERROR_CLASS(FormulaSearchError);

    FormulaSearch(std::string databaseFile, std::string formula);

    // Adds the note id of every matching document to the list; a second call adds them again.
    void Execute();
    int GetCount() const { return static_cast<int>(noteIds_.size()); }
    // The collected ids, index 0 to GetCount() - 1.
    const std::vector<NOTEID> &GetNoteIds() const { return noteIds_; }

    // Search callback: parameter is the FormulaSearch; appends the match's note id. Never throws.
    static STATUS CollectMatch(void *parameter, SEARCH_MATCH *match, ITEM_TABLE *summary);

private:
    std::string databaseFile_;
    std::string formula_;
    std::vector<NOTEID> noteIds_;
};

// Search callback: parameter points at the caller's NOTEID slot, which receives the match's id (the last match wins).
STATUS StoreMatchNoteId(void *parameter, SEARCH_MATCH *match, ITEM_TABLE *summary);
