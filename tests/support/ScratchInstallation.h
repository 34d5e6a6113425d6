// ScratchInstallation - the scratch stand-in installation of a test process: a private temporary folder, a data
// directory in it and a notes.ini that NSTANDIN_NOTESINI names, so the stand-in library of this process initialises on
// it. Every test helper that sets up an installation (DominoTestData, ToolInstallation, the fixtures of the folders)
// makes it through this class, so they all place, name and remove it alike.
//
// The folder is a ScratchFolder (<TMPDIR or /tmp>/<prefix>XXXXXX), removed with everything in it when the object goes
// (the caller ends the stand-in library first where it was used), and only by the process that made it. Failures to
// set anything up throw std::runtime_error.
#pragma once

#include <string>

#include "tests/support/ScratchFolder.h"

namespace test_support {

class ScratchInstallation {
public:
    explicit ScratchInstallation(const std::string &prefix);
    ScratchInstallation(const ScratchInstallation &) = delete;
    ScratchInstallation &operator=(const ScratchInstallation &) = delete;

    // Makes <root>/data and <root>/notes.ini: "[Notes]", "Directory=<root>/data", then the given lines (each ending
    // with a line feed), and names it in NSTANDIN_NOTESINI.
    void WriteNotesIni(const std::string &lines);
    // Names a notes.ini written by other means (such as "nsfctl setup") in NSTANDIN_NOTESINI.
    void UseNotesIni(const std::string &path);

    const std::string &Root() const { return folder_.Path(); }
    std::string DataDirectory() const { return folder_.File("data"); }
    const std::string &NotesIni() const { return notesIni_; }

private:
    ScratchFolder folder_;
    std::string notesIni_;
};

} // namespace test_support
