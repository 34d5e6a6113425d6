// BrowseMain - the entry routine of rvbrowse: opens one web address with the program the desktop has registered.
//
// Command line: <dominopath> specified <url>. The address is handed to the shell's "open" exactly as given, without
// any shell parsing it; the Domino environment is started before and shut down after, and a start-up that fails
// opens nothing. Any other mode word opens nothing. Exit code 1 once the environment has started, 0 for a usage
// error, a Domino API library that does not load, a missing address and a failed start-up. Prints nothing when it
// succeeds; nothing is thrown.
#pragma once

int BrowseMain(int argc, char **argv);
