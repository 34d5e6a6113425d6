// ScratchInstallation - the scratch stand-in installation of a test process: a private temporary folder, a data
// directory in it and a notes.ini that NSTANDIN_NOTESINI names, so the stand-in library of this process initialises on
// it. Every test helper that sets up an installation (DominoTestData, ToolInstallation, the fixtures of the folders)
// makes it through this class, so they all place, name and remove it alike.
//
// The folder is <TMPDIR or /tmp>/<prefix>XXXXXX; it is removed with everything in it when the object goes (the caller
// ends the stand-in library first where it was used), but only by the process that made it: a child forked by a test
// that ends through exit() leaves its parent's folder alone. Failures to set anything up throw std::runtime_error.
#pragma once

#include <string>
#include <sys/types.h>

namespace test_support {

class ScratchInstallation {
public:
    explicit ScratchInstallation(const std::string &prefix);
    ~ScratchInstallation();
    ScratchInstallation(const ScratchInstallation &) = delete;
    ScratchInstallation &operator=(const ScratchInstallation &) = delete;

    // Makes <root>/data and <root>/notes.ini: "[Notes]", "Directory=<root>/data", then the given lines (each ending
    // with a line feed), and names it in NSTANDIN_NOTESINI.
    void WriteNotesIni(const std::string &lines);
    // Names a notes.ini written by other means (such as "nsfctl setup") in NSTANDIN_NOTESINI.
    void UseNotesIni(const std::string &path);

    const std::string &Root() const { return root_; }
    std::string DataDirectory() const { return root_ + "/data"; }
    const std::string &NotesIni() const { return notesIni_; }

private:
    std::string root_;
    std::string notesIni_;
    pid_t owner_; // the process that made the folder
};

} // namespace test_support
