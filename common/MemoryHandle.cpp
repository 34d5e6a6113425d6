// MemoryHandle - lock, unlock and free of one API memory handle (see MemoryHandle.h).
#include "common/MemoryHandle.h"

#include "domino/os.h"

MemoryHandle::MemoryHandle(DHANDLE handle, Ownership ownership) noexcept
    : handle_(handle), owned_(ownership == Ownership::Owned) {}

MemoryHandle::~MemoryHandle() noexcept {
    if (bytes_ != nullptr)
        OSUnlockObject(handle_);
    if (owned_ && handle_ != NULLHANDLE)
        OSMemFree(handle_);
}

const char *MemoryHandle::Lock() noexcept {
    if (bytes_ == nullptr && handle_ != NULLHANDLE)
        bytes_ = static_cast<const char *>(OSLockObject(handle_));
    return bytes_;
}
