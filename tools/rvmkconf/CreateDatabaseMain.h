// CreateDatabaseMain - the entry routine of rvmkconf: prepares the configuration database RURizi.zor of a Domino
// server from its template.
//
// Command line: <dominopath> <templatefilename>. The run binds the Domino API from the program directory, signs the
// template's agents again, creates RURizi.zor with its default configuration when it is missing, records the
// template as its design class, refreshes its design and determines the main server. Every event is one console
// line. The answer is the exit code: 1 for a run without failure, 0 after any failure; nothing is thrown.
#pragma once

int CreateDatabaseMain(int argc, char **argv);
