// scripted_tls_client - a TLS 1.2 client whose every byte on the wire the test places itself.
//
// The TLS engine (OpenSSL between two memory buffers) makes the records; the test decides how they reach the server
// over a plain loopback socket: cut into pieces, or several flights in one send. It stands apart from the code under
// test: host sockets and OpenSSL directly. The server's certificate is checked against the test CA and "localhost".
// A session of an earlier connection can be resumed, which makes the client speak last in the handshake.
#pragma once

#include <openssl/ssl.h>
#include <string>

namespace quarto_test {

class scripted_tls_client {
public:
    explicit scripted_tls_client(const std::string &ca_file, SSL_SESSION *resume = nullptr);
    scripted_tls_client(const scripted_tls_client &) = delete;
    scripted_tls_client &operator=(const scripted_tls_client &) = delete;
    ~scripted_tls_client();

    // Connects the plain socket to 127.0.0.1:port.
    bool connect(unsigned short port);
    int socket() const { return socket_; }

    // Advances the handshake with the server's bytes so far; true once it is complete.
    bool step(const std::string &from_server);
    // The records the engine wants sent now (handshake flights, encrypted data).
    std::string pending();
    // Encrypts the text into pending records.
    void encrypt(const std::string &text);
    // Decrypts the records received; the text of every whole record.
    std::string decrypt(const std::string &records);

    // Sends bytes as they are, in one send call.
    void send_raw(const std::string &bytes);
    // Shuts the sending direction of the socket: the server sees the end of the stream.
    void end_sending();
    // One receive from the socket; empty when the server closed it or nothing came within the deadline.
    std::string receive_raw();
    // Sends each flight whole and receives until the handshake completes; false when the server stops first.
    bool finish_handshake();

    bool resumed() const;
    // The session, to resume in a later connection; the caller frees it.
    SSL_SESSION *session() const;

private:
    SSL_CTX *ctx_ = nullptr;
    SSL *ssl_ = nullptr;
    BIO *in_ = nullptr;
    BIO *out_ = nullptr;
    int socket_ = -1;
};

// Waits, up to a generous deadline, until the peer socket of this process has read every byte sent to it.
bool wait_until_read(int socket);

} // namespace quarto_test
