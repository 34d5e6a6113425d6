// Installation - the temporary installation shared by the tests of rvmkconf.
#include "tools/rvmkconf/tests/Installation.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <sys/wait.h>

#include "common/DominoApiTools.h"

namespace mkconf_test {

namespace {

namespace fs = std::filesystem;

std::string BuildDirectory() {
    const char *fromEnvironment = std::getenv("RV_BUILD_DIR");
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
        return fromEnvironment;
    }
    // The test binary lives in <build>/tests.
    return fs::canonical("/proc/self/exe").parent_path().parent_path().string();
}

int Shell(const std::string &command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Root {
public:
    Root() {
        std::string pattern = (fs::temp_directory_path() / "rvmkconf.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary folder");
        }
        root = pattern;
        build = BuildDirectory();
        program = root + "/prog";
        data = root + "/data";
        fs::copy(build + "/stage/prog", program, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        const std::string setup = program + "/nsfctl setup --prog " + program + " --data " + data +
                                  " --server Mail1/Acme --template " + TemplateSource() + " >/dev/null";
        if (Shell(setup) != 0) {
            throw std::runtime_error("nsfctl setup failed: " + setup);
        }
        ::setenv("NSTANDIN_NOTESINI", (program + "/notes.ini").c_str(), 1);
    }
    ~Root() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    std::string TemplateSource() const { return build + "/stage/VOVaze002.ntf"; }

    std::string root, build, program, data;
};

Root &Instance() {
    static Root root;
    return root;
}

} // namespace

const std::string &ProgramDirectory() {
    return Instance().program;
}

const std::string &DataDirectory() {
    return Instance().data;
}

void Reset() {
    Root &root = Instance();
    for (const char *name : {"RURizi.zor", "RURizi.zor-wal", "RURizi.zor-shm"}) {
        fs::remove(root.data + "/" + name);
    }
    fs::copy_file(root.TemplateSource(), root.data + "/VOVaze002.ntf", fs::copy_options::overwrite_existing);
}

RunOutput RunProgram(const std::string &arguments, const std::string &inject) {
    Root &root = Instance();
    std::string command = "cd '" + root.program + "' && env -u NSTANDIN_NOTESINI";
    if (!inject.empty()) {
        command += " NSTANDIN_INJECT='" + inject + "'";
    }
    command += " ./rvmkconf " + arguments + " 2>&1";
    RunOutput output;
    FILE *pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    std::string text;
    std::array<char, 4096> buffer{};
    std::size_t count = 0;
    while ((count = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        text.append(buffer.data(), count);
    }
    const int status = ::pclose(pipe);
    output.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            output.lines.push_back(text.substr(start));
            break;
        }
        output.lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return output;
}

RunOutput RunStandard(const std::string &inject) {
    return RunProgram("'" + ProgramDirectory() + "' VOVaze002.ntf", inject);
}

bool ConfigurationDatabaseExists() {
    return fs::exists(DataDirectory() + "/RURizi.zor");
}

std::string StatusText(STATUS status) {
    return DominoApiTools::GetStatusTextNarrow(status);
}

} // namespace mkconf_test
