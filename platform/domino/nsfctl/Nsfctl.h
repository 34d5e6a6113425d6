/* Nsfctl.h - the command table of nsfctl and the helpers its commands share.
 *
 * Each command is one function taking its arguments (after the command name) and answering the exit code:
 * 0 success, 1 usage (the reason and the command's synopsis on standard error), 2 failure (what failed and the
 * status text on standard error). A command file registers itself with a static CommandRegistration giving its
 * synopsis and a one-line summary, so a new command is a new file and shows in the tool's usage by itself. */
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domino/types.h"

namespace nsfctl {

using Arguments = std::vector<std::string>;
using Command = int (*)(const Arguments &args);

struct CommandInfo {
    Command function = nullptr;
    std::string synopsis; // "create DB [--title T] …", the arguments after "nsfctl"
    std::string summary;  // what the command does, one line
};

constexpr int kSuccess = 0;
constexpr int kUsage = 1;
constexpr int kFailure = 2;

std::map<std::string, CommandInfo> &Commands();

struct CommandRegistration {
    CommandRegistration(const char *name, const char *synopsis, const char *summary, Command command) {
        Commands()[name] = CommandInfo{command, synopsis, summary};
    }
};

// The tool's usage: its synopsis and one line per command.
std::string ToolUsage();

// Starts the API (without notes.ini, the current directory serves as data directory); false after a message.
bool StartApi();
// What OSLoadString answers for the status.
std::string StatusText(STATUS status);
// Prints "<what>: <status text>" to standard error; answers kFailure.
int Fail(const std::string &what, STATUS status);
// Prints "nsfctl: <reason>" and "usage: nsfctl <synopsis of the command>" to standard error; answers kUsage.
int Usage(const std::string &command, const std::string &reason);
// A file-system path made absolute against the current directory, its folder resolved.
std::string AbsolutePath(const std::string &path);
// "--name value" options; flags without value are given in `flags`. Positional arguments stay in order.
struct Options {
    std::vector<std::string> positional;
    std::map<std::string, std::vector<std::string>> values;
    std::map<std::string, bool> flags;
    std::optional<std::string> One(const std::string &name) const;
};
// Parses args; valueOptions take one value each (repeatable), flagOptions none. Nothing on an unknown option or a
// value option without its value (the reason printed).
std::optional<Options> ParseOptions(const Arguments &args, const std::vector<std::string> &valueOptions,
                                    const std::vector<std::string> &flagOptions);
// Text from a file or a database as it may go to the console: control characters (line feeds included) become '?'.
std::string Printable(std::string_view text);
// The name of the first of `required` not given, or empty when all are there.
std::string MissingOption(const Options &options, const std::vector<std::string> &required);
// "000000010000002A" (Innards[1] then Innards[0]) ⇄ TIMEDATE.
std::optional<TIMEDATE> ParseReplicaId(const std::string &hex);
std::string FormatReplicaId(const TIMEDATE &id);
// A TIMEDATE's two words as "2026-12-16T06:32:00.00Z" (UTC).
std::string IsoTime(DWORD hundredthsOfDay, DWORD julianDay);
// Replaces the items of the name with one text list of the entries (an empty text when there is none).
STATUS SetTextList(NOTEHANDLE note, const char *name, const std::vector<std::string> &entries);
// The fields of a Person document.
struct PersonFields {
    std::vector<std::string> fullNames;
    std::vector<std::string> shortNames;
    std::string internetAddress;
    std::string mailFile; // relative to the data directory, without ".nsf"
    std::string mailServer;
};
// Stores a Person document in the open address book.
STATUS AddPerson(DBHANDLE names, const PersonFields &person);
// ServerName of notes.ini (empty without one).
std::string LocalServerName();
// A database of one command, opened through the API and closed when the object ends. A failed open prints
// "open <path>: <status text>" as Fail does and leaves the object empty.
class OpenedDatabase {
public:
    explicit OpenedDatabase(const std::string &path);
    OpenedDatabase(const OpenedDatabase &) = delete;
    OpenedDatabase &operator=(const OpenedDatabase &) = delete;
    ~OpenedDatabase();

    explicit operator bool() const { return handle_ != NULLHANDLE; }
    DBHANDLE Handle() const { return handle_; }

private:
    DBHANDLE handle_ = NULLHANDLE;
};
// Applies a database description (title, template name, design class, replica id, notes) to an open database.
int ApplyDescription(DWORD db, const std::string &descriptionPath, bool withHeader);

} // namespace nsfctl
