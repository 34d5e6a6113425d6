/* Nsfctl.h - the command table of nsfctl and the helpers its commands share.
 *
 * Each command is one function taking its arguments (after the command name) and answering the exit code:
 * 0 success, 1 usage, 2 failure (the status text on standard error). A command file registers itself with a
 * static CommandRegistration, so a new command is a new file. */
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "domino/types.h"

namespace nsfctl {

using Arguments = std::vector<std::string>;
using Command = int (*)(const Arguments &args);

constexpr int kSuccess = 0;
constexpr int kUsage = 1;
constexpr int kFailure = 2;

std::map<std::string, Command> &Commands();

struct CommandRegistration {
    CommandRegistration(const char *name, Command command) { Commands()[name] = command; }
};

// Starts the API (without notes.ini, the current directory serves as data directory); false after a message.
bool StartApi();
// What OSLoadString answers for the status.
std::string StatusText(STATUS status);
// Prints "<what>: <status text>" to standard error; answers kFailure.
int Fail(const std::string &what, STATUS status);
int Usage(const std::string &text);
// A file-system path made absolute against the current directory, its folder resolved.
std::string AbsolutePath(const std::string &path);
// "--name value" options; flags without value are given in `flags`. Positional arguments stay in order.
struct Options {
    std::vector<std::string> positional;
    std::map<std::string, std::vector<std::string>> values;
    std::map<std::string, bool> flags;
    std::optional<std::string> One(const std::string &name) const;
};
// Parses args; valueOptions take one value each (repeatable), flagOptions none. Nothing on an unknown option.
std::optional<Options> ParseOptions(const Arguments &args, const std::vector<std::string> &valueOptions,
                                    const std::vector<std::string> &flagOptions);
// "000000010000002A" (Innards[1] then Innards[0]) ⇄ TIMEDATE.
std::optional<TIMEDATE> ParseReplicaId(const std::string &hex);
std::string FormatReplicaId(const TIMEDATE &id);
// Applies a database description (title, template name, design class, replica id, notes) to an open database.
int ApplyDescription(DWORD db, const std::string &descriptionPath, bool withHeader);

} // namespace nsfctl
