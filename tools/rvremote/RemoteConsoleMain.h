// RemoteConsoleMain - the entry routine of rvremote: sends one console command to a Domino server.
//
// Command line: <domino path> <server name> <command>, exactly. The run prints the server and the command, sends
// the command once, and prints the server's answer text or, when no answer came back, the call's status as an
// unsigned number. Exit code 1 when the call's status is 0, else 0; usage errors and a Domino API library that does
// not load end with 0 before any Domino call. Nothing is thrown.
#pragma once

int RemoteConsoleMain(int argc, char **argv);
