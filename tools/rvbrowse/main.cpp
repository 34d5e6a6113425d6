// rvbrowse - console program that opens a web address given on its command line; see BrowseMain.
#include "tools/rvbrowse/BrowseMain.h"

int main(int argc, char **argv) {
    return BrowseMain(argc, argv);
}
