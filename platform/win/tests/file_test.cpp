// The file calls of the Windows layer over the host's files: listings with wildcards, names matched without regard to
// case, folders made, deletes refused while a writer holds the lock, attributes, the current and temporary folders;
// and the process calls' ids and module paths. Each test works in a scratch folder of its own.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "win/error.h"
#include "win/file.h"
#include "win/process.h"

#include "tests/support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace win;

// Fixture for the file tests. The test framework builds a fresh object for each test, so what
// touch leaves in one scratch folder cannot show up in another test's listing.
class FileCalls : public ::testing::Test {
protected:
    // The unnamed stream is destroyed at the end of the statement, so the file is closed with its
    // one byte before the next call looks at it.
    void touch(const std::string &name) { std::ofstream(root + "/" + name) << "x"; }
    // Keeps the order the search gives and does not sort, so the comparisons check that order too.
    // A failed search returns an empty list and is the only case that writes to error.
    std::vector<std::string> list(const std::string &pattern, DWORD *error = nullptr) {
        std::vector<std::string> names;
        WIN32_FIND_DATAA data;
        HANDLE search = FindFirstFileA(pattern.c_str(), &data);
        if (search == INVALID_HANDLE_VALUE) {
            if (error != nullptr) {
                *error = GetLastError();
            }
            return names;
        }
        // FindFirstFileA has already filled data with the first match, so it is taken before
        // FindNextFileA overwrites it.
        do {
            names.push_back(std::string(data.cFileName) +
                            ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? "/" : ""));
        } while (FindNextFileA(search, &data));
        // Read before FindClose, which could change the last error. It shows that the loop ended
        // because the names ran out.
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        EXPECT_TRUE(FindClose(search));
        return names;
    }
    // Widens byte by byte, which is right for ASCII only. A UTF-8 sequence would become several
    // wrong characters.
    std::wstring wide(const std::string &path) { return std::wstring(path.begin(), path.end()); }
    // Must stay above root: members are initialised in the order of declaration, and root is taken
    // from folder.
    const test_support::ScratchFolder folder{"platwin-file-"};
    const std::string root = folder.Path();
};

TEST_F(FileCalls, ListingOrderWildcardsAndFailures) {
    touch("b.LOG");
    touch("a.log");
    touch(".hidden");
    touch("notes.txt");
    fs::create_directory(root + "/sub");
    // The files were made in another order (b.LOG, a.log, .hidden), so the listing does not simply
    // follow creation.
    EXPECT_EQ(list(root + "/*"),
              (std::vector<std::string>{"./", "../", ".hidden", "a.log", "b.LOG", "notes.txt", "sub/"}));
    EXPECT_EQ(list(root + "\\*.log"), (std::vector<std::string>{"a.log", "b.LOG"}));
    // For a.log, "?" takes the "a", ".L" matches ".l" and "*" takes "og".
    EXPECT_EQ(list(root + "/?.L*"), (std::vector<std::string>{"a.log", "b.LOG"}));
    // "*.*" also matches names without a dot: "sub" is one of the 7, with the two dot entries and
    // four files.
    EXPECT_EQ(list(root + "/*.*").size(), 7u);

    // The two failures differ: the folder is there but nothing matches, or the folder itself is
    // missing.
    DWORD error = 0;
    EXPECT_TRUE(list(root + "/*.none", &error).empty());
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(list(root + "/missing/*", &error).empty());
    EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
}

