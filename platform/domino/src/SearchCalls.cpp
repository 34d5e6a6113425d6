/* SearchCalls.cpp - NSFFormulaCompile and NSFSearch.
 *
 * A search takes its notes in ascending id order from a snapshot taken at its start, loading them in batches
 * inside short read transactions; no transaction is open while the callback runs, and when a callback has changed
 * notes of the database those still ahead are read again, so notes deleted or changed by it are seen as they now
 * are. Notes created during the search are not passed. A non-zero callback status ends the search. When the
 * formula's index terms can be looked up, the snapshot holds only the notes the most selective of them finds (and
 * a note a callback changed later in the order joins them); every other search reads every note of the classes
 * asked for. Either way the whole formula decides, so both give the same notes in the same order. */
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "domino/search.h"

#include "Controls.h"
#include "Database.h"
#include "Formula.h"
#include "ItemIndex.h"
#include "Memory.h"
#include "Runtime.h"
#include "Text.h"
#include "TimeCodec.h"

namespace standin {

namespace {

constexpr size_t kBatch = 512;

struct LoadedItem {
    std::string name;
    WORD type;
    std::string value;
};

struct LoadedNote {
    WORD noteClass = 0;
    ORIGINATORID oid{};
    std::vector<LoadedItem> items;
};

using LoadedNotes = std::unordered_map<NOTEID, LoadedNote>;

class LoadedItems : public formula::NoteItems {
public:
    explicit LoadedItems(const LoadedNote &note) : note_(note) {}
    std::optional<formula::Item> First(std::string_view name) const override {
        for (const LoadedItem &item : note_.items)
            if (AsciiEqualNoCase(item.name, name))
                return formula::Item{item.type, item.value};
        return std::nullopt;
    }

private:
    const LoadedNote &note_;
};

// Adds the note of a row (note_id, note_class, unid, seq, seq_time) to notes.
void AddRow(const Statement &row, LoadedNotes &notes) {
    LoadedNote note;
    note.noteClass = static_cast<WORD>(row.Int(1));
    std::string_view unid = row.Blob(2);
    note.oid.File.Innards[0] = GetDword(unid, 0);
    note.oid.File.Innards[1] = GetDword(unid, 4);
    note.oid.Note.Innards[0] = GetDword(unid, 8);
    note.oid.Note.Innards[1] = GetDword(unid, 12);
    note.oid.Sequence = static_cast<DWORD>(row.Int(3));
    note.oid.SequenceTime = Unpack(row.Int(4));
    notes.emplace(static_cast<NOTEID>(row.Int(0)), std::move(note));
}

// Adds the items of rows (note_id, name, type, value) to the notes they belong to.
void AddItems(Statement &items, LoadedNotes &notes) {
    LoadedNote *current = nullptr;
    NOTEID currentId = 0;
    while (items.Step()) {
        NOTEID id = static_cast<NOTEID>(items.Int(0));
        if (id != currentId || current == nullptr) {
            currentId = id;
            auto it = notes.find(id);
            current = it == notes.end() ? nullptr : &it->second;
        }
        if (current)
            current->items.push_back(
                LoadedItem{std::string(items.Blob(1)), static_cast<WORD>(items.Int(2)), std::string(items.Blob(3))});
    }
}

// Loads the notes of ids[from, to) that still exist, with their items, reading the whole range of ids between.
LoadedNotes LoadRange(Connection &connection, const std::vector<NOTEID> &ids, size_t from, size_t to, WORD classMask,
                      bool withItems) {
    LoadedNotes notes;
    NOTEID first = ids[from], last = ids[to - 1];
    ReadTransaction transaction(connection);
    {
        Statement rows = connection.Prepare(
            "SELECT note_id, note_class, unid, seq, seq_time FROM notes WHERE note_id BETWEEN ? AND ? "
            "AND (note_class & ?) != 0 AND profile_name IS NULL");
        rows.Bind(1, first).Bind(2, last).Bind(3, classMask);
        while (rows.Step())
            AddRow(rows, notes);
    }
    if (withItems && !notes.empty()) {
        Statement items = connection.Prepare(
            "SELECT note_id, name, type, value FROM items WHERE note_id BETWEEN ? AND ? ORDER BY note_id, ord");
        items.Bind(1, first).Bind(2, last);
        AddItems(items, notes);
    }
    return notes;
}

// Loads the notes of ids[from, to) that still exist, one by one (with their items, when asked): for ids far apart.
LoadedNotes LoadListed(Connection &connection, const std::vector<NOTEID> &ids, size_t from, size_t to, WORD classMask,
                       bool withItems) {
    LoadedNotes notes;
    ReadTransaction transaction(connection);
    for (size_t i = from; i < to; ++i) {
        {
            Statement row = connection.Prepare("SELECT note_id, note_class, unid, seq, seq_time FROM notes WHERE "
                                               "note_id=? AND (note_class & ?) != 0 AND profile_name IS NULL");
            row.Bind(1, ids[i]).Bind(2, classMask);
            if (!row.Step())
                continue;
            AddRow(row, notes);
        }
        if (!withItems)
            continue;
        Statement items =
            connection.Prepare("SELECT note_id, name, type, value FROM items WHERE note_id=? ORDER BY ord");
        items.Bind(1, ids[i]);
        AddItems(items, notes);
    }
    return notes;
}

// Where a search takes its notes from: the snapshot, how a batch of it is loaded, and, for the index, how the
// rest is looked up again when the record of what a callback changed does not reach back far enough.
struct Source {
    std::vector<NOTEID> ids;
    std::function<LoadedNotes(const std::vector<NOTEID> &, size_t, size_t)> load;
    bool withItems = false;
    std::function<std::vector<NOTEID>(NOTEID after)> rest; // empty: the snapshot stays
    NOTEID bound = 0; // for the index: notes stored later than the search began have higher ids
    // The first batch, when it was read with the snapshot (one read of the file for a search of a few notes), and
    // the change stamp taken before that read.
    std::optional<LoadedNotes> firstBatch;
    unsigned long firstStamp = 0;
};

// A walk through the source's ids, a batch loaded at a time. When a callback has written, only the notes of this
// file it changed are read again: those still ahead in the loaded batch, and, for an index, changed notes beyond
// the current one that are not yet candidates become candidates (the formula on the note as it now is decides).
class Walker {
public:
    Walker(Connection &connection, Source source, WORD classMask)
        : connection_(connection), source_(std::move(source)), classMask_(classMask) {}

