// win/file.h - the file and directory calls of the Windows services, over POSIX files.
//
// Paths taken accept '\' and '/' as separators; narrow paths are UTF-8 bytes, wide paths are encoded as UTF-8. A
// path component that does not exist as given is matched without regard to ASCII case (first match in name order),
// as on Windows. Failures return FALSE, INVALID_HANDLE_VALUE or 0 and set the last error to the Windows number
// (2 file not found, 3 path not found, 5 access denied, 32 sharing violation, 122 buffer too small, 183 exists).
#pragma once

#include "win/types.h"

namespace win {

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes; // FILE_ATTRIBUTE_DIRECTORY for folders, FILE_ATTRIBUTE_NORMAL otherwise
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    char cFileName[MAX_PATH]; // bare entry name
};

// Listing of the folder part of pattern: "." and ".." first, then name order; '*' and '?' match without regard to
// case. No match: INVALID_HANDLE_VALUE with 2 (3 when the folder is missing).
HANDLE FindFirstFileA(const char *pattern, WIN32_FIND_DATAA *data);
BOOL FindNextFileA(HANDLE search, WIN32_FIND_DATAA *data); // FALSE with 18 after the last entry
BOOL FindClose(HANDLE search);

// The C runtime's wide stat call: 0 when a file or folder exists at the path, else -1 with errno ENOENT.
inline constexpr std::uint32_t STAT_IFDIR = 0x4000;
inline constexpr std::uint32_t STAT_IFREG = 0x8000;
struct _stat {
    std::uint32_t st_mode; // STAT_IFDIR or STAT_IFREG with the permission bits
    std::int64_t st_size;
};
int _wstat(const wchar_t *path, struct _stat *st);

// mkdir with mode 0755: FALSE with 183 when it exists, 3 when the parent is missing, 5 when denied.
BOOL CreateDirectoryW(const wchar_t *path, void *securityAttributes);

// Refuses (32) a file on which another open file holds an advisory lock.
BOOL DeleteFileA(const char *path);
BOOL DeleteFileW(const wchar_t *path);
// FILE_ATTRIBUTE_NORMAL adds the owner's write bit; FILE_ATTRIBUTE_READONLY removes every write bit.
BOOL SetFileAttributesW(const wchar_t *path, DWORD attributes);

BOOL SetCurrentDirectoryA(const char *path);
// Returns the length written (without the NUL), or the size needed (with the NUL) when size is too small.
DWORD GetCurrentDirectoryA(DWORD size, char *buffer);
// TMPDIR or "/tmp", with a final '/'; same return rule as GetCurrentDirectoryA.
DWORD GetTempPathA(DWORD size, char *buffer);

} // namespace win
