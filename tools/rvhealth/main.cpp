// rvhealth - console program that writes a diagnostics report on a Domino installation; see ReportMain.
#include "tools/rvhealth/ReportMain.h"

int main(int argc, char **argv) {
    return ReportMain(argc, argv);
}
