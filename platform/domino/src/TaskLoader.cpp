/* TaskLoader.cpp - loads the Extension Manager and database hook libraries of a server task and ends them.
 *
 * Each entry of EXTMGR_ADDINS and then of NSF_HOOKS (comma-separated, blanks trimmed, a ".dll" suffix dropped) is
 * lib<name>.so in the program directory. After loading, DllMain(module, 1) runs when exported, then MainEntryPoint:
 * without arguments for an extension, with a fresh hook vector for a hook library, whose note-update entry is then
 * registered for NSFNoteUpdate. At the end every Term entry runs, then DllMain(module, 0) in reverse load order, then
 * the library is unloaded. Failures are console lines; the task goes on without the library. */
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "domino/hook.h"
#include "domino/os.h"

#include "HookRegistry.h"
#include "Runtime.h"
#include "ServerTask.h"
#include "Text.h"

namespace {

using DllMainProc = int (*)(void *module, DWORD reason, void *reserved);
using ExtensionEntry = STATUS (*)(void);
using HookEntry = STATUS (*)(DBHOOKVEC *);

constexpr DWORD kProcessAttach = 1;
constexpr DWORD kProcessDetach = 0;

struct LoadedLibrary {
    std::string name;
    void *module = nullptr;
    std::unique_ptr<DBHOOKVEC> vector; // hook libraries only
};

struct Loader {
    std::mutex mutex;
    bool loaded = false;
    std::vector<LoadedLibrary> libraries;
    char hostData = 0; // the address handed out as the vectors' host data
};

Loader &TheLoader() {
    static Loader *loader = new Loader;
    return *loader;
}

std::vector<std::string> LibraryNames(const char *variable) {
    char value[1024] = {0};
    std::vector<std::string> names;
    if (!OSGetEnvironmentString(variable, value, sizeof value))
        return names;
    for (std::string name : support::ListEntries(value)) {
        if (name.size() > 4 && standin::AsciiEqualNoCase(name.substr(name.size() - 4), ".dll"))
            name.resize(name.size() - 4);
        // A name is a file in the program directory, never a path of its own.
        if (name.find('/') == std::string::npos && name != "." && name != "..")
            names.push_back(name);
        else
            standin::ConsoleLog("Extension library name not accepted: " + name);
    }
    return names;
}

void *Open(const std::string &name) {
    char dir[MAXPATH] = {0};
    OSGetExecutableDirectory(dir);
    const std::string path = std::string(dir) + "lib" + name + ".so";
    void *module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char *error = ::dlerror();
        standin::ConsoleLog("Unable to load library " + name + ": " + (error != nullptr ? error : path));
        return nullptr;
    }
    if (auto dllMain = reinterpret_cast<DllMainProc>(::dlsym(module, "DllMain")))
        dllMain(module, kProcessAttach, nullptr);
    return module;
}

void LoadExtension(Loader &loader, const std::string &name) {
    void *module = Open(name);
    if (module == nullptr)
        return;
    loader.libraries.push_back({name, module, nullptr});
    auto entry = reinterpret_cast<ExtensionEntry>(::dlsym(module, "MainEntryPoint"));
    if (entry == nullptr) {
        standin::ConsoleLog("Extension library " + name + " has no MainEntryPoint");
        return;
    }
    if (const STATUS status = entry(); status != NOERROR)
        standin::ConsoleLog("Extension library " + name + ": MainEntryPoint returned " + standin::StatusText(status));
}

void LoadHook(Loader &loader, const std::string &name) {
    void *module = Open(name);
    if (module == nullptr)
        return;
    loader.libraries.push_back({name, module, std::make_unique<DBHOOKVEC>()});
    DBHOOKVEC *vec = loader.libraries.back().vector.get();
    auto entry = reinterpret_cast<HookEntry>(::dlsym(module, "MainEntryPoint"));
    if (entry == nullptr) {
        standin::ConsoleLog("Hook library " + name + " has no MainEntryPoint");
        return;
    }
    *vec = DBHOOKVEC{};
    vec->Size = sizeof(DBHOOKVEC);
    vec->Init = entry;
    vec->HostData = &loader.hostData;
    if (const STATUS status = entry(vec); status != NOERROR)
        standin::ConsoleLog("Hook library " + name + ": MainEntryPoint returned " + standin::StatusText(status));
    if (vec->Size != sizeof(DBHOOKVEC) || vec->Init != entry || vec->HostData != &loader.hostData) {
        // The library wrote over the host's words: its vector cannot be trusted, so it is not called.
        standin::ConsoleLog("Hook library " + name +
                            " changed the host's words of its hook vector; hook not installed");
        vec->Term = nullptr;
        return;
    }
    if (vec->NoteUpdate != nullptr)
        standin::RegisterHookVector(vec);
}

} // namespace

namespace standin {

void OnServerTaskInit() {
    InstallStopSignal();
    StopWithServer();
    Loader &loader = TheLoader();
    std::lock_guard<std::mutex> lock(loader.mutex);
    if (loader.loaded)
        return;
    loader.loaded = true;
    for (const std::string &name : LibraryNames("EXTMGR_ADDINS"))
        LoadExtension(loader, name);
    for (const std::string &name : LibraryNames("NSF_HOOKS"))
        LoadHook(loader, name);
}

void OnServerTaskTerm() {
    Loader &loader = TheLoader();
    std::vector<LoadedLibrary> libraries;
    {
        std::lock_guard<std::mutex> lock(loader.mutex);
        libraries.swap(loader.libraries);
        loader.loaded = false;
    }
    // No new hook call may start once the libraries begin to end.
    ClearHookVectors();
    for (LoadedLibrary &library : libraries)
        if (library.vector && library.vector->Term != nullptr)
            library.vector->Term(library.vector.get());
    for (auto it = libraries.rbegin(); it != libraries.rend(); ++it) {
        if (auto dllMain = reinterpret_cast<DllMainProc>(::dlsym(it->module, "DllMain")))
            dllMain(it->module, kProcessDetach, nullptr);
        ::dlclose(it->module);
    }
}

} // namespace standin
