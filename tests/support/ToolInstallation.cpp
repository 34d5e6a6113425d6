// ToolInstallation - the temporary installation shared by the tests of one process, and child runs of the tools.
#include "tests/support/ToolInstallation.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "common/DominoApiTools.h"

#include "tests/support/CapturedOutput.h"
#include "tests/support/ScratchInstallation.h"
#include "tests/support/Spawn.h"

namespace tool_test {

namespace {

namespace fs = std::filesystem;

constexpr char kServerName[] = "Mail1/Acme";

class Root {
public:
    Root() : scratch("rvtools.") {
        root = scratch.Root();
        build = BuildDirectory();
        program = root + "/prog";
        data = root + "/data";
        fs::copy(build + "/stage/prog", program, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        const std::string nsfctl = program + "/nsfctl";
        const RunOutput setup = RunProgram(nsfctl,
                                           {nsfctl, "setup", "--prog", program, "--data", data, "--server", kServerName,
                                            "--template", build + "/stage/VOVaze002.ntf"},
                                           {}, program);
        if (setup.exitCode != 0) {
            throw std::runtime_error("nsfctl setup failed: " + setup.errorOutput);
        }
        scratch.UseNotesIni(program + "/notes.ini");
    }

    test_support::ScratchInstallation scratch;
    std::string root, build, program, data;
};

Root &Instance() {
    static Root root;
    return root;
}

// The program directory of the runs in this process: a folder of the installation holding a link to each file of the
// build's program directory. A tool enters it and loads the API library from it: through a link that is the file this
// process loaded already, where a copy would be loaded a second time. What a tool writes there (its product folder,
// its logs) stays in the installation instead of in the build's stage, which new installations are copied from.
const std::string &InProcessDirectory() {
    static const std::string directory = [] {
        const Root &root = Instance();
        std::string folder = root.root + "/in-process";
        fs::create_directory(folder);
        for (const fs::directory_entry &entry : fs::directory_iterator(root.build + "/stage/prog"))
            fs::create_symlink(entry.path(), folder + "/" + entry.path().filename().string());
        return folder;
    }();
    return directory;
}

} // namespace

std::string BuildDirectory() {
    const char *fromEnvironment = std::getenv("RV_BUILD_DIR");
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
        return fromEnvironment;
    }
    // Test and benchmark binaries live one folder below the build directory.
    return fs::canonical("/proc/self/exe").parent_path().parent_path().string();
}

const std::string &RootDirectory() {
    return Instance().root;
}

const std::string &ProgramDirectory() {
    return Instance().program;
}

const std::string &DataDirectory() {
    return Instance().data;
}

std::string TemplateSource() {
    return Instance().build + "/stage/VOVaze002.ntf";
}

RunOutput RunInProcess(int (*entry)(int, char **), const std::string &program,
                       const std::vector<std::string> &afterDirectory) {
    std::vector<std::string> arguments = {program, InProcessDirectory()};
    arguments.insert(arguments.end(), afterDirectory.begin(), afterDirectory.end());
    std::vector<char *> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const fs::path workingDirectory = fs::current_path();
    RunOutput run;
    {
        test_support::CapturedOutput output(STDOUT_FILENO);
        run.exitCode = entry(static_cast<int>(arguments.size()), argv.data());
        std::fflush(stdout);
        run.output = output.Take();
    }
    fs::current_path(workingDirectory);
    run.lines = SplitLines(run.output);
    return run;
}

RunOutput RunTool(const ToolRun &run) {
    const std::string &program = ProgramDirectory();
    const std::string path = program + "/" + run.program;
    std::vector<std::string> arguments = run.launcher;
    if (run.launcher.empty()) {
        arguments.push_back(run.invokedAs.empty() ? "./" + run.program : run.invokedAs);
    } else {
        arguments.push_back(path);
    }
    arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
    return RunProgram(run.launcher.empty() ? path : run.launcher.front(), arguments, run.environment,
                      run.directory.empty() ? program : run.directory);
}

ToolRun ToolCall(const std::string &program, const std::vector<std::string> &afterDirectory,
                 const std::string &inject) {
    ToolRun run{program, {ProgramDirectory()}};
    run.arguments.insert(run.arguments.end(), afterDirectory.begin(), afterDirectory.end());
    if (!inject.empty()) {
        run.environment.emplace_back("NSTANDIN_INJECT", inject);
    }
    return run;
}

void CreateConfigurationDatabase() {
    const RunOutput run = RunTool({"rvmkconf", {ProgramDirectory(), "VOVaze002.ntf"}});
    if (run.exitCode != 1) {
        std::string lines;
        for (const std::string &line : run.lines) {
            lines += line + "\n";
        }
        throw std::runtime_error("rvmkconf failed:\n" + lines);
    }
}

std::string NewCallLogPath() {
    static int number = 0;
    std::string path = RootDirectory() + "/calls-" + std::to_string(++number) + ".log";
    std::error_code ignored;
    fs::remove(path, ignored);
    return path;
}

std::vector<std::string> CalledFunctions(const std::string &callLogPath) {
    // Each line: process id, thread id, call name, status.
    std::vector<std::string> names;
    std::istringstream log(ReadFile(callLogPath));
    std::string process, thread, name, status;
    while (log >> process >> thread >> name >> status) {
        names.push_back(name);
    }
    return names;
}

std::string StatusText(STATUS status) {
    return DominoApiTools::GetStatusTextNarrow(status);
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace tool_test
