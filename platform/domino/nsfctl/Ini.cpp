/* Ini.cpp - the nsfctl command ini: sets or removes notes.ini settings in place.
 *
 * NAME=VALUE replaces the first line of that name (names ignore ASCII case, as every reader of notes.ini does) or
 * appends one; --remove NAME takes out every line of the name, so no later line can win over the removal. Every
 * other line, its order, comments and line ends stay as they are, and the file is replaced whole, keeping its mode,
 * owner and group. A name or value that notes.ini cannot hold (a line break, '=' in the name, an empty name) is
 * refused before the file is touched; a file that cannot be read or written is named with the reason. A name that
 * no program of the installation reads is set all the same, and named on the standard error as the server names a
 * slip at its start, with the known name it is probably meant for (support::KnownSettings). Values are never
 * printed: the file holds the community password. */
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/AsciiText.h"
#include "support/IniFile.h"
#include "support/KnownSettings.h"

#include "Nsfctl.h"

namespace nsfctl {

namespace {

struct Change {
    std::string name;
    std::optional<std::string> value; // none: remove the name
};

int Ini(const Arguments &args) {
    auto options = ParseOptions(args, {"remove"}, {});
    if (!options)
        return Usage("ini", "bad options");
    if (options->positional.empty())
        return Usage("ini", "the notes.ini path expected");
    std::vector<Change> changes;
    for (size_t i = 1; i < options->positional.size(); ++i) {
        const std::string &text = options->positional[i];
        const size_t equals = text.find('=');
        if (equals == std::string::npos)
            return Usage("ini", "NAME=VALUE expected: " + Printable(text));
        changes.push_back({text.substr(0, equals), text.substr(equals + 1)});
    }
    for (const std::string &name : options->values["remove"])
        changes.push_back({name, std::nullopt});
    if (changes.empty())
        return Usage("ini", "nothing to change: give NAME=VALUE or --remove NAME");
    std::set<std::string> seen;
    for (const Change &change : changes) {
        std::string problem = support::ini::NameProblem(change.name);
        if (problem.empty() && change.value)
            problem = support::ini::ValueProblem(*change.value);
        if (!problem.empty())
            return Usage("ini", std::string(change.value ? "cannot set" : "cannot remove") + " \"" +
                                    Printable(change.name) + "\": " + problem);
        if (!seen.insert(support::AsciiLower(change.name)).second)
            return Usage("ini", Printable(change.name) + " is named twice");
    }

    const std::string path = AbsolutePath(options->positional[0]);
    std::vector<std::string> lines;
    if (const int error = support::ini::ReadLines(path, lines); error != 0) {
        std::fprintf(stderr, "nsfctl: cannot read %s: %s\n", path.c_str(), std::strerror(error));
        return kFailure;
    }
    std::vector<std::string> done;
    for (const Change &change : changes) {
        if (change.value) {
            const bool replaced = support::ini::SetValue(lines, change.name, *change.value);
            done.push_back(change.name + (replaced ? " replaced" : " added"));
        } else {
            const size_t removed = support::ini::RemoveName(lines, change.name);
            done.push_back(change.name + (removed == 0   ? " is not set; nothing removed"
                                          : removed == 1 ? " removed"
                                                         : " removed (" + std::to_string(removed) + " lines)"));
        }
    }
    if (const int error = support::ini::WriteLines(path, lines); error != 0) {
        std::fprintf(stderr, "nsfctl: cannot write %s: %s; it is unchanged\n", path.c_str(), std::strerror(error));
        return kFailure;
    }
    for (const std::string &line : done)
        std::printf("%s: %s\n", path.c_str(), line.c_str());
    for (const Change &change : changes)
        if (const auto unread = support::KnownSettings::Unread(change.name); unread && change.value)
            std::fprintf(stderr, "nsfctl: %s\n", unread->c_str());
    return kSuccess;
}

const CommandRegistration
    iniCommand("ini",
               "ini NOTES.INI [NAME=VALUE]... [--remove NAME]...\n"
               "  NAME=VALUE replaces the first line of NAME (names ignore case) in place, or appends one;\n"
               "  --remove NAME takes out every line of NAME; every other line stays as it is. A NAME that no\n"
               "  program reads is set all the same and named on standard error.\n"
               "  The server and its tasks read notes.ini when they start: restart the server after a change.",
               "sets or removes notes.ini settings in place", Ini);

} // namespace

} // namespace nsfctl
