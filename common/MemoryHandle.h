// MemoryHandle - one memory handle of the API for the length of a scope: its memory locked while in use, and the
// handle freed at the end when the API handed it over.
//
// The API hands out blocks that the receiver must free (the list of address books, a MIME entity's data) and lends
// blocks that stay its own (the pool that holds an item's value). An owned handle is unlocked and freed by the
// destructor, a borrowed one only unlocked. Lock() answers the memory, locked once by the first call that succeeds;
// null for a null handle (the API is not asked) or when the API refuses. Nothing here throws.
#pragma once

#include "domino/types.h"

class MemoryHandle {
public:
    enum class Ownership { Owned, Borrowed };

    MemoryHandle(DHANDLE handle, Ownership ownership) noexcept;
    MemoryHandle(const MemoryHandle &) = delete;
    MemoryHandle &operator=(const MemoryHandle &) = delete;
    ~MemoryHandle() noexcept;

    const char *Lock() noexcept;

private:
    DHANDLE handle_;
    bool owned_;
    const char *bytes_ = nullptr;
};
