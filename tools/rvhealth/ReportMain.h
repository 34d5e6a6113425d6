// ReportMain - the entry routine of rvhealth: one diagnostics report on a Domino installation.
//
// Command line: <path to domino> [stdout]. The run makes the Domino program directory the current directory, checks
// that the Domino API library is there and loads, starts the API and writes the report into
// "Ravelin-DIAGNOSTIC-<time stamp>.log" in the product folder (the data directory when that folder cannot be made):
// notes.ini settings, the registration of the system's programs, its files, the profiles, the configuration, a write
// test, the sender filter, a real user import, the installed updates, path parsing, test events and the stored
// events. With "stdout" every section is also printed. Each section runs whatever the earlier ones found.
// The answer is the exit code: 1 after a complete run, 0 at the usage text, at a failed start-up check and when an
// error escapes the report itself; nothing is thrown.
#pragma once

int ReportMain(int argc, char **argv);
