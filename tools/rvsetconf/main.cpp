// rvsetconf - console program that writes the customer section into a file or sets one customer-profile field;
// see SetFieldMain.
#include "tools/rvsetconf/SetFieldMain.h"

int main(int argc, char **argv) {
    return SetFieldMain(argc, argv);
}
