// tls_server.cpp - certificates by the openssl command and an s_server child process.
#include "quarto/tests/tls_server.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace quarto_test {

namespace {

unsigned short free_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

bool accepts(unsigned short port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool ok = ::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(s);
    return ok;
}

} // namespace

tls_server::tls_server() {
    char pattern[] = "/tmp/quarto-tls-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        failure_ = "no temporary folder";
        return;
    }
    folder_ = pattern;
    std::ofstream(folder_ + "/server.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string commands[] = {
        "openssl req -x509" + key +
            " -keyout ca.key -out ca.pem -days 2 -subj /CN=Throwaway-Test-CA"
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign",
        "openssl req" + key + " -keyout server.key -out server.csr -subj /CN=localhost",
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
        " -extfile server.ext",
    };
    for (const std::string &command : commands) {
        std::string line = "cd '" + folder_ + "' && " + command + " >/dev/null 2>&1";
        if (std::system(line.c_str()) != 0) {
            failure_ = "failed: " + command;
            return;
        }
    }
    port_ = free_port();
    std::string accept = "127.0.0.1:" + std::to_string(port_);
    std::string cert = folder_ + "/server.pem";
    std::string private_key = folder_ + "/server.key";
    std::vector<std::string> arguments = {"openssl", "s_server", "-quiet", "-rev", "-accept",
                                          accept,    "-cert",    cert,     "-key", private_key};
    std::vector<char *> argv;
    for (std::string &argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        failure_ = "openssl s_server did not start";
        return;
    }
    pid_ = pid;
    for (int i = 0; i < 100 && !accepts(port_); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!accepts(port_)) {
        failure_ = "openssl s_server does not listen";
    }
}

tls_server::~tls_server() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

} // namespace quarto_test
