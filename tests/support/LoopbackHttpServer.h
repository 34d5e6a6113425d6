// LoopbackHttpServer - the one peer on 127.0.0.1 of the tests and benchmarks that need a server on the network, and
// two peers that never serve: a port nothing listens on, and a listener that never answers a connection.
//
// The server listens on a free port and serves connections one after another on its own thread: it reads the request
// (the head through its empty line, then the body its Content-Length announces), looks the request's path (without
// its query) up in a table of replies, the path kAnyPath standing for every path without a reply of its own, and sends
// the reply's status and body, with a Content-Length, in chunks, cut short (a Content-Length larger than what is sent,
// then a close) or trickled (a byte at a time, with a pause before each), or runs a reply's script for a peer that
// misbehaves on purpose; a reply may end the connection with a reset instead of an orderly close. An unknown path gets
// 404. Built from steps (send bytes, pause, close, reset), it answers every request with them. It keeps what it was
// asked, so a test can see what a client sent. It uses the host's sockets directly and stands apart from the code
// under test; this header includes none of the host's socket headers, so it sits beside the system's own socket
// layer. A server or listener that cannot listen throws std::runtime_error.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// The path of the reply for every path that has none of its own.
inline constexpr char kAnyPath[] = "*";

// One step of a scripted answer.
struct ScriptStep {
    enum Kind { kSend, kPause, kClose, kReset } kind;
    std::string bytes = {};
    std::chrono::milliseconds pause{0};
};

inline ScriptStep SendBytes(std::string bytes) {
    return {ScriptStep::kSend, std::move(bytes)};
}
inline ScriptStep PauseFor(int milliseconds) {
    return {ScriptStep::kPause, {}, std::chrono::milliseconds(milliseconds)};
}
// Ends the connection in order; no step after it runs.
inline ScriptStep CloseOrderly() {
    return {ScriptStep::kClose};
}
// Ends the connection with a reset (a close with linger 0); no step after it runs.
inline ScriptStep ResetConnection() {
    return {ScriptStep::kReset};
}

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
        bool reset = false; // end the connection with a reset instead of an orderly close
    };

    explicit LoopbackHttpServer(std::map<std::string, Reply> replies = {});
    // Answers every request with the steps, in order; after the last the connection closes in order, unless a step
    // ended it. (A list of steps written in place takes the second form, not the table's.)
    explicit LoopbackHttpServer(std::vector<ScriptStep> steps);
    explicit LoopbackHttpServer(std::initializer_list<ScriptStep> steps)
        : LoopbackHttpServer(std::vector<ScriptStep>(steps)) {}
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer &) = delete;
    LoopbackHttpServer &operator=(const LoopbackHttpServer &) = delete;

    std::uint16_t Port() const { return port_; }
    // "127.0.0.1:<port>", as a host setting names it.
    std::string HostAndPort() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string Url(const std::string &path = "/") const { return "http://" + HostAndPort() + path; }

    // Replaces or adds the reply of a path.
    void SetReply(const std::string &path, Reply reply);
    // The request targets (path and query) received so far, in order.
    std::vector<std::string> Targets() const;
    // The bytes of the index-th request (from 0) as the server read them; waits until it has been read. A client that
    // closed without asking anything gives "".
    std::string Request(std::size_t index = 0) const;

private:
    void Serve();

    std::map<std::string, Reply> replies_;
    std::vector<std::string> targets_;
    std::vector<std::string> requests_;
    mutable std::mutex mutex_;
    mutable std::condition_variable requestRead_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A TCP port of 127.0.0.1 on which nothing listens: bound once, then closed again. For a peer that refuses
// connections, or for a server a test starts itself.
std::uint16_t UnusedLoopbackPort();

// A listener on 127.0.0.1 whose queue of connections waiting to be accepted is full: the host drops every further
// attempt to connect without an answer, as a host that is gone from the network does.
class UnansweringListener {
public:
    UnansweringListener();
    ~UnansweringListener();
    UnansweringListener(const UnansweringListener &) = delete;
    UnansweringListener &operator=(const UnansweringListener &) = delete;

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    int listener_ = -1;
    int queued_[3] = {-1, -1, -1}; // more than the queue takes
    std::uint16_t port_ = 0;
};

// Sends a GET for the path to the port of 127.0.0.1 over a plain socket and reads until the server closes; the
// number of bytes received (head and body), or 0 when the server cannot be reached. A baseline for benchmarks.
std::size_t ReadResponseOverPlainSocket(std::uint16_t port, const std::string &path);

} // namespace test_support
