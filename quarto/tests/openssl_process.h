// openssl_process - the openssl command (s_server, s_client) run as a child process for the TLS tests.
//
// Started without a shell (tests/support/Spawn); its standard input and output are pipes the test writes and reads, or
// /dev/null. The destructor closes the pipes, ends the child by its process id and waits for it, also when a test
// failed.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quarto_test {

class openssl_process {
public:
    // arguments follow "openssl" itself ("s_client", "-connect", ...).
    openssl_process(const std::vector<std::string> &arguments, bool piped);
    openssl_process(const openssl_process &) = delete;
    openssl_process &operator=(const openssl_process &) = delete;
    ~openssl_process();

    bool started() const { return pid_ > 0; }
    void write(const std::string &bytes);
    // Reads the standard output until it holds text, ends, or the deadline passes; returns all read so far.
    std::string read_until(const std::string &text, std::chrono::seconds deadline);
    // The same, until the text is followed by the end of its line.
    std::string read_line_from(const std::string &text, std::chrono::seconds deadline);

private:
    std::string read_until_done(const std::function<bool(const std::string &)> &done, std::chrono::seconds deadline);

    int pid_ = -1;
    int input_ = -1;  // the child's standard input, written here
    int output_ = -1; // the child's standard output, read here
    std::string read_;
};

} // namespace quarto_test
