// OwnProcess - a test body that must run in a process of its own (a stop, once asked for, stays for the whole
// process), without GoogleTest's death tests, whose capture of the error output always writes to /tmp. The test
// binary is started again for the running test alone, without a shell, with a variable that tells the test's code it
// is that process: there the set-up runs as usual, then the body, whose answer is the process's exit code. The
// child's environment is this one's, as Spawn.h makes it (less the stand-ins' variables, which its own set-up sets).
// A child that cannot be started throws std::runtime_error.
#pragma once

#include <functional>

#include "tests/support/Spawn.h"

namespace test_support {

// In the test's own process: the output and exit code of the child that ran the body (exit code -1 when it did not
// end normally). In the child: runs the body and ends the process with the exit code the body answers, once the
// body's own objects are gone (its scratch folders removed).
tool_test::RunOutput RunInOwnProcess(const std::function<int()> &body);

} // namespace test_support
