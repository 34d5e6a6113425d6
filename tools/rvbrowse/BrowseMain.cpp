// BrowseMain - the tool's work inside the shared console-tool frame, with its address test before the start-up.
//
// The address is the installer's own input on the local machine; the shell stand-in starts the opener with it as
// one argument, never through a command interpreter. Whether the opener then succeeds is not examined.
#include "tools/rvbrowse/BrowseMain.h"

#include <cstring>
#include <string>

#include "win/shell.h"

#include "quarto/console.h"

#include "tools/frame/ConsoleToolFrame.h"

namespace {

constexpr int kMinimumCount = 3;   // program, domino path, mode word
constexpr int kSpecifiedCount = 4; // and the address
constexpr char kSpecifiedMode[] = "specified";
constexpr int kStarted = 1;

bool AcceptsCount(int argc) {
    return argc >= kMinimumCount;
}

void PrintUsage(int argc, char **) {
    // The count without the program's own name.
    Console::WriteLine("Invalid number of arguments( " + std::to_string(argc > 0 ? argc - 1 : 0) + ")");
    Console::WriteLine(std::string("Syntax: rvbrowse [dominopath] [specified <url>]"));
}

bool IsSpecifiedMode(const char *mode) {
    return std::strcmp(mode, kSpecifiedMode) == 0;
}

bool CheckAddress(int argc, char **argv) {
    if (IsSpecifiedMode(argv[2]) && argc != kSpecifiedCount) {
        Console::WriteLine(std::string("Missing url."));
        return false;
    }
    return true;
}

int OpenAddress(int, char **argv) {
    std::string text;
    if (IsSpecifiedMode(argv[2])) {
        text = argv[3];
    }
    if (!text.empty()) {
        win::ShellExecuteA(nullptr, "open", text.c_str(), nullptr, nullptr, win::SW_SHOWNORMAL);
    }
    return kStarted;
}

const ConsoleToolFrame kFrame = {
    .acceptsCount = AcceptsCount,
    .printUsage = PrintUsage,
    .libraryLoadFailure = "Unable to load nnotes.dll.",
    .checkBeforeStartup = CheckAddress,
    .startWithArguments = true,
    .startupFailure = "Could not initialize Notes-environment.",
    .work = OpenAddress,
};

} // namespace

int BrowseMain(int argc, char **argv) {
    return kFrame.Run(argc, argv);
}
