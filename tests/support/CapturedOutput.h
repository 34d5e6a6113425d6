// CapturedOutput - what the process writes to one of its descriptors (the standard output or error) while it is
// captured, for the tests that check a console line. The bytes go to a file of a scratch folder, so the capture honours
// TMPDIR (GoogleTest's own capture always writes to /tmp). Take ends the capture and answers what was written; the
// object's end ends a capture not yet taken. A file or descriptor that cannot be set up throws std::runtime_error
// naming errno's text.
#pragma once

#include <string>

#include "tests/support/ScratchFolder.h"

namespace test_support {

class CapturedOutput {
public:
    explicit CapturedOutput(int descriptor);
    ~CapturedOutput();
    CapturedOutput(const CapturedOutput &) = delete;
    CapturedOutput &operator=(const CapturedOutput &) = delete;

    std::string Take();

private:
    void Restore();

    ScratchFolder folder_;
    int descriptor_;
    int saved_ = -1; // the descriptor's own file while the capture lasts
};

} // namespace test_support
