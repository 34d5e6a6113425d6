// ScratchFolder - the one private temporary folder of the tests, benchmarks and their helpers: <TMPDIR, or /tmp when
// TMPDIR is unset or empty>/<prefix>XXXXXX, made by mkdtemp (mode 0700) and removed with everything in it when the
// object goes. Whatever needs a temporary folder makes it through this class (the scratch installation too), so every
// one honours TMPDIR alike and none is left behind.
//
// A folder that cannot be made throws std::runtime_error naming the pattern and errno's text. The removal first gives
// the owner back every permission on the folders inside, so a test that took some away still leaves nothing; only the
// process that made the folder removes it, so a child forked by a test that ends through exit() leaves its parent's
// folder alone. A file that cannot be written throws std::runtime_error naming it.
#pragma once

#include <string>
#include <sys/types.h>

namespace test_support {

class ScratchFolder {
public:
    explicit ScratchFolder(const std::string &prefix = "rv-test-");
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    const std::string &Path() const { return path_; }
    std::wstring WidePath() const;
    // <folder>/<name>
    std::string File(const std::string &name) const { return path_ + "/" + name; }
    // Writes the bytes into the named file of the folder, in place of what it held; answers the file's path.
    std::string Write(const std::string &name, const std::string &bytes) const;

private:
    std::string path_;
    pid_t owner_; // the process that made the folder
};

} // namespace test_support
