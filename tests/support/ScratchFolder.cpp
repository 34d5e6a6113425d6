// ScratchFolder - the folder made under TMPDIR, and its removal with the permissions given back first.
#include "tests/support/ScratchFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace test_support {

namespace {

namespace fs = std::filesystem;

std::string TemporaryDirectory() {
    const char *tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// Lets the owner into every folder of the tree again (a test may have made one unreadable or read-only), so that the
// removal can reach everything. Links are not followed: what they point at is not the folder's.
void GiveOwnerBackTheFolders(const fs::path &root) {
    std::error_code ignored;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (fs::recursive_directory_iterator entry(root, fs::directory_options::skip_permission_denied, ignored), end;
         entry != end; entry.increment(ignored)) {
        if (fs::is_directory(entry->symlink_status(ignored)))
            fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
}

} // namespace

ScratchFolder::ScratchFolder(const std::string &prefix) : owner_(::getpid()) {
    std::string pattern = TemporaryDirectory() + "/" + prefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder " + pattern + ": " + std::strerror(errno));
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    if (::getpid() != owner_)
        return;
    GiveOwnerBackTheFolders(path_);
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::wstring ScratchFolder::WidePath() const {
    return fs::path(path_).wstring();
}

std::string ScratchFolder::Write(const std::string &name, const std::string &bytes) const {
    std::string path = File(name);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    file.close();
    if (!file)
        throw std::runtime_error("cannot write " + path);
    return path;
}

} // namespace test_support
