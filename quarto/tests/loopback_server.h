// loopback_server - a one-connection TCP server on 127.0.0.1 that plays a script, for the network tests; and a
// listener on 127.0.0.1 that never answers a connection.
//
// It listens on a free port, accepts one connection in its own thread, reads the request head (up to the empty
// line) and the body its Content-Length announces, then runs its steps: send bytes, pause, close in order, or reset (a
// close with linger 0). It stands apart from the code under test: it uses the host's sockets directly.
#pragma once

#include <future>
#include <string>
#include <vector>

namespace quarto_test {

struct step {
    enum kind { send, pause, close, reset } what;
    std::string bytes;
    int milliseconds = 0;
};

inline step send_bytes(std::string bytes) {
    return {step::send, std::move(bytes), 0};
}
inline step pause_for(int milliseconds) {
    return {step::pause, {}, milliseconds};
}
inline step close_orderly() {
    return {step::close, {}, 0};
}
inline step reset_connection() {
    return {step::reset, {}, 0};
}

class loopback_server {
public:
    explicit loopback_server(std::vector<step> steps, bool read_request = true);

    loopback_server(const loopback_server &) = delete;
    loopback_server &operator=(const loopback_server &) = delete;

    ~loopback_server();

    unsigned short port() const { return port_; }
    std::string url(const std::string &path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    // The bytes of the request as the server read them (the head with its empty line, then the body).
    std::string request() { return request_.get(); }

private:
    std::string serve(const std::vector<step> &steps, bool read_request);

    int listener_ = -1;
    unsigned short port_ = 0;
    std::future<std::string> request_;
};

// A listener whose queue of connections waiting to be accepted is full: the host drops every further attempt to
// connect without an answer, as a host that is gone from the network does.
class unanswering_listener {
public:
    unanswering_listener();
    unanswering_listener(const unanswering_listener &) = delete;
    unanswering_listener &operator=(const unanswering_listener &) = delete;
    ~unanswering_listener();

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    int listener_ = -1;
    int queued_[3] = {-1, -1, -1}; // more than the queue takes
    unsigned short port_ = 0;
};

} // namespace quarto_test
