// loopback_server.cpp - the scripted one-connection server of the network tests, on the host's sockets.
#include "quarto/tests/loopback_server.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace quarto_test {

namespace {

// The value of the head's Content-Length header, 0 when there is none.
std::size_t announced_length(std::string head) {
    // The head arrives by value, so lowering it leaves the recorded request in its original case.
    for (char &c : head) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The leading line break ties the match to the start of a header line. The number is read past
    // blanks up to the first non-digit, so "Content-Length: 5" gives 5.
    const std::string header = "\r\ncontent-length:";
    std::size_t at = head.find(header);
    return at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + header.size(), nullptr, 10);
}

} // namespace

loopback_server::loopback_server(std::vector<step> steps, bool read_request) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(listener_, 4);
    // The port was left 0 for bind, so the host chose a free one; getsockname reads it back for
    // port() and url().
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, once the socket listens and port_ is set, so a client can connect as soon as
    // the constructor returns.
    request_ = std::async(std::launch::async,
                          [this, steps = std::move(steps), read_request] { return serve(steps, read_request); });
}

loopback_server::~loopback_server() {
    ::shutdown(listener_, SHUT_RDWR);
    // The shutdown before this wakes an accept still waiting when no client came. After request()
    // has taken the result the future is no longer valid and must not be waited on.
    if (request_.valid()) {
        request_.wait();
    }
    ::close(listener_);
}

std::string loopback_server::serve(const std::vector<step> &steps, bool read_request) {
    int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) {
        return {};
    }
    std::string received;
    char buffer[4096];
    // The head up to its empty line, then as many body bytes as a Content-Length header (any case) announces.
    std::size_t wanted = std::string::npos;
    // Until the head is complete wanted is the largest size, so only the head's end, a close or an
    // error stops the loop. A head of 40 bytes announcing 5 sets wanted to 40 + 4 + 5 = 49.
    while (read_request && received.size() < wanted) {
        ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        received.append(buffer, static_cast<std::size_t>(n));
        std::size_t head_end = received.find("\r\n\r\n");
        if (wanted == std::string::npos && head_end != std::string::npos) {
            wanted = head_end + 4 + announced_length(received.substr(0, head_end));
        }
    }
    bool open = true;
    for (const step &s : steps) {
        switch (s.what) {
        case step::send:
            ::send(client, s.bytes.data(), s.bytes.size(), MSG_NOSIGNAL);
            break;
        case step::pause:
            std::this_thread::sleep_for(std::chrono::milliseconds(s.milliseconds));
            break;
        case step::close:
            ::close(client);
            open = false;
            break;
        // Linger on with a zero timeout makes close send a reset, so the client sees an error and
        // not an orderly end.
        case step::reset: {
            linger hard{1, 0};
            ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            ::close(client);
            open = false;
            break;
        }
        }
    }
    // A script without close or reset ends in an orderly close here.
    if (open) {
        ::close(client);
    }
    return received;
}

unanswering_listener::unanswering_listener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener_, 0) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        std::abort();
    }
    port_ = ntohs(address.sin_port);
    // The sockets are non-blocking, so connect returns at once even when the full queue leaves it
    // unanswered.
    for (int &queued : queued_) {
        queued = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(queued, reinterpret_cast<sockaddr *>(&address), sizeof address);
    }
}

unanswering_listener::~unanswering_listener() {
    for (int queued : queued_) {
        ::close(queued);
    }
    ::close(listener_);
}

} // namespace quarto_test
