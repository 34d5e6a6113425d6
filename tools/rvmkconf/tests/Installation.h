// Installation - a stand-in installation in a temporary folder for the tests of rvmkconf.
//
// Made once per test binary: a copy of the built program directory, notes.ini and data directory written by
// "nsfctl setup" with the built template, and NSTANDIN_NOTESINI naming that notes.ini so that this process reads the
// same databases through the API. Reset() gives every test a fresh template and no configuration database. RunProgram()
// starts the real rvmkconf as a child process and answers its output lines and exit code.
#pragma once

#include <string>
#include <vector>

#include "domino/types.h"

namespace mkconf_test {

struct RunOutput {
    std::vector<std::string> lines;
    int exitCode = -1;
};

const std::string &ProgramDirectory();
const std::string &DataDirectory();

// Removes RURizi.zor and puts a fresh copy of the built template into the data directory.
void Reset();
// Runs "rvmkconf <arguments>" in the program directory; inject is NSTANDIN_INJECT for the child ("" for none).
RunOutput RunProgram(const std::string &arguments, const std::string &inject = "");
// The usual run: the program directory and "VOVaze002.ntf".
RunOutput RunStandard(const std::string &inject = "");
bool ConfigurationDatabaseExists();
// The status text the stand-in gives for a status.
std::string StatusText(STATUS status);

} // namespace mkconf_test
