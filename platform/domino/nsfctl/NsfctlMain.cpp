/* NsfctlMain.cpp - nsfctl: makes, changes and reads stand-in databases from the command line.
 *
 * Dispatches "nsfctl COMMAND ARGS…" to the command table; without a command or with an unknown one it prints the
 * usage (every command, one line each) on standard error and ends with exit code 1, naming the unknown command, and
 * so does "nsfctl help UNKNOWN"; "nsfctl help [COMMAND]" prints the usage, or the command's synopsis, on standard
 * output, and so does "nsfctl COMMAND --help", all with exit code 0. Database arguments are file-system paths; the
 * tool runs without notes.ini. */
#include <algorithm>
#include <cstdio>
#include <string>

#include "domino/os.h"

#include "Nsfctl.h"

namespace {

bool AsksForHelp(const std::string &argument) {
    return argument == "--help" || argument == "-h";
}

int CommandHelp(const nsfctl::CommandInfo &command) {
    std::printf("usage: nsfctl %s\n%s\n", command.synopsis.c_str(), command.summary.c_str());
    return nsfctl::kSuccess;
}

int UnknownCommand(const std::string &name) {
    std::fprintf(stderr, "nsfctl: unknown command '%s'\n%s", nsfctl::Printable(name).c_str(),
                 nsfctl::ToolUsage().c_str());
    return nsfctl::kUsage;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fputs(nsfctl::ToolUsage().c_str(), stderr);
        return nsfctl::kUsage;
    }
    std::string name = argv[1];
    auto &commands = nsfctl::Commands();
    if (name == "help" || AsksForHelp(name)) {
        if (argc <= 2) {
            std::fputs(nsfctl::ToolUsage().c_str(), stdout);
            return nsfctl::kSuccess;
        }
        const auto topic = commands.find(argv[2]);
        return topic != commands.end() ? CommandHelp(topic->second) : UnknownCommand(argv[2]);
    }
    auto it = commands.find(name);
    if (it == commands.end())
        return UnknownCommand(name);
    nsfctl::Arguments args(argv + 2, argv + argc);
    if (std::any_of(args.begin(), args.end(), AsksForHelp))
        return CommandHelp(it->second);
    int code = it->second.function(args);
    NotesTerm();
    return code;
}
