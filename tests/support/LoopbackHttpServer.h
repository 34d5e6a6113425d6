// LoopbackHttpServer - an HTTP/1.1 server on 127.0.0.1 for tests and benchmarks that need a peer on the network.
//
// It listens on a free port and serves connections one after another on its own thread: it reads the request head,
// looks the request's path (without its query) up in a table of replies and sends the reply's status and body,
// with a Content-Length, in chunks, cut short (a Content-Length larger than what is sent, then a close) or trickled
// (a byte at a time, with a pause before each), or runs a reply's script for a peer that misbehaves on purpose. An
// unknown path gets 404. It keeps the targets it was asked for, so a test can see what a client sent. It uses the
// host's sockets directly and stands apart from the code under test; this header includes none of the host's socket
// headers, so it sits beside the system's own socket layer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class LoopbackHttpServer {
public:
    struct Reply {
        int status = 200;
        std::string body = {};
        bool chunked = false;
        bool keepOpen = false; // wait for the client to close, as a keep-alive server would
        std::size_t cutAt = 0; // when not 0: announce the whole body, send this many bytes, close
        // When set, the whole answer is what the script sends, status line included: send answers false once the
        // client is gone or the server stops, so a script may send (or trickle) until then.
        std::function<void(const std::function<bool(const std::string &)> &send)> script = {};
        // When not 0: after the head, one byte of the body after each such pause, until the body is sent, the client
        // closes or the server stops; a client's close is seen at once, so the next connection need not wait.
        std::chrono::milliseconds trickle{0};
    };

    // Throws std::runtime_error when it cannot listen.
    explicit LoopbackHttpServer(std::map<std::string, Reply> replies = {});
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer &) = delete;
    LoopbackHttpServer &operator=(const LoopbackHttpServer &) = delete;

    std::uint16_t Port() const { return port_; }
    // "127.0.0.1:<port>", as a host setting names it.
    std::string HostAndPort() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string Url(const std::string &path) const { return "http://" + HostAndPort() + path; }

    // Replaces or adds the reply of a path.
    void SetReply(const std::string &path, Reply reply);
    // The request targets (path and query) received so far, in order.
    std::vector<std::string> Targets() const;

private:
    void Serve();

    std::map<std::string, Reply> replies_;
    std::vector<std::string> targets_;
    mutable std::mutex mutex_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A TCP port of 127.0.0.1 on which nothing listens: bound once, then closed again. For a peer that refuses
// connections, or for a server a test starts itself.
std::uint16_t UnusedLoopbackPort();

// Sends a GET for the path to the port of 127.0.0.1 over a plain socket and reads until the server closes; the
// number of bytes received (head and body), or 0 when the server cannot be reached. A baseline for benchmarks.
std::size_t ReadResponseOverPlainSocket(std::uint16_t port, const std::string &path);

} // namespace test_support
