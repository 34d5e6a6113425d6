// LoopbackHttpServer - the server's thread over the host's sockets, its scripted answers, the unused port and the
// listener that never answers.
#include "tests/support/LoopbackHttpServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace test_support {

namespace {

// Takes the port in host order. Port 0 leaves the choice to the host when the address is bound,
// and BoundPort then tells which one it took.
sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Asks the host which port a bind to port 0 was given, in host order. The socket must be bound
// already.
std::uint16_t BoundPort(int socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length);
    return ntohs(address.sin_port);
}

// Binds a TCP socket to 127.0.0.1 on a free port and listens with the given queue; -1 when it cannot.
int Listener(int queue) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(0);
    // When no socket could be made, neither bind nor listen is tried and the -1 in listener is
    // itself the answer.
    if (listener >= 0 && (::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
                          ::listen(listener, queue) != 0)) {
        ::close(listener);
        return -1;
    }
    return listener;
}

// The value of the head's Content-Length header (the name in any case), 0 when there is none.
std::size_t AnnouncedLength(std::string head) {
    // Works on its own copy of the head, so the request kept for the test stays as sent. The cast
    // to unsigned char is needed because tolower is undefined for negative values.
    for (char &c : head)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The line break in front ties the match to the start of a header line, so a name such as
    // X-Content-Length does not match.
    const std::string header = "\r\ncontent-length:";
    const std::size_t at = head.find(header);
    // strtoul skips the blank after the colon and stops at the first character that is no digit.
    return at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + header.size(), nullptr, 10);
}

// The request as the client sent it: the head through its empty line, then as many body bytes as the head announces;
// less when the client closes first.
std::string ReadRequest(int client) {
    std::string request;
    char buffer[4096];
    // npos is the largest size, so the loop goes on reading until the head is complete and the
    // real total is known.
    std::size_t wanted = std::string::npos;
    while (request.size() < wanted) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        request.append(buffer, static_cast<std::size_t>(n));
        // Searches everything read so far, since the empty line may be split between two reads.
        const std::size_t headEnd = request.find("\r\n\r\n");
        // Set once. For "GET / HTTP/1.1" with the single header "Content-Length: 5", headEnd is 33
        // and wanted is 33 + 4 + 5 = 42.
        if (wanted == std::string::npos && headEnd != std::string::npos)
            wanted = headEnd + 4 + AnnouncedLength(request.substr(0, headEnd));
    }
    return request;
}

// One send may take only part of the bytes, so it repeats from where the last one ended.
// MSG_NOSIGNAL turns a write to a closed connection into the answer false; without it SIGPIPE
// could end the whole test process.
bool SendAll(int socket, const std::string &bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// A chunked reply goes out whole, and cutAt has no effect on it.
void Answer(int client, const LoopbackHttpServer::Reply &reply) {
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\n";
    if (reply.chunked) {
        std::string response = head + "Transfer-Encoding: chunked\r\n\r\n";
        // A body of 100 bytes becomes pieces of 40, 40 and 20 with the hexadecimal sizes 28, 28
        // and 14. An empty body leaves only the closing chunk of size 0.
        for (std::size_t at = 0; at < reply.body.size(); at += 40) {
            const std::string piece = reply.body.substr(at, 40);
            char size[16];
            std::snprintf(size, sizeof size, "%zx", piece.size());
            response += std::string(size) + "\r\n" + piece + "\r\n";
        }
        SendAll(client, response + "0\r\n\r\n");
        return;
    }
    // The length is that of the whole body even when cutAt shortens what follows: 100 bytes with
    // cutAt 10 announce 100 and send 10.
    head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
    if (SendAll(client, head))
        SendAll(client, reply.cutAt != 0 ? reply.body.substr(0, reply.cutAt) : reply.body);
}

// Waits the pause out in short steps: false as soon as the client has closed (or reset) its side or the server stops.
bool ClientStays(int client, std::chrono::milliseconds pause, const std::atomic<bool> &stop) {
    // The stop flag is looked at between two polls, so this is about the longest a stop waits
    // here.
    constexpr std::chrono::milliseconds kStep{100};
    const auto until = std::chrono::steady_clock::now() + pause;
    char buffer[4096];
    while (!stop) {
        // Rounded up, so a last fraction of a millisecond still counts as 1 and the pause does not
        // end early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        pollfd wait{client, POLLIN, 0};
        // A timeout and a failed poll both lead back to the checks of the stop flag and the time
        // left.
        if (::poll(&wait, 1, static_cast<int>(std::min(left, kStep).count())) <= 0)
            continue;
        // What a client sends after its request is read and dropped.
        const ssize_t n = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
        // 0 is an orderly close. EAGAIN and EINTR only mean that nothing was read this time, so
        // the client still counts as present.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return false;
    }
    return false;
}

// The pause comes before each byte, the first included, and an empty body sends the head alone.
void Trickle(int client, const LoopbackHttpServer::Reply &reply, const std::atomic<bool> &stop) {
    const std::string head = "HTTP/1.1 " + std::to_string(reply.status) +
                             " X\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
    if (!SendAll(client, head))
        return;
    for (char byte : reply.body)
        if (!ClientStays(client, reply.trickle, stop) || !SendAll(client, std::string(1, byte)))
            return;
}

// The steps as a reply for every request: sends and pauses as its script, a final close or reset as its end.
LoopbackHttpServer::Reply Scripted(std::vector<ScriptStep> steps) {
    LoopbackHttpServer::Reply reply;
    const auto end = std::find_if(steps.begin(), steps.end(), [](const ScriptStep &step) {
        return step.kind == ScriptStep::kClose || step.kind == ScriptStep::kReset;
    });
    // Read before the erase below, which invalidates end. Without a closing step end is
    // steps.end(), nothing is erased and the connection closes in order.
    reply.reset = end != steps.end() && end->kind == ScriptStep::kReset;
    steps.erase(end, steps.end());
    // The script owns its steps and does not change them, so each request replays them from the
    // first.
    reply.script = [steps = std::move(steps)](const std::function<bool(const std::string &)> &send) {
        for (const ScriptStep &step : steps) {
            if (step.kind == ScriptStep::kPause)
                std::this_thread::sleep_for(step.pause);
            else if (!send(step.bytes))
                return;
        }
    };
    return reply;
}

} // namespace

