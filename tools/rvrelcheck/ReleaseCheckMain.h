// ReleaseCheckMain - the entry routine of rvrelcheck: whether the Domino release of this machine reaches a minimum.
//
// Command line: <dominopath> <minimum release>, further arguments ignored. The run prints the running release and
// one verdict line. Exit code 1 when the running release is at least the minimum (equal counts), else 0: also for a
// usage error, a Domino API library that does not load and a release that cannot be read, which prints no verdict.
// Nothing is thrown.
#pragma once

int ReleaseCheckMain(int argc, char **argv);
