// CapturedOutput - the descriptor pointed at a file of the scratch folder and back, the C streams flushed each time.
#include "tests/support/CapturedOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include "tests/support/TestFiles.h"

namespace test_support {

namespace {

// Swaps a descriptor onto a scratch file with dup2 while saved_ holds a duplicate of its original
// target, then swaps it back. saved_ is also the state: zero or above while the capture lasts, -1
// after it. Take and the destructor can therefore both call Restore, and the second call does
// nothing.
constexpr mode_t kOwnerOnly = 0600;

[[noreturn]] void Fail(const std::string &what) {
    throw std::runtime_error("cannot capture the output: " + what + ": " + std::strerror(errno));
}

} // namespace

CapturedOutput::CapturedOutput(int descriptor) : folder_("captured-output-"), descriptor_(descriptor) {
    const std::string path = folder_.File("output");
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kOwnerOnly);
    if (file < 0)
        Fail("open " + path);
    // Text still buffered from before the capture must reach the old target here, or it would land
    // in the file.
    std::fflush(nullptr);
    saved_ = ::fcntl(descriptor_, F_DUPFD_CLOEXEC, 0);
    if (saved_ < 0 || ::dup2(file, descriptor_) < 0) {
        // The closes below may change errno, which Fail reads for its message.
        const int error = errno;
        ::close(file);
        if (saved_ >= 0)
            ::close(saved_);
        errno = error;
        Fail("descriptor " + std::to_string(descriptor_));
    }
    ::close(file);
}

CapturedOutput::~CapturedOutput() {
    Restore();
}

std::string CapturedOutput::Take() {
    Restore();
    return ReadWholeFile(folder_.File("output"));
}

void CapturedOutput::Restore() {
    if (saved_ < 0)
        return;
    // Flushed while the descriptor still points at the file, so buffered output is there when Take
    // reads it.
    std::fflush(nullptr);
    ::dup2(saved_, descriptor_);
    ::close(saved_);
    saved_ = -1;
}

} // namespace test_support