    STATUS Run(const std::optional<std::string> &compiled, const TIMEDATE &now, NSFSEARCHPROC proc, void *param) {
        std::vector<NOTEID> &ids = source_.ids;
        size_t next = 0;
        while (next < ids.size()) {
            end_ = std::min(ids.size(), next + kBatch);
            if (next == 0 && source_.firstBatch) {
                stamp_ = source_.firstStamp;
                batch_ = std::move(*source_.firstBatch);
                source_.firstBatch.reset();
            } else {
                stamp_ = Connection::ChangeStamp();
                batch_ = source_.load(ids, next, end_);
            }
            size_t i = next;
            for (; i < end_; ++i) {
                auto it = batch_.find(ids[i]);
                if (it == batch_.end())
                    continue; // deleted since the snapshot
                const LoadedNote &note = it->second;
                if (compiled && !formula::Selects(*compiled, LoadedItems(note), now))
                    continue;
                SEARCH_MATCH match{};
                match.ID.File = note.oid.File;
                match.ID.Note = note.oid.Note;
                match.ID.NoteID = ids[i];
                match.OriginatorID = note.oid;
                match.NoteClass = note.noteClass;
                match.SERetFlags = SE_FMATCH;
                ITEM_TABLE summary{static_cast<WORD>(sizeof(ITEM_TABLE)), 0};
                if (STATUS result = proc(param, &match, &summary))
                    return result;
                if (Connection::ChangeStamp() != stamp_ && !Refresh(i)) {
                    ++i; // the record did not reach back: read the rest again
                    if (source_.rest) {
                        ids = source_.rest(ids[i - 1]);
                        i = 0;
                    }
                    break;
                }
            }
            next = i;
        }
        return NOERROR;
    }

private:
    // Reads again the notes the commits since stamp_ changed that lie after ids[current]; false when the record
    // of changes no longer reaches back to stamp_.
    bool Refresh(size_t current) {
        const unsigned long stamp = Connection::ChangeStamp();
        std::optional<std::vector<NOTEID>> changed = connection_.ChangedSince(stamp_);
        if (!changed)
            return false;
        stamp_ = stamp;
        std::vector<NOTEID> &ids = source_.ids;
        std::vector<NOTEID> reread;
        for (NOTEID id : *changed) {
            if (id <= ids[current])
                continue;
            auto at = std::lower_bound(ids.begin() + static_cast<std::ptrdiff_t>(current) + 1, ids.end(), id);
            const bool known = at != ids.end() && *at == id;
            if (!known) {
                if (!source_.rest || id > source_.bound)
                    continue; // not in the snapshot: not passed
                const size_t position = static_cast<size_t>(at - ids.begin());
                ids.insert(at, id);
                if (position >= end_)
                    continue; // loaded with its batch
                ++end_;
            } else if (static_cast<size_t>(at - ids.begin()) >= end_) {
                continue; // loaded with its batch
            }
            reread.push_back(id);
            batch_.erase(id);
        }
        if (!reread.empty())
            batch_.merge(LoadListed(connection_, reread, 0, reread.size(), classMask_, source_.withItems));
        return true;
    }

