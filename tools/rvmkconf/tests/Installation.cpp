// Installation - fresh template, child runs of rvmkconf and the database test for the rvmkconf tests.
#include "tools/rvmkconf/tests/Installation.h"

#include <filesystem>

namespace mkconf_test {

namespace fs = std::filesystem;

void Reset() {
    // The template is copied anew as a new file, its journal files gone: a copy over the old file, or a journal
    // left beside it, would keep an earlier test's changes in view.
    for (const char *name : {"RURizi.zor", "RURizi.zor-wal", "RURizi.zor-shm", "RURizi.zor.unfinished", "VOVaze002.ntf",
                             "VOVaze002.ntf-wal", "VOVaze002.ntf-shm"}) {
        fs::remove(DataDirectory() + "/" + name);
    }
    fs::copy_file(tool_test::TemplateSource(), DataDirectory() + "/VOVaze002.ntf");
}

RunOutput RunProgram(const std::vector<std::string> &arguments, const std::string &inject) {
    tool_test::ToolRun run{"rvmkconf", arguments};
    if (!inject.empty()) {
        run.environment.emplace_back("NSTANDIN_INJECT", inject);
    }
    return tool_test::RunTool(run);
}

RunOutput RunStandard(const std::string &inject) {
    return RunProgram({ProgramDirectory(), "VOVaze002.ntf"}, inject);
}

bool ConfigurationDatabaseExists() {
    return fs::exists(DataDirectory() + "/RURizi.zor");
}

} // namespace mkconf_test
