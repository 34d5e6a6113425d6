/* testconsole.cpp - sends one console command through NSFRemoteConsole and prints the answer.
 *
 * Usage: testconsole SERVER COMMAND. Exit 0 with the answer on standard output, or 2 with the status text on
 * standard error. */
#include <cstdio>

#include "domino/addin.h"
#include "domino/os.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: testconsole SERVER COMMAND\n");
        return 1;
    }
    DHANDLE answer = NULLHANDLE;
    const STATUS status = NSFRemoteConsole(argv[1], argv[2], &answer);
    if (status != NOERROR) {
        char text[256] = {0};
        OSLoadString(NULLHANDLE, status, text, sizeof text);
        std::fprintf(stderr, "%s\n", text);
        NotesTerm();
        return 2;
    }
    std::fputs(static_cast<const char *>(OSLockObject(answer)), stdout);
    OSUnlockObject(answer);
    OSMemFree(answer);
    NotesTerm();
    return 0;
}
