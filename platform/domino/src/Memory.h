/* Memory.h - memory handles: blocks of bytes handed out by the API and freed by the caller with OSMemFree.
 *
 * A block never moves while its handle is open, so a locked pointer stays valid until the handle is freed.
 * NewMemory answers NULLHANDLE when the table is exhausted; allocation failure throws std::bad_alloc. */
#pragma once

#include <atomic>
#include <string_view>
#include <vector>

#include "HandleTable.h"

namespace standin {

class MemoryBlock : public HandleObject {
public:
    explicit MemoryBlock(size_t size) : bytes_(size == 0 ? 1 : size, '\0'), size_(size) {}
    char *Data() { return bytes_.data(); }
    size_t Size() const { return size_; }
    std::atomic<int> locks{0};

private:
    std::vector<char> bytes_;
    size_t size_;
};

// A new memory handle holding a copy of bytes, counted among the open handles as countedAs.
DHANDLE NewMemory(std::string_view bytes, HandleKind countedAs = HandleKind::Memory);
// The block of a handle, or null.
std::shared_ptr<MemoryBlock> FindMemory(DHANDLE handle);
// Frees a handle the library owns (item value blocks of a note).
void FreeMemory(DHANDLE handle);

} // namespace standin
