// ConsoleToolFrame - the start and the end that the small console tools share around their own work.
//
// A tool describes itself: the argument counts it accepts and its usage lines, its line for a Domino API library
// that does not load, an optional test before the start-up, the form of its start-up and whether a failed start-up
// ends it. Run checks the count, makes the first argument the current directory, loads "nnotes.dll" from there,
// starts the Domino environment, does the work, shuts the environment down once and answers the exit code: 0 on
// every path that ends before the work, the work's code otherwise. No Domino call is made before the library
// loaded. Nothing escapes Run: an exception out of the work is printed, the environment is shut down and the code is
// 0. Every line goes to standard output through Console.
#pragma once

struct ConsoleToolFrame {
    // Whether the argument count n (the program's name included) lets the run go on.
    bool (*acceptsCount)(int argc);
    // The lines for a refused count.
    void (*printUsage)(int argc, char **argv);
    // The one line when "nnotes.dll" does not load.
    const char *libraryLoadFailure;
    // Between the library load and the start-up; false ends the run with exit code 0 and no Domino call. Null: none.
    bool (*checkBeforeStartup)(int argc, char **argv) = nullptr;
    // true: the start-up with the program's own argument count and vector; false: the one without arguments.
    bool startWithArguments;
    // When set, a start-up that fails prints this line and ends the run with exit code 0, without a shut-down;
    // when null, the start-up's status is not examined.
    const char *startupFailure = nullptr;
    // The tool's work between start-up and shut-down; answers the exit code.
    int (*work)(int argc, char **argv);

    int Run(int argc, char **argv) const;
};
