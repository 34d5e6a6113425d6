// tcp_ssl - a stream transport whose queues reach the wire as TLS records.
//
// send cuts the output queue into records of at most the context's maximum message and encrypts each in place;
// receive decrypts one record at a time from the bytes received so far, keeping a partial record or the start of
// the next one for later. client_handshake establishes the context over the connected socket and checks that the
// server's certificate carries the target name; server_handshake answers a client with the certificate of server
// credentials, taken from the local machine's personal store by subject text; take_over moves a plain connection
// in. Failures: tcp::ssl::security (credentials, EncryptMessage / DecryptMessage status), tcp::ssl::context
// (handshake, queries), tcp::ssl::wrong_principal, credentials::store_failed and credentials::certificate_not_found,
// and the socket classes of tcp::base.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "win/sspi.h"

#include "quarto/exception.h"
#include "quarto/tcp_base.h"

namespace quarto::internet::transport::tcp {

class ssl : public base, public ssl_exceptions {
public:
    // Credentials of the TLS package; the handshakes only read them.
    class credentials : public credentials_exceptions {
    public:
        // Client credentials: no certificate.
        credentials();
        // Server credentials: the first certificate of the store "MY" whose subject holds the text (ASCII case
        // ignored), with its private key.
        explicit credentials(const std::string &subject);
        credentials(const credentials &) = delete;
        credentials &operator=(const credentials &) = delete;
        ~credentials();

        const win::CredHandle &handle() const { return handle_; }

    private:
        win::CredHandle handle_{};
    };

    ssl();
    ~ssl() override;

    void send() override;
    void receive() override;
    // One recv of at most 4096 bytes, appended to the encrypted input.
    void receive_encrypted();

    // Runs the client side of the handshake; target is the name the server's certificate must carry. An empty
    // target is refused (wrong_principal) before anything is sent: a TLS peer is never accepted unchecked.
    void client_handshake(const credentials &credentials, const std::string &target);
    // Runs the server side of the handshake on the connected (accepted) socket.
    void server_handshake(const credentials &credentials);
    // Moves the plain transport's connection and its unread bytes into this transport; they are the first input of
    // the handshake that follows. The plain transport is left without a socket.
    void take_over(base &plain);

    const win::SecPkgContext_ConnectionInfo &connection_information() const { return connection_information_; }

private:
    // One handshake call: the received bytes as input, a token to send as output, first for the first call.
    using handshake_step =
        std::function<win::SECURITY_STATUS(win::SecBufferDesc &input, win::SecBufferDesc &output, bool first)>;

    // Receives, calls the step and sends its tokens until the step answers neither an incomplete message nor a
    // continuation; returns that answer.
    win::SECURITY_STATUS exchange_tokens(const handshake_step &step);
    void send_token(win::SecBuffer &token);
    void consume_input(const win::SecBuffer &extra);
    void query_attributes();

    win::SecPkgContext_ConnectionInfo connection_information_{};
    std::vector<char> encrypted_;
    win::CtxtHandle context_{~std::uintptr_t(0), ~std::uintptr_t(0)};
    win::SecPkgContext_StreamSizes sizes_{};
};

} // namespace quarto::internet::transport::tcp
