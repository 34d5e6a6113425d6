// ScratchInstallation - the temporary folder, the notes.ini and the environment variable that names it.
#include "tests/support/ScratchInstallation.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace test_support {

namespace {

std::string TemporaryFolder() {
    const char *tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

} // namespace

ScratchInstallation::ScratchInstallation(const std::string &prefix) : owner_(::getpid()) {
    std::string pattern = TemporaryFolder() + "/" + prefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder for " + prefix);
    root_ = pattern;
}

ScratchInstallation::~ScratchInstallation() {
    if (::getpid() != owner_)
        return;
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

void ScratchInstallation::WriteNotesIni(const std::string &lines) {
    std::filesystem::create_directories(DataDirectory());
    const std::string path = root_ + "/notes.ini";
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << "[Notes]\nDirectory=" << DataDirectory() << "\n" << lines;
    file.close();
    if (!file)
        throw std::runtime_error("cannot write " + path);
    UseNotesIni(path);
}

void ScratchInstallation::UseNotesIni(const std::string &path) {
    notesIni_ = path;
    ::setenv("NSTANDIN_NOTESINI", path.c_str(), 1);
}

} // namespace test_support
