// tls_server - a throwaway CA, a server certificate for "localhost" and 127.0.0.1, and a TLS server on loopback.
//
// Made at test time with the openssl command in a temporary folder; the server is "openssl s_server" in its line
// reversing mode, started as a child process and ended by its process id. Everything is removed afterwards.
#pragma once

#include <string>

namespace quarto_test {

class tls_server {
public:
    tls_server();
    tls_server(const tls_server &) = delete;
    tls_server &operator=(const tls_server &) = delete;
    ~tls_server();

    bool running() const { return pid_ > 0; }
    unsigned short port() const { return port_; }
    std::string ca_file() const { return folder_ + "/ca.pem"; }
    std::string failure() const { return failure_; }

private:
    std::string folder_;
    std::string failure_;
    int pid_ = -1;
    unsigned short port_ = 0;
};

} // namespace quarto_test
