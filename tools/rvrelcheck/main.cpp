// rvrelcheck - console program that checks the server's release against a minimum; see ReleaseCheckMain.
#include "tools/rvrelcheck/ReleaseCheckMain.h"

int main(int argc, char **argv) {
    return ReleaseCheckMain(argc, argv);
}
