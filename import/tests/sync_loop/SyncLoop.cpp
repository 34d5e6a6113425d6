// sync_loop - runs the user synchronisation against an installation, for the end-to-end tests.
//
// "sync_loop --once" runs it once and prints the report. "sync_loop" runs it, says "first run done", and runs it
// again and again until its standard input ends; then it prints "runs N", the number of runs. A run with failed
// documents prints its report. The installation is the one that notes.ini (NSTANDIN_NOTESINI) names. Exit code 0,
// or 1 when a run or a document failed.
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "domino/api.h"

#include "quarto/console.h"

#include "import/UserProfileSynchronisation.h"

namespace {

// True once standard input has ended (or holds anything), without waiting.
bool StopRequested() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    return ::poll(&input, 1, 0) > 0;
}

bool RunOnce(bool printReport) {
    UserProfileSynchronisation sync;
    try {
        sync.Run();
    } catch (UserProfileSynchronisation::UserProfileSynchronisationError error) {
        Console::WriteLine(L"UserSynchronisation: Error" + error.Message());
        return false;
    }
    if (printReport || !sync.GetMessages().empty())
        Console::WriteLine(sync.GetReport(1));
    return sync.GetMessages().empty();
}

} // namespace

int main(int argc, char **argv) {
    bool ok = true;
    if (argc > 1 && std::strcmp(argv[1], "--once") == 0) {
        ok = RunOnce(true);
    } else {
        long runs = 0;
        do {
            ok = RunOnce(false) && ok;
            if (++runs == 1)
                Console::WriteLine(std::string("first run done"));
        } while (!StopRequested());
        Console::WriteLine("runs " + std::to_string(runs));
    }
    NotesTerm();
    return ok ? 0 : 1;
}