    Connection &connection_;
    Source source_;
    WORD classMask_;
    LoadedNotes batch_;
    size_t end_ = 0;
    unsigned long stamp_ = 0;
};

// The notes the index finds for the formula's terms, or nothing when it cannot narrow the search.
std::optional<Source> IndexedSource(Connection &connection, const std::string &compiled, const TIMEDATE &now,
                                    WORD classMask) {
    if (!Controls::Instance().SearchIndex() || !connection.HasItemIndex())
        return std::nullopt;
    std::vector<formula::IndexTerm> terms = formula::IndexTerms(compiled);
    if (terms.empty())
        return std::nullopt;
    auto index = std::make_shared<ItemIndex>(connection);
    auto plan = index->Plan(terms, now);
    if (!plan)
        return std::nullopt;
    Source source;
    NOTEID bound = 0;
    // The names are looked up in the same read as the candidates: one lock of the file, not two. A name used for the
    // first time is indexed first, and the candidates read after.
    auto readCandidates = [&] {
        ReadTransaction transaction(connection);
        if (!index->Indexed(*plan))
            return false;
        bound = connection.MaxNoteId(); // notes stored from here on have higher ids: the search never passes them
        source.ids = index->Candidates(*plan, 0, bound, classMask);
        source.firstStamp = Connection::ChangeStamp();
        source.firstBatch = LoadListed(connection, source.ids, 0, std::min(source.ids.size(), kBatch), classMask, true);
        return true;
    };
    if (!readCandidates() && !(index->Build(*plan) && readCandidates()))
        return std::nullopt;
    source.bound = bound;
    source.withItems = true;
    source.load = [&connection, classMask](const std::vector<NOTEID> &ids, size_t from, size_t to) {
        return LoadListed(connection, ids, from, to, classMask, true);
    };
    source.rest = [&connection, index, lookups = std::move(*plan), bound, classMask](NOTEID after) {
        ReadTransaction transaction(connection);
        return index->Candidates(lookups, after, bound, classMask);
    };
    return source;
}

} // namespace

} // namespace standin

using namespace standin;

DOMINO_API STATUS NSFFormulaCompile(const char *name, WORD nameLen, const char *text, WORD textLen,
                                    FORMULAHANDLE *formula, WORD *compiledLen, STATUS *error, WORD *line, WORD *column,
                                    WORD *offset, WORD *length) {
    Call call("NSFFormulaCompile");
    if (formula)
        *formula = NULLHANDLE;
    std::string_view formulaText = text ? std::string_view(text, textLen) : std::string_view();
    if (STATUS status = call.Enter(NameArg(name, nameLen), formulaText))
        return status;
    if (formula == nullptr)
        return call.Result(ERR_SI_ARGUMENT);
    std::string compiled;
    formula::SyntaxError syntax;
    bool ok = false;
    try {
        ok = formula::Compile(formulaText, compiled, syntax);
    } catch (const std::bad_alloc &) {
        return call.Result(ERR_SI_NO_MEMORY);
    }
    if (!ok) {
        // The outputs may all be one variable: the error status goes first, the position after it.
        if (error)
            *error = ERR_SI_FORMULA;
        if (line)
            *line = syntax.line;
        if (column)
            *column = syntax.column;
        if (offset)
            *offset = syntax.offset;
        if (length)
            *length = syntax.length;
        return call.Result(ERR_SI_FORMULA);
    }
    if (compiled.size() > 0xFFFF)
        return call.Result(ERR_SI_TOO_LONG);
    DHANDLE h = NewMemory(compiled, HandleKind::Formula);
    if (h == NULLHANDLE)
        return call.Result(ERR_SI_NO_MEMORY);
    *formula = h;
    if (compiledLen)
        *compiledLen = static_cast<WORD>(compiled.size());
    return NOERROR;
}

DOMINO_API STATUS NSFSearch(DBHANDLE db, FORMULAHANDLE formulaHandle, const char *viewTitle, WORD, WORD classMask,
                            const TIMEDATE *, NSFSEARCHPROC proc, void *param, TIMEDATE *until) {
    Call call("NSFSearch");
    DatabaseAccess access = AccessDatabase(call, db, CText(viewTitle, 255));
    if (access.status)
        return access.status;
    if (proc == nullptr)
        return call.Result(ERR_SI_ARGUMENT);
    std::optional<std::string> compiled;
    if (formulaHandle != NULLHANDLE) {
        auto block = FindMemory(formulaHandle);
        if (!block)
            return call.Result(ERR_SI_INVALID_HANDLE);
        compiled.emplace(block->Data(), block->Size());
    }
    TIMEDATE now = Now();
    std::shared_ptr<Connection> connection = access.connection;
    STATUS status = Guarded([&]() -> STATUS {
        std::optional<Source> source;
        if (compiled)
            source = IndexedSource(*connection, *compiled, now, classMask);
        if (!source) {
            source.emplace();
            source->ids = connection->NoteIds(classMask, false);
            const bool withItems = compiled.has_value();
            source->withItems = withItems;
            source->load = [&connection, classMask, withItems](const std::vector<NOTEID> &ids, size_t from, size_t to) {
                return LoadRange(*connection, ids, from, to, classMask, withItems);
            };
        }
        return Walker(*connection, std::move(*source), classMask).Run(compiled, now, proc, param);
    });
    if (until)
        *until = Now();
    return call.Result(status);
}
