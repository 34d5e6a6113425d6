/* AddinMain.cpp - the main of an add-in task program: initialise, run the task's AddInMain, end.
 *
 * The task program supplies AddInMain; this main initialises the runtime (on failure it prints the status text
 * to standard error and exits with 1), calls AddInMain without a module handle, calls NotesTerm and exits with
 * AddInMain's result. */
#include <cstdio>

#include "domino/addin.h"
#include "domino/os.h"

int main(int argc, char **argv) {
    const STATUS status = NotesInitExtended(argc, argv);
    if (status != NOERROR) {
        char text[256] = {0};
        OSLoadString(NULLHANDLE, status, text, sizeof text);
        std::fprintf(stderr, "%s\n", text);
        return 1;
    }
    const int result = AddInMain(NULLHANDLE, argc, argv);
    NotesTerm();
    return result;
}
