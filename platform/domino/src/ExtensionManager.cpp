/* ExtensionManager.cpp - the Extension Manager's handler registrations and their dispatch on the raising thread.
 *
 * Registrations live in one process-wide list in registration order. A raise takes a snapshot of the matching
 * registrations and calls each outside the lock, so a handler may register, deregister or raise again; a handler
 * whose recursion id is already active on this thread is skipped. EMDeregister removes the registration at once and
 * then waits until the calls of it running on other threads have returned (a call on its own thread is not waited for,
 * or a handler deregistering itself would wait forever). */
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "domino/em.h"

#include "HandleTable.h"

namespace {

struct Registration : standin::HandleObject {
    HEMREGISTRATION handle = NULLHANDLE;
    WORD eventId = 0;
    DWORD flags = 0;
    EMHANDLER proc = nullptr;
    WORD recursionId = 0;
    bool removed = false;
    std::vector<std::thread::id> callers; // one entry per call in progress, guarded by the registry mutex
};

struct Registry {
    std::mutex mutex;
    std::condition_variable callEnded;
    std::vector<std::shared_ptr<Registration>> registrations;
    WORD nextRecursionId = 1;
};

Registry &TheRegistry() {
    static Registry *registry = new Registry; // never destroyed: libraries deregister from static destructors
    return *registry;
}

// Recursion ids of the handlers running on this thread, innermost last.
thread_local std::vector<WORD> activeRecursionIds;

// Marks one handler call on this thread for its whole duration, also when the handler ends by an exception.
class CallInProgress {
public:
    CallInProgress(Registry &registry, Registration &entry, WORD recursionId) : registry_(registry), entry_(entry) {
        activeRecursionIds.push_back(recursionId);
    }
    ~CallInProgress() {
        activeRecursionIds.pop_back();
        {
            std::lock_guard<std::mutex> lock(registry_.mutex);
            entry_.callers.erase(std::find(entry_.callers.begin(), entry_.callers.end(), std::this_thread::get_id()));
        }
        registry_.callEnded.notify_all();
    }
    CallInProgress(const CallInProgress &) = delete;
    CallInProgress &operator=(const CallInProgress &) = delete;

private:
    Registry &registry_;
    Registration &entry_;
};

bool Matches(const Registration &r, WORD eventId, WORD type) {
    if (r.removed || r.eventId != eventId)
        return false;
    // A registration whose handle was closed by NotesTerm is gone as well.
    if (!standin::HandleTable::Instance().Find(r.handle, standin::HandleKind::EmRegistration))
        return false;
    if (type == EM_BEFORE)
        return (r.flags & EM_REG_BEFORE) != 0;
    if (type == EM_AFTER)
        return (r.flags & EM_REG_AFTER) != 0;
    return false;
}

} // namespace

STATUS EMCreateRecursionID(WORD *id) {
    if (id == nullptr)
        return ERR_SI_ARGUMENT;
    Registry &registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    *id = registry.nextRecursionId++;
    if (registry.nextRecursionId == 0)
        registry.nextRecursionId = 1;
    return NOERROR;
}

STATUS EMRegister(WORD eventId, DWORD flags, EMHANDLER proc, WORD recursionId, HEMREGISTRATION *registration) {
    if (proc == nullptr || (flags & (EM_REG_BEFORE | EM_REG_AFTER)) == 0)
        return ERR_SI_ARGUMENT;
    Registry &registry = TheRegistry();
    auto entry = std::make_shared<Registration>();
    entry->eventId = eventId;
    entry->flags = flags;
    entry->proc = proc;
    entry->recursionId = recursionId;
    std::lock_guard<std::mutex> lock(registry.mutex);
    entry->handle = standin::HandleTable::Instance().Add(standin::HandleKind::EmRegistration, entry);
    if (entry->handle == NULLHANDLE)
        return ERR_SI_NO_MEMORY;
    registry.registrations.push_back(entry);
    if (registration != nullptr)
        *registration = entry->handle;
    return NOERROR;
}

STATUS EMDeregister(HEMREGISTRATION registration) {
    Registry &registry = TheRegistry();
    std::unique_lock<std::mutex> lock(registry.mutex);
    auto entry = std::static_pointer_cast<Registration>(
        standin::HandleTable::Instance().Remove(registration, standin::HandleKind::EmRegistration));
    if (!entry)
        return ERR_SI_INVALID_HANDLE;
    entry->removed = true;
    std::erase(registry.registrations, entry);
    const std::thread::id self = std::this_thread::get_id();
    registry.callEnded.wait(lock, [&] {
        return std::all_of(entry->callers.begin(), entry->callers.end(),
                           [self](std::thread::id caller) { return caller == self; });
    });
    return NOERROR;
}

STATUS NSTANDIN_EMRaise(WORD eventId, WORD type, WORD status, const DWORD *args, WORD nargs) {
    if (nargs != 0 && args == nullptr)
        return ERR_SI_ARGUMENT;
    Registry &registry = TheRegistry();
    std::vector<std::shared_ptr<Registration>> snapshot;
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        for (const auto &r : registry.registrations)
            if (Matches(*r, eventId, type))
                snapshot.push_back(r);
    }
    // The handlers get their own copy of the slots, so a handler cannot change what the next one sees.
    std::vector<DWORD> slots(args, args + nargs);
    slots.resize(std::max<size_t>(slots.size(), 4), 0);
    const std::thread::id self = std::this_thread::get_id();
    for (const auto &entry : snapshot) {
        const WORD rid = entry->recursionId;
        if (rid != 0 &&
            std::find(activeRecursionIds.begin(), activeRecursionIds.end(), rid) != activeRecursionIds.end())
            continue;
        {
            std::lock_guard<std::mutex> lock(registry.mutex);
            if (entry->removed)
                continue; // deregistered after the snapshot
            entry->callers.push_back(self);
        }
        EMRECORD record{eventId, type, status, slots.data()};
        CallInProgress call(registry, *entry, rid);
        const STATUS result = entry->proc(&record);
        if (result != ERR_EM_CONTINUE)
            return result;
    }
    return ERR_EM_CONTINUE;
}
