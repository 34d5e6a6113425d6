// rvremote - console program that sends one console command to a Domino server; see RemoteConsoleMain.
#include "tools/rvremote/RemoteConsoleMain.h"

int main(int argc, char **argv) {
    return RemoteConsoleMain(argc, argv);
}
