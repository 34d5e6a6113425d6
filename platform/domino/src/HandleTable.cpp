/* HandleTable.cpp - the handle table: a mutex-guarded map from handle numbers to typed objects.
 *
 * Objects are held by shared pointers, so an object removed while another thread uses it lives until that
 * use ends. Handle numbers run out after 2^32 - 1 allocations; Add then answers 0. */
#include "HandleTable.h"

namespace standin {

HandleTable &HandleTable::Instance() {
    static HandleTable *table = new HandleTable(); // never destroyed: handles may be closed during exit
    return *table;
}

DWORD HandleTable::Add(HandleKind kind, std::shared_ptr<HandleObject> object, HandleKind countedAs) {
    std::lock_guard lock(mutex_);
    if (next_ == 0)
        return NULLHANDLE;
    DWORD handle = next_++;
    entries_.emplace(handle, Entry{kind, countedAs, std::move(object)});
    ++open_[static_cast<size_t>(countedAs)];
    return handle;
}

std::shared_ptr<HandleObject> HandleTable::Find(DWORD handle, HandleKind kind) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(handle);
    if (it == entries_.end() || it->second.kind != kind)
        return nullptr;
    return it->second.object;
}

std::shared_ptr<HandleObject> HandleTable::Remove(DWORD handle, HandleKind kind) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(handle);
    if (it == entries_.end() || it->second.kind != kind)
        return nullptr;
    auto object = std::move(it->second.object);
    --open_[static_cast<size_t>(it->second.countedAs)];
    entries_.erase(it);
    return object;
}

std::vector<std::shared_ptr<HandleObject>> HandleTable::RemoveAll() {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<HandleObject>> all;
    for (auto &[handle, entry] : entries_)
        all.push_back(std::move(entry.object));
    entries_.clear();
    refused_.clear();
    openAtLastRemoval_ = open_;
    ++removals_;
    open_ = {};
    return all;
}

void HandleTable::FreeRefused(DWORD handle) {
    std::lock_guard lock(mutex_);
    if (entries_.count(handle) != 0)
        refused_.push_back(handle);
}

std::vector<std::shared_ptr<HandleObject>> HandleTable::RemoveRefused() {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<HandleObject>> removed;
    for (DWORD handle : refused_) {
        auto it = entries_.find(handle);
        if (it == entries_.end())
            continue;
        removed.push_back(std::move(it->second.object));
        --open_[static_cast<size_t>(it->second.countedAs)];
        entries_.erase(it);
    }
    refused_.clear();
    return removed;
}

std::array<DWORD, kHandleKinds> HandleTable::OpenAtLastRemoval(DWORD &removals) const {
    std::lock_guard lock(mutex_);
    removals = removals_;
    return openAtLastRemoval_;
}

std::array<DWORD, kHandleKinds> HandleTable::OpenCounts() const {
    std::lock_guard lock(mutex_);
    return open_;
}

} // namespace standin