// The socket listens and the port is known before the thread starts, so a client may connect as
// soon as the constructor returns; the host queues it until Serve accepts.
LoopbackHttpServer::LoopbackHttpServer(std::map<std::string, Reply> replies) : replies_(std::move(replies)) {
    listener_ = Listener(16);
    if (listener_ < 0)
        throw std::runtime_error("loopback server: cannot listen");
    port_ = BoundPort(listener_);
    thread_ = std::thread([this] { Serve(); });
}

LoopbackHttpServer::LoopbackHttpServer(std::vector<ScriptStep> steps)
    : LoopbackHttpServer({{kAnyPath, Scripted(std::move(steps))}}) {}

LoopbackHttpServer::~LoopbackHttpServer() {
    // Set before the shutdown, which wakes a thread blocked in accept4. The join then waits for a
    // connection still being served, and the members Serve uses outlive it.
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
}

// Works while the server runs. A request already looked up keeps the reply it was given, as Serve
// holds a copy.
void LoopbackHttpServer::SetReply(const std::string &path, Reply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[path] = std::move(reply);
}

std::vector<std::string> LoopbackHttpServer::Targets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return targets_;
}

std::string LoopbackHttpServer::Request(std::size_t index) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition covers a request read before this call as well as wake-ups for an earlier one.
    // There is no time limit.
    requestRead_.wait(lock, [&] { return requests_.size() > index; });
    return requests_[index];
}

void LoopbackHttpServer::Serve() {
    while (!stop_) {
        // Fails once the destructor has shut the listener down, which ends the thread.
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        const std::string request = ReadRequest(client);
        // "GET /a?b=1 HTTP/1.1" gives start 4, the target "/a?b=1" and the path "/a". For an empty
        // request npos + 1 wraps to 0, so target and path are empty.
        const std::size_t start = request.find(' ') + 1;
        const std::string target = request.substr(start, request.find(' ', start) - start);
        const std::string path = target.substr(0, target.find('?'));
        Reply reply{404, "not here"};
        {
            // Held for the record and the lookup only. The reply is copied, so a slow answer does
            // not block SetReply, Targets or Request.
            std::lock_guard<std::mutex> lock(mutex_);
            targets_.push_back(target);
            requests_.push_back(request);
            auto found = replies_.find(path);
            if (found == replies_.end())
                found = replies_.find(kAnyPath);
            if (found != replies_.end())
                reply = found->second;
        }
        requestRead_.notify_all();
        // A script comes before trickle, and trickle before the plain answer; keepOpen and reset
        // apply after each of them.
        if (reply.script)
            reply.script([&](const std::string &bytes) { return !stop_ && SendAll(client, bytes); });
        else if (reply.trickle.count() > 0)
            Trickle(client, reply, stop_);
        else
            Answer(client, reply);
        char buffer[4096];
        if (reply.keepOpen)
            while (::recv(client, buffer, sizeof buffer, 0) > 0) {
            }
        if (reply.reset) {
            // Linger switched on with a time of 0 makes the close below drop the connection with a
            // reset.
            const linger hard{1, 0};
            ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        ::close(client);
    }
}

std::uint16_t UnusedLoopbackPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = Loopback(0);
    if (::bind(s, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(s);
        throw std::runtime_error("loopback server: cannot bind a free port");
    }
    // Must be read while the socket is open. Having never listened, the port refuses connections
    // once closed, until something else takes it.
    const std::uint16_t port = BoundPort(s);
    ::close(s);
    return port;
}

UnansweringListener::UnansweringListener() {
    // Nothing here ever accepts, so the connections started below keep their places in the
    // smallest queue that can be asked for.
    listener_ = Listener(0);
    if (listener_ < 0)
        throw std::runtime_error("unanswering listener: cannot listen");
    port_ = BoundPort(listener_);
    const sockaddr_in address = Loopback(port_);
    // A connect that does not block only starts: the first fill the queue, the host drops the last unanswered.
    for (int &queued : queued_) {
        queued = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        (void)::connect(queued, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    }
}

UnansweringListener::~UnansweringListener() {
    // These sockets hold the queue full, so they stay open for as long as the listener does.
    for (int queued : queued_)
        ::close(queued);
    ::close(listener_);
}

std::size_t ReadResponseOverPlainSocket(std::uint16_t port, const std::string &path) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = Loopback(port);
    // The read loop ends only when the server closes, hence "Connection: close". A reply with
    // keepOpen does not suit it: each side would wait for the other.
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::size_t received = 0;
    if (::connect(s, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 && SendAll(s, request)) {
        char buffer[1 << 16];
        ssize_t n = 0;
        while ((n = ::recv(s, buffer, sizeof buffer, 0)) > 0)
            received += static_cast<std::size_t>(n);
    }
    ::close(s);
    return received;
}

} // namespace test_support
