// ToolInstallation - the temporary installation shared by the tests of one process, and child runs of the tools.
#include "tools/testing/ToolInstallation.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "common/DominoApiTools.h"

#include "tools/testing/Spawn.h"

namespace tool_test {

namespace {

namespace fs = std::filesystem;

constexpr char kServerName[] = "Mail1/Acme";

// Waits for a child and answers its exit code, -1 when it did not end normally.
int WaitForExit(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads both pipes until the child has closed them.
void Drain(int outputFd, int errorFd, std::string &output, std::string &errors) {
    std::array<pollfd, 2> fds = {pollfd{outputFd, POLLIN, 0}, pollfd{errorFd, POLLIN, 0}};
    std::array<std::string *, 2> targets = {&output, &errors};
    int open = 2;
    std::array<char, 4096> buffer{};
    while (open > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (std::size_t index = 0; index < fds.size(); ++index) {
            if (fds[index].fd < 0 || fds[index].revents == 0) {
                continue;
            }
            const ssize_t count = ::read(fds[index].fd, buffer.data(), buffer.size());
            if (count > 0) {
                targets[index]->append(buffer.data(), static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                ::close(fds[index].fd);
                fds[index].fd = -1;
                --open;
            }
        }
    }
}

std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

RunOutput RunChild(const std::string &path, const std::vector<std::string> &arguments,
                   const std::vector<std::pair<std::string, std::string>> &environment, const std::string &directory) {
    std::array<int, 2> outputPipe{}, errorPipe{};
    if (::pipe2(outputPipe.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make a pipe");
    }
    if (::pipe2(errorPipe.data(), O_CLOEXEC) != 0) {
        ::close(outputPipe[0]);
        ::close(outputPipe[1]);
        throw std::runtime_error("cannot make a pipe");
    }
    pid_t child = -1;
    try {
        child = Spawn({path, arguments, environment, directory, outputPipe[1], errorPipe[1]});
    } catch (...) {
        for (int fd : {outputPipe[0], outputPipe[1], errorPipe[0], errorPipe[1]}) {
            ::close(fd);
        }
        throw;
    }
    ::close(outputPipe[1]);
    ::close(errorPipe[1]);
    std::string output;
    RunOutput result;
    Drain(outputPipe[0], errorPipe[0], output, result.errorOutput);
    result.exitCode = WaitForExit(child);
    result.lines = SplitLines(output);
    return result;
}

class Root {
public:
    Root() {
        std::string pattern = (fs::temp_directory_path() / "rvtools.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary folder");
        }
        root = pattern;
        build = BuildDirectory();
        program = root + "/prog";
        data = root + "/data";
        fs::copy(build + "/stage/prog", program, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        const std::string nsfctl = program + "/nsfctl";
        const RunOutput setup = RunChild(nsfctl,
                                         {nsfctl, "setup", "--prog", program, "--data", data, "--server", kServerName,
                                          "--template", build + "/stage/VOVaze002.ntf"},
                                         {}, program);
        if (setup.exitCode != 0) {
            throw std::runtime_error("nsfctl setup failed: " + setup.errorOutput);
        }
        ::setenv("NSTANDIN_NOTESINI", (program + "/notes.ini").c_str(), 1);
    }
    ~Root() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    std::string root, build, program, data;
};

Root &Instance() {
    static Root root;
    return root;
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
    return RunChild(run.launcher.empty() ? path : run.launcher.front(), arguments, run.environment,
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
    const std::string path = RootDirectory() + "/calls-" + std::to_string(++number) + ".log";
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
