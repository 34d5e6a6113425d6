// openssl_process.cpp - spawning, feeding, reading and ending an openssl child process.
#include "quarto/tests/openssl_process.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/Spawn.h"

namespace quarto_test {

// A failed pipe call does not stop the start: the child then runs with no input pipe and silenced
// output, the same as with piped false. In both cases input_ and output_ stay -1, which makes
// write do nothing and the readers return an empty string at once.
openssl_process::openssl_process(const std::vector<std::string> &arguments, bool piped) {
    std::vector<std::string> all = {"openssl"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    int to_child[2] = {-1, -1};
    int from_child[2] = {-1, -1};
    if (piped && (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)) {
        for (int end : {to_child[0], to_child[1]}) {
            if (end >= 0) {
                ::close(end);
            }
        }
        // Reached with open ends when the first pipe was made and the second was not. The -1 keeps
        // the loop after the spawn from closing the same numbers twice.
        to_child[0] = to_child[1] = -1;
    }
    const bool pipes = to_child[0] >= 0 && from_child[0] >= 0;
    try {
        pid_ = tool_test::Spawn({.path = "openssl",
                                 .arguments = all,
                                 .inputFd = pipes ? to_child[0] : -1,
                                 .outputFd = pipes ? from_child[1] : tool_test::kSilent,
                                 .errorFd = tool_test::kSilent});
    } catch (const std::runtime_error &) {
        pid_ = -1;
    }
    // The parent must drop its copies of the child's ends. While it held from_child[1], a read
    // would not see the end of the stream after the child exits.
    for (int end : {to_child[0], from_child[1]}) {
        if (end >= 0) {
            ::close(end);
        }
    }
    input_ = to_child[1];
    output_ = from_child[0];
}

openssl_process::~openssl_process() {
    for (int end : {input_, output_}) {
        if (end >= 0) {
            ::close(end);
        }
    }
    // The guard matters: kill with -1 would signal every process the user may signal. waitpid
    // reaps the child, so no zombie stays behind.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

void openssl_process::write(const std::string &bytes) {
    std::size_t done = 0;
    // A pipe may take part of the bytes, so each round goes on from done.
    while (input_ >= 0 && done < bytes.size()) {
        ssize_t n = ::write(input_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

std::string openssl_process::read_until(const std::string &text, std::chrono::seconds deadline) {
    return read_until_done([&text](const std::string &read) { return read.find(text) != std::string::npos; }, deadline);
}

std::string openssl_process::read_line_from(const std::string &text, std::chrono::seconds deadline) {
    return read_until_done(
        [&text](const std::string &read) {
            // Once the text is found, reading goes on until a line end follows its first
            // occurrence, so the caller gets the rest of that line too.
            const std::size_t at = read.find(text);
            return at != std::string::npos && read.find('\n', at) != std::string::npos;
        },
        deadline);
}

std::string openssl_process::read_until_done(const std::function<bool(const std::string &)> &done,
                                             std::chrono::seconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    // The condition is tested before waiting: text that an earlier call already read into read_
    // returns at once.
    while (output_ >= 0 && !done(read_)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd ready{output_, POLLIN, 0};
        // The time left is worked out anew each round, so the deadline bounds the whole call and
        // not each poll.
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[4096];
        ssize_t n = ::read(output_, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        // Bytes are appended to all earlier output, so a text split over two reads is still found.
        read_.append(buffer, static_cast<std::size_t>(n));
    }
    return read_;
}

} // namespace quarto_test
