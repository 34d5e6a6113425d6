// Process and thread ids, sleeping and module paths over Linux.
//
// The executable's path is read from /proc/self/exe, which names the real file; a library's from dladdr of an
// address inside it. A text longer than the caller's buffer is cut and reported with 122.
#include "win/process.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>

#include "win/error.h"

#include "path.h"

namespace win {

namespace {

// The module's path, or empty with the last error set.
std::string modulePath(HMODULE module) {
    if (module == nullptr) {
        char buffer[4096];
        ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) {
            SetLastError(ERROR_GEN_FAILURE);
            return {};
        }
        return std::string(buffer, static_cast<std::size_t>(n));
    }
    Dl_info info;
    if (::dladdr(module, &info) == 0 || info.dli_fname == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return {};
    }
    char real[4096];
    if (::realpath(info.dli_fname, real) != nullptr) {
        return real;
    }
    return info.dli_fname;
}

template <class Char> DWORD copyCut(const std::basic_string<Char> &text, Char *buffer, DWORD size) {
    if (buffer == nullptr || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memset(buffer, 0, size * sizeof(Char));
    if (text.size() + 1 > size) {
        std::memcpy(buffer, text.data(), (size - 1) * sizeof(Char));
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    // The buffer was zeroed above and is longer than the text, so the terminator is in place.
    std::memcpy(buffer, text.data(), text.size() * sizeof(Char)); // NOLINT(bugprone-not-null-terminated-result)
    return static_cast<DWORD>(text.size());
}

} // namespace

DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(::getpid());
}

DWORD GetCurrentThreadId() {
    return static_cast<DWORD>(::gettid());
}

void Sleep(DWORD milliseconds) {
    timespec wait{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

DWORD GetModuleFileNameA(HMODULE module, char *buffer, DWORD size) {
    std::string path = modulePath(module);
    if (path.empty()) {
        return 0;
    }
    return copyCut(path, buffer, size);
}

DWORD GetModuleFileNameW(HMODULE module, wchar_t *buffer, DWORD size) {
    std::string path = modulePath(module);
    if (path.empty()) {
        return 0;
    }
    return copyCut(detail::utf8ToWide(path), buffer, size);
}

} // namespace win
