// scripted_tls_client.cpp - an OpenSSL client over memory buffers and a plain loopback socket.
#include "quarto/tests/scripted_tls_client.h"

#include <algorithm>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace quarto_test {

namespace {
constexpr int generous_milliseconds = 30000;
}

scripted_tls_client::scripted_tls_client(const std::string &ca_file, SSL_SESSION *resume) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    // In TLS 1.2 the session is complete when the handshake is. In TLS 1.3 the tickets come after
    // it, and a session taken straight from a finished handshake could not be resumed.
    SSL_CTX_set_max_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_load_verify_locations(ctx_, ca_file.c_str(), nullptr);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    ssl_ = SSL_new(ctx_);
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    // The connection reads server bytes from in_ and writes its own to out_. It also takes
    // ownership of both buffers, so the destructor frees ssl_ and not the BIOs.
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_connect_state(ssl_);
    SSL_set_tlsext_host_name(ssl_, "localhost");
    // The call before this one just sends the name to the server; this one makes the certificate
    // check compare it, and SSL_VERIFY_PEER turns a mismatch into a failed handshake.
    SSL_set1_host(ssl_, "localhost");
    if (resume != nullptr) {
        // Must come before the first handshake step. The connection takes its own reference, so
        // the caller still has to free resume.
        SSL_set_session(ssl_, resume);
    }
}

scripted_tls_client::~scripted_tls_client() {
    if (socket_ >= 0) {
        ::close(socket_);
    }
    // Marked as shut down, so that freeing the connection leaves its session resumable.
    SSL_set_shutdown(ssl_, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
}

bool scripted_tls_client::connect(unsigned short port) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return ::connect(socket_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
}

// An empty string adds nothing and just runs the engine, which is how the first call produces the
// opening flight. False means either that more bytes are needed or that the handshake failed.
bool scripted_tls_client::step(const std::string &from_server) {
    BIO_write(in_, from_server.data(), static_cast<int>(from_server.size()));
    return SSL_do_handshake(ssl_) == 1;
}

std::string scripted_tls_client::pending() {
    // Reading drains out_, so a second call gives nothing until the engine writes again.
    std::string bytes(static_cast<std::size_t>(BIO_ctrl_pending(out_)), '\0');
    if (!bytes.empty()) {
        bytes.resize(
            static_cast<std::size_t>(std::max(0, BIO_read(out_, bytes.data(), static_cast<int>(bytes.size())))));
    }
    return bytes;
}

void scripted_tls_client::encrypt(const std::string &text) {
    SSL_write(ssl_, text.data(), static_cast<int>(text.size()));
}

std::string scripted_tls_client::decrypt(const std::string &records) {
    BIO_write(in_, records.data(), static_cast<int>(records.size()));
    std::string text;
    char buffer[16384];
    int n = 0;
    // The loop ends when no whole record is left. The bytes of a partial record stay with the
    // engine and are completed by the next call.
    while ((n = SSL_read(ssl_, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

void scripted_tls_client::send_raw(const std::string &bytes) {
    ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void scripted_tls_client::end_sending() {
    ::shutdown(socket_, SHUT_WR);
}

std::string scripted_tls_client::receive_raw() {
    pollfd ready{socket_, POLLIN, 0};
    if (::poll(&ready, 1, generous_milliseconds) <= 0) {
        return {};
    }
    char buffer[16384];
    ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

bool scripted_tls_client::finish_handshake() {
    for (;;) {
        bool done = step("");
        // The flight goes out before done is looked at: in a resumed handshake the step that
        // completes it also produces the client's last flight, which the server still waits for.
        if (std::string flight = pending(); !flight.empty()) {
            send_raw(flight);
        }
        if (done) {
            return true;
        }
        std::string bytes = receive_raw();
        if (bytes.empty()) {
            return false;
        }
        // The bytes are just stored here; the step at the top of the loop processes them.
        BIO_write(in_, bytes.data(), static_cast<int>(bytes.size()));
    }
}

bool scripted_tls_client::resumed() const {
    return SSL_session_reused(ssl_) == 1;
}

SSL_SESSION *scripted_tls_client::session() const {
    // The get1 form adds a reference, so the session outlives this client.
    return SSL_get1_session(ssl_);
}

bool wait_until_read(int socket) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(generous_milliseconds);
    int unread = 0;
    // The socket is the reading end, held by this process. FIONREAD counts the bytes still in its
    // receive queue, so zero means that the reader has taken them.
    while (::ioctl(socket, FIONREAD, &unread) == 0 && unread > 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return unread == 0;
}

} // namespace quarto_test
