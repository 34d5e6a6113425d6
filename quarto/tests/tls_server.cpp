// tls_server.cpp - the test CA's "localhost" certificate and an s_server child process.
#include "quarto/tests/tls_server.h"

#include <chrono>
#include <string>
#include <vector>

namespace quarto_test {

namespace {

// How long s_server may take to make its keys and listen.
constexpr std::chrono::seconds kListenDeadline{20};
// What s_server prints once it listens: its address, with the port the system gave it.
constexpr char kAccept[] = "ACCEPT 127.0.0.1:";

} // namespace

// The server listens on a port the system picks and prints it: a port picked here and handed over could be taken by
// another test's server in between, and this test would then talk to that one, which holds another CA's certificate.
tls_server::tls_server() {
    certificates_.issue("server", "/CN=localhost", "DNS:localhost,IP:127.0.0.1");
    if (!certificates_.failure().empty()) {
        failure_ = certificates_.failure();
        return;
    }
    server_ = std::make_unique<openssl_process>(
        std::vector<std::string>{"s_server", "-rev", "-accept", "127.0.0.1:0", "-cert",
                                 certificates_.certificate_file("server"), "-key", certificates_.key_file("server")},
        true);
    if (!server_->started()) {
        failure_ = "openssl s_server did not start";
        return;
    }
    const std::string said = server_->read_line_from(kAccept, kListenDeadline);
    const std::size_t at = said.find(kAccept);
    const std::size_t lineEnd = said.find('\n', at);
    if (at == std::string::npos || lineEnd == std::string::npos) {
        failure_ = "openssl s_server does not listen: " + said;
        return;
    }
    const std::string port = said.substr(at + sizeof kAccept - 1, lineEnd - at - (sizeof kAccept - 1));
    port_ = static_cast<unsigned short>(std::stoul(port));
}

tls_server::~tls_server() = default;

} // namespace quarto_test
