/* SearchCalls.cpp - NSFFormulaCompile and NSFSearch.
 *
 * A search takes a snapshot of the matching note ids at its start and walks it in ascending order, loading the
 * notes in batches inside short read transactions; no transaction is open while the callback runs, and when a
 * callback has changed the database the rest of the batch is read again, so notes deleted or changed by it are
 * seen as they now are. Notes created during the search are not passed. A non-zero callback status ends the search. */
#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "domino/search.h"

#include "Database.h"
#include "Memory.h"
#include "Runtime.h"
#include "Text.h"
#include "TimeCodec.h"
#include "formula.h"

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

// Loads the notes of ids[from, to) that still exist, with their items.
std::unordered_map<NOTEID, LoadedNote> LoadBatch(Connection &connection, const std::vector<NOTEID> &ids, size_t from,
                                                 size_t to, WORD classMask, bool withItems) {
    std::unordered_map<NOTEID, LoadedNote> notes;
    NOTEID first = ids[from], last = ids[to - 1];
    std::lock_guard lock(connection.Mutex());
    connection.Exec("BEGIN");
    try {
        {
            Statement rows = connection.Prepare(
                "SELECT note_id, note_class, unid, seq, seq_time FROM notes WHERE note_id BETWEEN ? AND ? "
                "AND (note_class & ?) != 0 AND profile_name IS NULL");
            rows.Bind(1, first).Bind(2, last).Bind(3, classMask);
            while (rows.Step()) {
                LoadedNote note;
                note.noteClass = static_cast<WORD>(rows.Int(1));
                std::string_view unid = rows.Blob(2);
                note.oid.File.Innards[0] = GetDword(unid, 0);
                note.oid.File.Innards[1] = GetDword(unid, 4);
                note.oid.Note.Innards[0] = GetDword(unid, 8);
                note.oid.Note.Innards[1] = GetDword(unid, 12);
                note.oid.Sequence = static_cast<DWORD>(rows.Int(3));
                note.oid.SequenceTime = Unpack(rows.Int(4));
                notes.emplace(static_cast<NOTEID>(rows.Int(0)), std::move(note));
            }
        }
        if (withItems && !notes.empty()) {
            Statement items = connection.Prepare(
                "SELECT note_id, name, type, value FROM items WHERE note_id BETWEEN ? AND ? ORDER BY note_id, ord");
            items.Bind(1, first).Bind(2, last);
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
                    current->items.push_back(LoadedItem{std::string(items.Blob(1)), static_cast<WORD>(items.Int(2)),
                                                        std::string(items.Blob(3))});
            }
        }
        connection.Exec("COMMIT");
    } catch (...) {
        try {
            connection.Exec("ROLLBACK");
        } catch (...) {
        }
        throw;
    }
    return notes;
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
    DHANDLE h = NewMemory(compiled);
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
        std::vector<NOTEID> ids = connection->NoteIds(classMask, false);
        size_t next = 0;
        while (next < ids.size()) {
            size_t end = std::min(ids.size(), next + kBatch);
            auto stamp = connection->ChangeStamp();
            auto batch = LoadBatch(*connection, ids, next, end, classMask, compiled.has_value());
            size_t resume = end;
            for (size_t i = next; i < end; ++i) {
                auto it = batch.find(ids[i]);
                if (it == batch.end())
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
                if (connection->ChangeStamp() != stamp) {
                    resume = i + 1; // the callback changed the database: read the rest again
                    break;
                }
            }
            next = resume;
        }
        return NOERROR;
    });
    if (until)
        *until = Now();
    return call.Result(status);
}
