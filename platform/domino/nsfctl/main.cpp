/* main.cpp - nsfctl: makes and inspects stand-in databases from the command line.
 *
 * Dispatches "nsfctl COMMAND ARGS…" to the command table; an unknown command is a usage error (exit 1).
 * Database arguments are file-system paths; the tool runs without notes.ini. */
#include <cstdio>
#include <string>

#include "domino/os.h"

#include "Nsfctl.h"

int main(int argc, char **argv) {
    if (argc < 2)
        return nsfctl::Usage("nsfctl COMMAND [ARGS...]");
    std::string name = argv[1];
    auto &commands = nsfctl::Commands();
    auto it = commands.find(name);
    if (it == commands.end()) {
        std::string known;
        for (const auto &[command, function] : commands)
            known += " " + command;
        return nsfctl::Usage("unknown command '" + name + "'; commands:" + known);
    }
    nsfctl::Arguments args(argv + 2, argv + argc);
    int code = it->second(args);
    NotesTerm();
    return code;
}
