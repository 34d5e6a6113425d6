// ConsoleToolFrame - count check, directory, library load, start-up, work, shut-down, exit code.
//
// The Domino API library is linked when the program starts; the explicit load from the program directory is what
// decides whether the run may use it, so a directory without the library ends the run before any Domino call.
#include "tools/frame/ConsoleToolFrame.h"

#include <exception>
#include <string>

#include "domino/os.h"
#include "win/file.h"
#include "win/module.h"

#include "quarto/console.h"

namespace {

constexpr char kApiLibrary[] = "nnotes.dll";
constexpr int kFailure = 0;

} // namespace

int ConsoleToolFrame::Run(int argc, char **argv) const {
    bool started = false;
    try {
        if (!acceptsCount(argc)) {
            printUsage(argc, argv);
            return kFailure;
        }
        win::SetCurrentDirectoryA(argv[1]); // a directory that cannot be entered shows in the library load
        if (win::LoadLibraryA(kApiLibrary) == nullptr) {
            Console::WriteLine(std::string(libraryLoadFailure));
            return kFailure;
        }
        if (checkBeforeStartup != nullptr && !checkBeforeStartup(argc, argv)) {
            return kFailure;
        }
        const STATUS status = startWithArguments ? NotesInitExtended(argc, argv) : NotesInit();
        if (startupFailure != nullptr && status != NOERROR) {
            Console::WriteLine(std::string(startupFailure));
            return kFailure;
        }
        started = true;
        const int exitCode = work(argc, argv);
        started = false;
        NotesTerm();
        return exitCode;
    } catch (const std::exception &error) {
        Console::WriteLine(std::string(error.what()));
    } catch (...) {
        Console::WriteLine(std::string("Unknown exception"));
    }
    try {
        if (started) {
            NotesTerm();
        }
    } catch (...) {
        // the run already ends with its failure; nothing more can be reported
    }
    return kFailure;
}
