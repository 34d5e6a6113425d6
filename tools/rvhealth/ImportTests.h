// ImportTests - the report's user-import run and its path-parsing test.
//
// TestNabImport runs the user import of the Domino directory for real, with the import class of the scheduler's
// user-import job: a read step, then batches of 50 entries until none is left, each step followed by the import's own
// report. It creates and updates the per-user profile documents exactly as the scheduled job does, and takes no lock
// against it. Without a server name in notes.ini it says so and touches nothing. TestPathParsing splits the fixed
// address-book path "names.nsf" as the import splits the books it finds and prints the parts on standard output
// only. Neither catches an error of its own; the report program does.
#pragma once

class Logger;

void TestNabImport(Logger &log, bool echo);
void TestPathParsing();
