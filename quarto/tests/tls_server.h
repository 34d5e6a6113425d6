// tls_server - a throwaway CA, a server certificate for "localhost" and 127.0.0.1, and a TLS server on loopback.
//
// Made at test time with the openssl command in a temporary folder; the server is "openssl s_server" in its line
// reversing mode, started as a child process and ended by its process id. Everything is removed afterwards.
#pragma once

#include <memory>
#include <string>

#include "quarto/tests/openssl_process.h"

#include "tests/support/TestCertificates.h"

namespace quarto_test {

class tls_server {
public:
    tls_server();
    tls_server(const tls_server &) = delete;
    tls_server &operator=(const tls_server &) = delete;
    ~tls_server();

    unsigned short port() const { return port_; }
    std::string ca_file() const { return certificates_.ca_file(); }
    std::string failure() const { return failure_; }

private:
    test_certificates certificates_;
    std::unique_ptr<openssl_process> server_;
    std::string failure_;
    unsigned short port_ = 0;
};

} // namespace quarto_test
