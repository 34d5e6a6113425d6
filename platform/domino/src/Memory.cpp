/* Memory.cpp - OSMemAlloc, OSLockObject, OSUnlockObject, OSMemFree and the block helpers.
 *
 * Locking counts; freeing a locked handle is allowed. A bad handle gives ERR_SI_INVALID_HANDLE (a null pointer
 * or FALSE from the lock calls); a failed allocation ERR_SI_NO_MEMORY. */
#include "Memory.h"

#include <cstring>
#include <new>

#include "domino/os.h"

#include "Runtime.h"

namespace standin {

// The block goes into the table as HandleKind::Memory whatever countedAs says, so FindMemory and
// OSMemFree accept it like one from OSMemAlloc.
DHANDLE NewMemory(std::string_view bytes, HandleKind countedAs) {
    auto block = std::make_shared<MemoryBlock>(bytes.size());
    // An empty view may carry a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty())
        std::memcpy(block->Data(), bytes.data(), bytes.size());
    return HandleTable::Instance().Add(HandleKind::Memory, std::move(block), countedAs);
}

std::shared_ptr<MemoryBlock> FindMemory(DHANDLE handle) {
    return HandleTable::Instance().Get<MemoryBlock>(handle, HandleKind::Memory);
}

void FreeMemory(DHANDLE handle) {
    if (handle != NULLHANDLE)
        HandleTable::Instance().Remove(handle, HandleKind::Memory);
}

} // namespace standin

using standin::Call;

DOMINO_API STATUS OSMemAlloc(WORD, DWORD size, DHANDLE *handle) {
    Call call("OSMemAlloc");
    // Cleared before anything can fail, so the caller finds NULLHANDLE after every error return.
    if (handle)
        *handle = NULLHANDLE;
    if (STATUS status = call.Enter())
        return status;
    if (handle == nullptr)
        return call.Result(ERR_SI_ARGUMENT);
    try {
        auto block = std::make_shared<standin::MemoryBlock>(size);
        DHANDLE h = standin::HandleTable::Instance().Add(standin::HandleKind::Memory, std::move(block));
        if (h == NULLHANDLE)
            return call.Result(ERR_SI_NO_MEMORY);
        *handle = h;
        return NOERROR;
    } catch (const std::bad_alloc &) {
        return call.Result(ERR_SI_NO_MEMORY);
    }
}

DOMINO_API void *OSLockObject(DHANDLE handle) {
    Call call("OSLockObject");
    if (call.Enter() != NOERROR)
        return nullptr;
    auto block = standin::FindMemory(handle);
    if (!block) {
        call.Result(ERR_SI_INVALID_HANDLE);
        return nullptr;
    }
    // The count does not keep the block alive. The local reference ends with this call, and the
    // returned pointer then relies on the table's own.
    ++block->locks;
    return block->Data();
}

DOMINO_API BOOL OSUnlockObject(DHANDLE handle) {
    Call call("OSUnlockObject");
    if (call.Enter() != NOERROR)
        return FALSE;
    auto block = standin::FindMemory(handle);
    if (!block) {
        call.Result(ERR_SI_INVALID_HANDLE);
        return FALSE;
    }
    // Takes one lock off but never goes below zero. A failed exchange reloads locks, so when two
    // threads unlock at a count of 1, one stores 0 and the other sees 0 and stops. Unlocking an
    // unlocked block still answers TRUE.
    int locks = block->locks.load();
    while (locks > 0 && !block->locks.compare_exchange_weak(locks, locks - 1)) {
    }
    return TRUE;
}

DOMINO_API STATUS OSMemFree(DHANDLE handle) {
    Call call("OSMemFree");
    if (STATUS status = call.Enter()) {
        // The table is told of the refused free only when the status was injected; other failures
        // of Enter just return.
        if (call.WasInjected())
            standin::HandleTable::Instance().FreeRefused(handle);
        return status;
    }
    if (!standin::HandleTable::Instance().Remove(handle, standin::HandleKind::Memory))
        return call.Result(ERR_SI_INVALID_HANDLE);
    return NOERROR;
}

DOMINO_API void *OSLockBlock(BLOCKID block) {
    char *base = static_cast<char *>(OSLockObject(block.pool));
    if (base == nullptr)
        return nullptr;
    auto memory = standin::FindMemory(block.pool);
    // An offset equal to the size passes: in a 10-byte block, 10 gives the end pointer and 11
    // fails. The lock taken above must be given back on failure, since the caller gets no pointer
    // to unlock.
    if (!memory || block.block > memory->Size()) {
        OSUnlockObject(block.pool);
        return nullptr;
    }
    return base + block.block;
}

DOMINO_API BOOL OSUnlockBlock(BLOCKID block) {
    return OSUnlockObject(block.pool);
}
