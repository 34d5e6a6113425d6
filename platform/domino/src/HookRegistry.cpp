/* HookRegistry.cpp - registration of database hook vectors and the note-update hook call.
 *
 * The list is copied before the calls, so a hook may store notes (and so re-enter) without holding the
 * registry's lock. Each hook receives a copy of the update-flags word. */
#include "HookRegistry.h"

#include <mutex>
#include <string>
#include <vector>

#include "Runtime.h"

namespace standin {

namespace {

constexpr int kMaxHookDepth = 8;

struct Registry {
    std::mutex mutex;
    std::vector<DBHOOKVEC *> vectors;
};

Registry &Hooks() {
    static Registry *registry = new Registry();
    return *registry;
}

thread_local int hookDepth = 0;

} // namespace

void RegisterHookVector(DBHOOKVEC *vector) {
    if (vector == nullptr)
        return;
    std::lock_guard lock(Hooks().mutex);
    Hooks().vectors.push_back(vector);
}

void ClearHookVectors() {
    std::lock_guard lock(Hooks().mutex);
    Hooks().vectors.clear();
}

STATUS CallNoteUpdateHooks(DBHANDLE db, NOTEID id, NOTEHANDLE note, WORD flags) {
    std::vector<DBHOOKVEC *> vectors;
    {
        std::lock_guard lock(Hooks().mutex);
        vectors = Hooks().vectors;
    }
    if (vectors.empty() || hookDepth >= kMaxHookDepth)
        return NOERROR;
    std::string server = LocalServerName();
    ++hookDepth;
    STATUS result = NOERROR;
    for (DBHOOKVEC *vector : vectors) {
        if (vector->NoteUpdate == nullptr)
            continue;
        WORD flagsCopy = flags;
        STATUS status = vector->NoteUpdate(vector, server.c_str(), nullptr, db, id, note, &flagsCopy);
        if (status != NOERROR) {
            result = status;
            break;
        }
    }
    --hookDepth;
    return result;
}

} // namespace standin
