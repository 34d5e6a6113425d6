/* Common.cpp - helpers shared by the nsfctl commands: API start, messages, paths, options, replica ids.
 *
 * Nothing here exits the process; failures come back as exit codes or empty optionals. */
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "domino/nsf.h"
#include "domino/os.h"

#include "../src/Runtime.h"
#include "Nsfctl.h"

namespace nsfctl {

// Gives the commands their shared ground: a registry of commands, start of the API, messages on
// standard error, option parsing and conversion of paths, replica ids and times. The registry is a
// function-local static, built at the first call, so objects constructed before main can already
// use it. ToolUsage and Usage read their texts from it. Fail and Usage print a reason and return
// the exit code, which lets a command end with "return Fail(...)". ParseReplicaId and
// FormatReplicaId are inverses and must keep the same word order.
std::map<std::string, CommandInfo> &Commands() {
    static std::map<std::string, CommandInfo> commands;
    return commands;
}

std::string ToolUsage() {
    std::string text = "usage: nsfctl COMMAND [ARGS...]   (nsfctl help COMMAND shows a command's arguments)\n"
                       "Makes, changes and reads stand-in databases; paths are file-system paths.\n"
                       "Exit code 0 on success, 1 on a usage error, 2 on a failure (its reason on standard error).\n"
                       "Commands:\n";
    // Pads to the longest name plus two: with "build" and "import" the width is 6, so "build" gets
    // three spaces and "import" two.
    size_t width = 0;
    for (const auto &[name, info] : Commands())
        width = std::max(width, name.size());
    for (const auto &[name, info] : Commands())
        text += "  " + name + std::string(width - name.size() + 2, ' ') + info.summary + "\n";
    return text;
}

// Does not throw: a failed open is reported here and leaves a null handle, so callers must test
// the object before using it.
OpenedDatabase::OpenedDatabase(const std::string &path) {
    if (STATUS status = NSFDbOpen(path.c_str(), &handle_); status != NOERROR) {
        // Whatever the failed call left in the handle is dropped, or the destructor would try to
        // close it.
        handle_ = NULLHANDLE;
        Fail("open " + path, status);
    }
}

OpenedDatabase::~OpenedDatabase() {
    if (handle_ != NULLHANDLE)
        NSFDbClose(handle_);
}

bool StartApi() {
    // Has to come before NotesInit, which would otherwise look for a notes.ini.
    standin::AllowRunWithoutIni();
    STATUS status = NotesInit();
    if (status != NOERROR) {
        Fail("initialisation failed", status);
        return false;
    }
    return true;
}

std::string StatusText(STATUS status) {
    // Starts empty, so a status without a text yields an empty string, which Fail takes as its cue
    // to print the number.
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

int Usage(const std::string &command, const std::string &reason) {
    auto it = Commands().find(command);
    // An unregistered command still gets a usage line, made of its bare name.
    std::string synopsis = it == Commands().end() ? command : it->second.synopsis;
    std::fprintf(stderr, "nsfctl: %s\nusage: nsfctl %s\n", reason.c_str(), synopsis.c_str());
    return kUsage;
}

// Replaces control bytes one for one, so the length stays the same. Bytes from 0x80 up pass, which
// keeps UTF-8 intact; the cast is needed because a signed char would make them negative and thus
// below 0x20.
std::string Printable(std::string_view text) {
    std::string out;
    for (char c : text)
        out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
    return out;
}

// Returns the first missing name in the order of required, or an empty string when all are
// present. An option given with an empty value counts as present.
std::string MissingOption(const Options &options, const std::vector<std::string> &required) {
    for (const std::string &name : required)
        if (!options.One(name))
            return name;
    return {};
}

STATUS SetTextList(NOTEHANDLE note, const char *name, const std::vector<std::string> &entries) {
    // Clears the old entries, since the loop only appends. The status is ignored because the item
    // need not exist yet.
    NSFItemDelete(note, name, static_cast<WORD>(std::strlen(name)));
    for (const std::string &entry : entries)
        if (STATUS status = NSFItemAppendTextList(note, name, entry.data(), static_cast<WORD>(entry.size()), TRUE))
            return status;
    // The loop creates nothing for an empty list, so an empty text item is written to keep the
    // item present.
    if (entries.empty())
        return NSFItemSetText(note, name, "", 0);
    return NOERROR;
}

// Resolves only the folder, so the file itself need not exist yet and a link in the last position
// is kept. With /tmp/a present, "/tmp/a/../x.nsf" becomes "/tmp/x.nsf"; if the folder cannot be
// resolved, the unresolved path is returned.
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
    // The last one wins when an option is repeated.
    return it->second.back();
}

std::optional<Options> ParseOptions(const Arguments &args, const std::vector<std::string> &valueOptions,
                                    const std::vector<std::string> &flagOptions) {
    Options options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // A lone "--" and arguments with a single dash are positional.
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
                // Takes the next argument as it is, even one that begins with "--", and skips it
                // in the loop.
                options.values[name].push_back(args[++i]);
            } else {
                std::fprintf(stderr, "nsfctl: %s %s\n", isValue ? "no value after option" : "unknown option",
                             arg.c_str());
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
    // Checked first because strtoul would also accept blanks, signs and a "0x" prefix.
    for (char c : hex)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    TIMEDATE id;
    id.Innards[1] = static_cast<DWORD>(std::strtoul(hex.substr(0, 8).c_str(), nullptr, 16));
    id.Innards[0] = static_cast<DWORD>(std::strtoul(hex.substr(8).c_str(), nullptr, 16));
    return id;
}

std::string IsoTime(DWORD hundredthsOfDay, DWORD julianDay) {
    // Day 2440588 is 1970-01-01. Widening before the subtraction lets earlier days go negative
    // instead of wrapping. Day 2440589 with 2352000 hundredths gives 86400 + 23520 seconds,
    // printed as 1970-01-02T06:32:00.00Z.
    long long seconds = (static_cast<long long>(julianDay) - 2440588) * 86400 + hundredthsOfDay / 100;
    time_t t = static_cast<time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%02uZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<unsigned>(hundredthsOfDay % 100));
    return text;
}

std::string FormatReplicaId(const TIMEDATE &id) {
    char text[17];
    // Zero padding keeps the result at the 16 digits ParseReplicaId demands.
    std::snprintf(text, sizeof text, "%08X%08X", static_cast<unsigned>(id.Innards[1]),
                  static_cast<unsigned>(id.Innards[0]));
    return text;
}

} // namespace nsfctl
