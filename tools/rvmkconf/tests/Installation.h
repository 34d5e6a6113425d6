// Installation - the stand-in installation of the rvmkconf tests, over the tools' shared test installation.
//
// Reset() gives every test a fresh template and no configuration database. RunProgram() starts the real rvmkconf as
// a child process and answers its output lines and exit code.
#pragma once

#include <string>
#include <vector>

#include "tests/support/DatabaseReader.h"
#include "tests/support/ToolInstallation.h"

namespace mkconf_test {

using tool_test::DatabaseReader;
using tool_test::DataDirectory;
using tool_test::ItemsOf;
using tool_test::ProgramDirectory;
using tool_test::RunOutput;
using tool_test::StatusText;
using tool_test::StoredItem;

// Removes RURizi.zor and puts a fresh copy of the built template into the data directory.
void Reset();
// Runs "rvmkconf <arguments>" in the program directory; inject is NSTANDIN_INJECT for the child ("" for none).
RunOutput RunProgram(const std::vector<std::string> &arguments, const std::string &inject = "");
// The usual run: the program directory and "VOVaze002.ntf".
RunOutput RunStandard(const std::string &inject = "");
bool ConfigurationDatabaseExists();

} // namespace mkconf_test
