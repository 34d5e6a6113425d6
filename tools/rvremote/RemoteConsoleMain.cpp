// RemoteConsoleMain - the tool's work inside the shared console-tool frame, with the start-up without arguments.
//
// The server name and the command are handed on as they came; an empty one is the API's to refuse. The answer's
// memory is freed before the environment is shut down, and only when the call handed one out. Without an answer the
// status is printed as a number and, when it is not 0, its text follows as the cause.
#include "tools/rvremote/RemoteConsoleMain.h"

#include <string>

#include "domino/addin.h"
#include "domino/os.h"

#include "quarto/console.h"

#include "tools/frame/ConsoleToolFrame.h"

namespace {

constexpr int kArgumentCount = 4; // program, domino path, server name, command
constexpr int kSuccess = 1;
constexpr int kFailure = 0;
constexpr WORD kStatusTextSize = 256;

bool AcceptsCount(int argc) {
    return argc == kArgumentCount;
}

void PrintUsage(int argc, char **) {
    Console::WriteLine("invalid number of arguments: " + std::to_string(argc));
    Console::WriteLine(std::string("syntax: <domino path> <server name> <command>"));
}

// The answer text as the server sent it, up to its terminating zero; the handle is unlocked and freed.
std::string TakeAnswer(DHANDLE answer) {
    const char *text = static_cast<const char *>(OSLockObject(answer));
    std::string copy = text != nullptr ? text : "";
    OSUnlockObject(answer);
    OSMemFree(answer);
    return copy;
}

// The API's text for a status, which names why no answer came.
std::string StatusText(STATUS status) {
    char text[kStatusTextSize] = {0};
    OSLoadString(NULLHANDLE, status, text, sizeof text);
    return text;
}

int SendCommand(int, char **argv) {
    const char *server = argv[2];
    const char *command = argv[3];
    Console::WriteLine(std::string("server:  ") + server);
    Console::WriteLine(std::string("command: ") + command);

    DHANDLE answer = NULLHANDLE;
    const STATUS status = NSFRemoteConsole(server, command, &answer);
    if (answer != NULLHANDLE) {
        Console::WriteLine("result:  " + TakeAnswer(answer));
    } else {
        Console::WriteLine("error:   " + std::to_string(static_cast<unsigned>(status)));
        if (status != NOERROR)
            Console::WriteLine("cause:   " + StatusText(status));
    }
    return status == NOERROR ? kSuccess : kFailure;
}

const ConsoleToolFrame kFrame = {
    .acceptsCount = AcceptsCount,
    .printUsage = PrintUsage,
    .libraryLoadFailure = "unable to load nnotes.dll",
    .startWithArguments = false,
    .work = SendCommand,
};

} // namespace

int RemoteConsoleMain(int argc, char **argv) {
    return kFrame.Run(argc, argv);
}
