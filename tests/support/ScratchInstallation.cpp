// ScratchInstallation - the notes.ini in the scratch folder and the environment variable that names it.
#include "tests/support/ScratchInstallation.h"

#include <cstdlib>
#include <filesystem>

namespace test_support {

ScratchInstallation::ScratchInstallation(const std::string &prefix) : folder_(prefix) {}

void ScratchInstallation::WriteNotesIni(const std::string &lines) {
    std::filesystem::create_directories(DataDirectory());
    UseNotesIni(folder_.Write("notes.ini", "[Notes]\nDirectory=" + DataDirectory() + "\n" + lines));
}

void ScratchInstallation::UseNotesIni(const std::string &path) {
    notesIni_ = path;
    ::setenv("NSTANDIN_NOTESINI", path.c_str(), 1);
}

} // namespace test_support
