// ReleaseCheckMain - the tool's work inside the shared console-tool frame.
//
// The running release is read once for its line and once more by the comparison; either read may fail, and then
// the run ends without a verdict. Releases compare as four unsigned 16-bit fields, the first the most significant,
// so a malformed minimum is no failure: it packs to some number like any other text.
#include "tools/rvrelcheck/ReleaseCheckMain.h"

#include <string>

#include "quarto/console.h"

#include "common/DominoApiTools.h"
#include "common/ErrorBase.h"

#include "tools/frame/ConsoleToolFrame.h"

namespace {

constexpr int kMinimumCount = 3; // program, domino path, minimum release
constexpr int kMet = 1;
constexpr int kNotMet = 0;

bool AcceptsCount(int argc) {
    return argc >= kMinimumCount;
}

void PrintUsage(int argc, char **argv) {
    Console::WriteLine("invalid number of arguments( " + std::to_string(argc) + ")");
    Console::WriteLine(std::string("syntax: <dominopath> <minimum domino version required n.n.n>"));
    Console::WriteLine(std::string(argc > 0 && argv[0] != nullptr ? argv[0] : "") + "Returns");
}

int CheckRelease(int, char **argv) {
    const std::string required = argv[2];
    try {
        Console::WriteLine("Current version: " + DominoApiTools::GetDominoVersionText());
        if (DominoApiTools::IsDominoVersionAtLeast(required)) {
            Console::WriteLine(std::string("The running version meets the requirements."));
            return kMet;
        }
        Console::WriteLine(std::string("The running version does not meet the requirements."));
    } catch (DominoApiTools::DominoApiToolsError) {
        // an unreadable release has no verdict and no line of its own
    } catch (const ErrorBase &error) {
        Console::WriteLine(error.Message());
    }
    return kNotMet;
}

const ConsoleToolFrame kFrame = {
    .acceptsCount = AcceptsCount,
    .printUsage = PrintUsage,
    .libraryLoadFailure = "unable to load nnotes.dll",
    .startWithArguments = true,
    .work = CheckRelease,
};

} // namespace

int ReleaseCheckMain(int argc, char **argv) {
    return kFrame.Run(argc, argv);
}