TEST_F(FileCalls, StatMatchesNamesWithoutRegardToCase) {
    fs::create_directory(root + "/Data");
    touch("Data/RURizi.zor");
    struct _stat st {};
    EXPECT_EQ(_wstat(wide(root + "/Data/RURizi.zor").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & STAT_IFREG, STAT_IFREG);
    EXPECT_EQ(st.st_size, 1);
    // A null buffer asks only whether the name exists. Folder and file name both differ in case
    // here, and the separators are mixed.
    EXPECT_EQ(_wstat(wide(root + "\\data\\rurizi.ZOR").c_str(), nullptr), 0);
    EXPECT_EQ(_wstat(wide(root + "/DATA").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & STAT_IFDIR, STAT_IFDIR);
    // Cleared so that an ENOENT left by an earlier call cannot satisfy the check below.
    errno = 0;
    EXPECT_EQ(_wstat(wide(root + "/data/other.zor").c_str(), nullptr), -1);
    EXPECT_EQ(errno, ENOENT);
    // Wide paths are UTF-8 on disk.
    touch("caf\xC3\xA9.txt");
    // The one character U+00E9 must become the two bytes C3 A9 written above. It is appended after
    // wide(), which would have made two characters of those bytes.
    EXPECT_EQ(_wstat((wide(root + "/caf") + L"\u00E9.txt").c_str(), nullptr), 0);
}

TEST_F(FileCalls, CreateDirectoryReportsExistingAndMissingParent) {
    std::wstring folder = wide(root + "/Ravelin");
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    // 0750 lets the owner do everything, the group read and enter, and others nothing. The mask
    // drops special bits such as set-group-ID, which a parent folder can pass on.
    EXPECT_EQ(fs::status(root + "/Ravelin").permissions() & fs::perms::all, static_cast<fs::perms>(0750));
    EXPECT_FALSE(CreateDirectoryW(folder.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // On a host that tells case apart, a plain mkdir would make a second folder here.
    EXPECT_FALSE(CreateDirectoryW(wide(root + "/RAVELIN").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryW(wide(root + "/no/such").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FileCalls, DeleteRefusesAFileAWriterHoldsLocked) {
    touch("held.log");
    touch("free.log");
    std::string held = root + "/held.log";
    int fd = ::open(held.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The lock belongs to this open file, so it conflicts with a separate open even in the same
    // process. A shared lock must already be enough to refuse the delete.
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    EXPECT_FALSE(DeleteFileA(held.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(fs::exists(held));
    ::close(fd);
    // Closing the only descriptor released the lock, so the same call now succeeds.
    EXPECT_TRUE(DeleteFileA(held.c_str()));
    EXPECT_FALSE(fs::exists(held));
    EXPECT_TRUE(DeleteFileW(wide(root + "/FREE.log").c_str()));
    EXPECT_FALSE(DeleteFileA(held.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileCalls, NormalAttributesMakeAFileWritable) {
    touch("ro.txt");
    fs::permissions(root + "/ro.txt", fs::perms::owner_read);
    EXPECT_TRUE(SetFileAttributesW(wide(root + "/ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_NE(fs::status(root + "/ro.txt").permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_FALSE(SetFileAttributesW(wide(root + "/none.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileCalls, CurrentAndTemporaryFolders) {
    // The current folder belongs to the whole process, so it is kept here and set back before the
    // scratch folder goes away.
    char saved[4096];
    ASSERT_GT(GetCurrentDirectoryA(sizeof saved, saved), 0u);
    ASSERT_TRUE(SetCurrentDirectoryA(root.c_str()));
    char small[4];
    // A buffer that is too small yields the size needed with the closing zero, while success
    // yields the length without it: for a path of 7 characters, 8 here and 7 below.
    EXPECT_EQ(GetCurrentDirectoryA(sizeof small, small), fs::current_path().string().size() + 1);
    char buffer[4096];
    EXPECT_EQ(std::string(buffer, GetCurrentDirectoryA(sizeof buffer, buffer)), fs::current_path().string());
    EXPECT_TRUE(SetCurrentDirectoryA(saved));
    EXPECT_FALSE(SetCurrentDirectoryA((root + "/missing").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    // The process's own TMPDIR is put back afterwards, for the tests that follow in this process.
    const char *own = std::getenv("TMPDIR");
    // Copied into a string because the setenv below may invalidate the pointer from getenv.
    const std::optional<std::string> ownTemporary = own != nullptr ? std::optional<std::string>(own) : std::nullopt;
    ::setenv("TMPDIR", root.c_str(), 1);
    EXPECT_EQ(std::string(buffer, GetTempPathA(sizeof buffer, buffer)), root + "/");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(std::string(buffer, GetTempPathA(sizeof buffer, buffer)), "/tmp/");
    // If TMPDIR was not set at the start, the unsetenv above has already restored that state.
    if (ownTemporary)
        ::setenv("TMPDIR", ownTemporary->c_str(), 1);
}

TEST(ProcessCalls, IdsAndModulePaths) {
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(::getpid()));
    EXPECT_EQ(GetCurrentThreadId(), static_cast<DWORD>(::gettid()));

    char path[4096];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string exe = fs::canonical("/proc/self/exe").string();
    EXPECT_EQ(std::string(path, n), exe);
    wchar_t widePath[4096];
    // The wide call takes its size in characters, so sizeof widePath would overstate the room.
    n = GetModuleFileNameW(nullptr, widePath, 4096);
    EXPECT_EQ(std::wstring(widePath, n), std::wstring(exe.begin(), exe.end()));
    // The library that holds an address of this layer.
    n = GetModuleFileNameA(reinterpret_cast<HMODULE>(&GetModuleFileNameA), path, sizeof path);
    EXPECT_NE(std::string(path, n).find("libwin.so"), std::string::npos);
    // Cut to size - 1 with 122.
    char cut[5];
    // The answer equals the buffer size, although only 4 characters and the closing zero fit. That
    // is how a caller tells a cut path from a whole one.
    EXPECT_EQ(GetModuleFileNameA(nullptr, cut, sizeof cut), 5u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(cut), exe.substr(0, 4));
}

} // namespace
