/* Common.cpp - helpers shared by the nsfctl commands: API start, messages, paths, options, replica ids.
 *
 * Nothing here exits the process; failures come back as exit codes or empty optionals. */
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "domino/os.h"

#include "../src/Runtime.h"
#include "Nsfctl.h"

namespace nsfctl {

std::map<std::string, Command> &Commands() {
    static std::map<std::string, Command> commands;
    return commands;
}

bool StartApi() {
    standin::AllowRunWithoutIni();
    STATUS status = NotesInit();
    if (status != NOERROR) {
        Fail("initialisation failed", status);
        return false;
    }
    return true;
}

std::string StatusText(STATUS status) {
    char text[256] = "";
    OSLoadString(NULLHANDLE, status, text, sizeof text);
    return text;
}

int Fail(const std::string &what, STATUS status) {
    std::string text = StatusText(status);
    if (text.empty()) {
        char code[32];
        std::snprintf(code, sizeof code, "status 0x%04X", static_cast<unsigned>(status));
        text = code;
    }
    std::fprintf(stderr, "nsfctl: %s: %s\n", what.c_str(), text.c_str());
    return kFailure;
}

int Usage(const std::string &text) {
    std::fprintf(stderr, "usage: %s\n", text.c_str());
    return kUsage;
}

std::string AbsolutePath(const std::string &path) {
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        char cwd[PATH_MAX];
        full = std::string(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/" + full;
    }
    size_t slash = full.rfind('/');
    std::string dir = slash == 0 ? std::string("/") : full.substr(0, slash);
    char resolved[PATH_MAX];
    if (realpath(dir.c_str(), resolved) == nullptr)
        return full;
    std::string base = resolved;
    if (base.back() != '/')
        base.push_back('/');
    return base + full.substr(slash + 1);
}

std::optional<std::string> Options::One(const std::string &name) const {
    auto it = values.find(name);
    if (it == values.end() || it->second.empty())
        return std::nullopt;
    return it->second.back();
}

std::optional<Options> ParseOptions(const Arguments &args, const std::vector<std::string> &valueOptions,
                                    const std::vector<std::string> &flagOptions) {
    Options options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            std::string name = arg.substr(2);
            bool isValue = false, isFlag = false;
            for (const std::string &v : valueOptions)
                isValue |= v == name;
            for (const std::string &f : flagOptions)
                isFlag |= f == name;
            if (isFlag) {
                options.flags[name] = true;
            } else if (isValue && i + 1 < args.size()) {
                options.values[name].push_back(args[++i]);
            } else {
                std::fprintf(stderr, "nsfctl: unknown or incomplete option %s\n", arg.c_str());
                return std::nullopt;
            }
        } else {
            options.positional.push_back(arg);
        }
    }
    return options;
}

std::optional<TIMEDATE> ParseReplicaId(const std::string &hex) {
    if (hex.size() != 16)
        return std::nullopt;
    for (char c : hex)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    TIMEDATE id;
    id.Innards[1] = static_cast<DWORD>(std::strtoul(hex.substr(0, 8).c_str(), nullptr, 16));
    id.Innards[0] = static_cast<DWORD>(std::strtoul(hex.substr(8).c_str(), nullptr, 16));
    return id;
}

std::string FormatReplicaId(const TIMEDATE &id) {
    char text[17];
    std::snprintf(text, sizeof text, "%08X%08X", static_cast<unsigned>(id.Innards[1]),
                  static_cast<unsigned>(id.Innards[0]));
    return text;
}

} // namespace nsfctl
