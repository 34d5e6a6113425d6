// Run-time library loading over dlopen.
//
// A bare library name is searched in the current directory only, first as given and then as lib<stem>.so (the
// file name without its last suffix), matching the name without regard to case as the file calls do; a name that
// holds a separator is resolved like any path. Nothing is found: a null handle and 126.
#include "win/module.h"

#include <dlfcn.h>
#include <string>
#include <sys/stat.h>

#include "win/error.h"

#include "path.h"

namespace win {

namespace {

bool isFile(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

HMODULE openFile(const std::string &path) {
    if (!isFile(path)) {
        return nullptr;
    }
    return ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
}

} // namespace

HMODULE LoadLibraryA(const char *name) {
    if (name == nullptr || *name == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string given = detail::withSlashes(name);
    HMODULE module = nullptr;
    if (given.find('/') != std::string::npos) {
        module = openFile(detail::resolvePath(given));
    } else {
        module = openFile(detail::resolvePath("./" + given));
        if (module == nullptr) {
            std::size_t dot = given.rfind('.');
            std::string stem = dot == std::string::npos || dot == 0 ? given : given.substr(0, dot);
            module = openFile(detail::resolvePath("./lib" + stem + ".so"));
        }
    }
    if (module == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
    }
    return module;
}

HMODULE LoadLibraryW(const wchar_t *name) {
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return LoadLibraryA(detail::wideToUtf8(name).c_str());
}

void *GetProcAddress(HMODULE module, const char *name) {
    if (module == nullptr || name == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void *entry = ::dlsym(module, name);
    if (entry == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
    }
    return entry;
}

BOOL FreeLibrary(HMODULE module) {
    if (module == nullptr || ::dlclose(module) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

} // namespace win
