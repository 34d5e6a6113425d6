// rvmkconf - console program that creates or refreshes the configuration database; see CreateDatabaseMain.
#include "tools/rvmkconf/CreateDatabaseMain.h"

int main(int argc, char **argv) {
    return CreateDatabaseMain(argc, argv);
}
