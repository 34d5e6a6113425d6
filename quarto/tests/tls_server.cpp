// tls_server.cpp - the test CA's "localhost" certificate and an s_server child process.
#include "quarto/tests/tls_server.h"

#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "tests/support/LoopbackHttpServer.h"

namespace quarto_test {

namespace {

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
    certificates_.issue("server", "/CN=localhost", "DNS:localhost,IP:127.0.0.1");
    if (!certificates_.failure().empty()) {
        failure_ = certificates_.failure();
        return;
    }
    port_ = test_support::UnusedLoopbackPort();
    server_ = std::make_unique<openssl_process>(
        std::vector<std::string>{"s_server", "-quiet", "-rev", "-accept", "127.0.0.1:" + std::to_string(port_), "-cert",
                                 certificates_.certificate_file("server"), "-key", certificates_.key_file("server")},
        false);
    if (!server_->started()) {
        failure_ = "openssl s_server did not start";
        return;
    }
    for (int i = 0; i < 100 && !accepts(port_); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!accepts(port_)) {
        failure_ = "openssl s_server does not listen";
    }
}

tls_server::~tls_server() = default;

} // namespace quarto_test
