/* HandleTable.h - the process-wide table of typed objects behind every handle of the API.
 *
 * Handles are 32-bit numbers from 1 on, never reused; 0 is NULLHANDLE. A lookup of the wrong kind, of a closed
 * handle or of 0 answers null, which callers turn into ERR_SI_INVALID_HANDLE. The table counts its open handles by
 * the kind they are counted as (a compiled formula is a memory handle counted as a formula), for the tests that check
 * an operation closes what it opened. Safe on every thread. */
#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "domino/types.h"

namespace standin {

// NoteOwned only counts: a memory block a note made of an item's value, freed with the note, never by its caller.
enum class HandleKind { Database, Note, Memory, MimeDirectory, IdTable, Formula, EmRegistration, NoteOwned };
inline constexpr size_t kHandleKinds = static_cast<size_t>(HandleKind::NoteOwned) + 1;

class HandleObject {
public:
    virtual ~HandleObject() = default;
};

class HandleTable {
public:
    static HandleTable &Instance();

    DWORD Add(HandleKind kind, std::shared_ptr<HandleObject> object) { return Add(kind, std::move(object), kind); }
    // A handle looked up and removed as kind, counted as countedAs.
    DWORD Add(HandleKind kind, std::shared_ptr<HandleObject> object, HandleKind countedAs);
    std::shared_ptr<HandleObject> Find(DWORD handle, HandleKind kind) const;
    template <class T> std::shared_ptr<T> Get(DWORD handle, HandleKind kind) const {
        return std::static_pointer_cast<T>(Find(handle, kind));
    }
    // Removes the entry; answers the object so the caller can finish it outside the table's lock.
    std::shared_ptr<HandleObject> Remove(DWORD handle, HandleKind kind);
    // Every open object, removed from the table (NotesTerm, process end).
    std::vector<std::shared_ptr<HandleObject>> RemoveAll();
    // A free of the handle that an injected status refused: the handle stays open, and is remembered.
    void FreeRefused(DWORD handle);
    // The handles whose free was refused and that are still open, removed as their frees would remove them.
    std::vector<std::shared_ptr<HandleObject>> RemoveRefused();
    // The handles open now, by the kind they are counted as.
    std::array<DWORD, kHandleKinds> OpenCounts() const;
    // The handles the last RemoveAll found open, and how many times it has run.
    std::array<DWORD, kHandleKinds> OpenAtLastRemoval(DWORD &removals) const;

private:
    struct Entry {
        HandleKind kind;
        HandleKind countedAs;
        std::shared_ptr<HandleObject> object;
    };
    mutable std::mutex mutex_;
    std::map<DWORD, Entry> entries_;
    std::vector<DWORD> refused_;
    DWORD next_ = 1;
    std::array<DWORD, kHandleKinds> open_{};
    std::array<DWORD, kHandleKinds> openAtLastRemoval_{};
    DWORD removals_ = 0;
};

} // namespace standin
