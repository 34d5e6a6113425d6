// LoopbackHttpServer - an HTTP/1.1 server on 127.0.0.1 for tests and benchmarks that need a peer on the network.
//
// It listens on a free port and serves connections one after another on its own thread: it reads the request head,
// looks the request's path (without its query) up in a table of replies and sends the reply's status and body,
// with a Content-Length, in chunks, or cut short (a Content-Length larger than what is sent, then a close). An
// unknown path gets 404. It keeps the targets it was asked for, so a test can see what a client sent. It uses the
// host's sockets directly and stands apart from the code under test.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/UnusedLoopbackPort.h"

namespace test_support {

class LoopbackHttpServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
        bool chunked = false;
        bool keepOpen = false; // wait for the client to close, as a keep-alive server would
        std::size_t cutAt = 0; // when not 0: announce the whole body, send this many bytes, close
    };

    explicit LoopbackHttpServer(std::map<std::string, Reply> replies = {}) : replies_(std::move(replies)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            throw std::runtime_error("loopback server: cannot listen");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~LoopbackHttpServer() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    LoopbackHttpServer(const LoopbackHttpServer &) = delete;
    LoopbackHttpServer &operator=(const LoopbackHttpServer &) = delete;

    std::uint16_t Port() const { return port_; }
    // "127.0.0.1:<port>", as a host setting names it.
    std::string HostAndPort() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string Url(const std::string &path) const { return "http://" + HostAndPort() + path; }

    // Replaces or adds the reply of a path.
    void SetReply(const std::string &path, Reply reply) {
        std::lock_guard<std::mutex> lock(mutex_);
        replies_[path] = std::move(reply);
    }
    // The request targets (path and query) received so far, in order.
    std::vector<std::string> Targets() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return targets_;
    }

private:
    static bool SendAll(int socket, const std::string &bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    void Serve() {
        while (!stop_) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            const std::size_t start = request.find(' ') + 1;
            const std::string target = request.substr(start, request.find(' ', start) - start);
            const std::string path = target.substr(0, target.find('?'));
            Reply reply{404, "not here"};
            {
                std::lock_guard<std::mutex> lock(mutex_);
                targets_.push_back(target);
                const auto found = replies_.find(path);
                if (found != replies_.end())
                    reply = found->second;
            }
            Answer(client, reply);
            if (reply.keepOpen)
                while (::recv(client, buffer, sizeof buffer, 0) > 0) {
                }
            ::close(client);
        }
    }

    static void Answer(int client, const Reply &reply) {
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\n";
        if (reply.chunked) {
            std::string response = head + "Transfer-Encoding: chunked\r\n\r\n";
            for (std::size_t at = 0; at < reply.body.size(); at += 40) {
                const std::string piece = reply.body.substr(at, 40);
                char size[16];
                std::snprintf(size, sizeof size, "%zx", piece.size());
                response += std::string(size) + "\r\n" + piece + "\r\n";
            }
            SendAll(client, response + "0\r\n\r\n");
            return;
        }
        head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
        if (!SendAll(client, head))
            return;
        SendAll(client, reply.cutAt != 0 ? reply.body.substr(0, reply.cutAt) : reply.body);
    }

    std::map<std::string, Reply> replies_;
    std::vector<std::string> targets_;
    mutable std::mutex mutex_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace test_support
