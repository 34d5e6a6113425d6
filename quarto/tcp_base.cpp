// tcp_base.cpp - connection set-up, listening and accepting, shutdown, whole sends, single receives and the line
// and byte readers.
#include "quarto/tcp_base.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "win/winsock.h"

#include "quarto/address_base.h"
#include "quarto/socket_error.h"

namespace quarto::internet::transport::tcp {

base::~base() = default;

// The family is copied from the first two bytes of the peer's address, so the socket matches the
// kind of address it is for. A shorter address leaves family at 0. The socket is not connected
// yet.
void base::open(const address::base &peer) {
    std::uint16_t family = 0;
    if (peer.size() >= static_cast<std::int32_t>(sizeof family)) {
        std::memcpy(&family, peer.data(), sizeof family);
    }
    socket_ = win::socket(family, win::SOCK_STREAM, 0);
    if (socket_ == win::INVALID_SOCKET) {
        raise_socket_error(socket_call::socket, win::WSAGetLastError());
    }
}

void base::connect(const address::base &peer) {
    if (win::connect(socket_, static_cast<const win::sockaddr *>(peer.data()), peer.size()) != 0) {
        raise_socket_error(socket_call::connect, win::WSAGetLastError());
    }
}

void base::connect(const address::base &peer, std::chrono::milliseconds limit) {
    // Connecting without blocking, then waiting for the socket to become writable, bounds the wait for a peer whose
    // host never answers; a blocking connect would wait as long as the system retries.
    unsigned long nonBlocking = 1;
    if (win::ioctlsocket(socket_, win::FIONBIO, &nonBlocking) != 0) {
        raise_socket_error(socket_call::connect, win::WSAGetLastError());
    }
    // A result of 0 means the connection is already up, and the wait is skipped. WSAEWOULDBLOCK
    // means it is still under way; another code is a failure.
    if (win::connect(socket_, static_cast<const win::sockaddr *>(peer.data()), peer.size()) != 0) {
        const int code = win::WSAGetLastError();
        if (code != win::WSAEWOULDBLOCK) {
            raise_socket_error(socket_call::connect, code);
        }
        win::WSAPOLLFD waiting{socket_, win::POLLWRNORM, 0};
        // WSAPoll takes an int and waits without end on a negative one, so the limit is held
        // between 1 and INT_MAX: -5 or 0 becomes 1, 2500 stays 2500.
        const auto timeout = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(limit.count(), 1, INT_MAX));
        const int ready = win::WSAPoll(&waiting, 1, timeout);
        if (ready < 0) {
            raise_socket_error(socket_call::connect, win::WSAGetLastError());
        }
        if (ready == 0) {
            raise_socket_error(socket_call::connect, win::WSAETIMEDOUT);
        }
        // The poll can also return for an attempt that failed, so readiness alone proves nothing.
        // SO_ERROR holds the outcome: 0 for a connection, otherwise the code to raise.
        win::DWORD error = 0;
        int length = sizeof error;
        if (win::getsockopt(socket_, win::SOL_SOCKET, win::SO_ERROR, reinterpret_cast<char *>(&error), &length) != 0) {
            raise_socket_error(socket_call::getsockopt, win::WSAGetLastError());
        }
        if (error != 0) {
            raise_socket_error(socket_call::connect, static_cast<int>(error));
        }
    }
    // send_all and receive_some rely on blocking calls; on a non-blocking socket they would raise
    // WSAEWOULDBLOCK whenever they had to wait.
    unsigned long blocking = 0;
    if (win::ioctlsocket(socket_, win::FIONBIO, &blocking) != 0) {
        raise_socket_error(socket_call::connect, win::WSAGetLastError());
    }
}

void base::listen() {
    if (win::listen(socket_, win::SOMAXCONN) != 0) {
        raise_socket_error(socket_call::listen, win::WSAGetLastError());
    }
}

// The listener must be another transport: passing this one would close the listening socket before
// accept uses it. On failure socket_ is left as INVALID_SOCKET.
void base::accept(base &listener) {
    close(); // a transport that still held a connection would lose it unclosed
    socket_ = win::accept(listener.socket_, nullptr, nullptr);
    if (socket_ == win::INVALID_SOCKET) {
        raise_socket_error(socket_call::accept, win::WSAGetLastError());
    }
}

void base::shutdown(bool send, bool receive) {
    int direction = send && receive ? win::SD_BOTH : send ? win::SD_SEND : win::SD_RECEIVE;
    if (win::shutdown(socket_, direction) != 0) {
        int code = win::WSAGetLastError();
        // A socket that is gone or no longer connected is shut down already.
        if (code != win::WSAENOTSOCK && code != win::WSAENOTCONN) {
            raise_socket_error(socket_call::shutdown, code);
        }
    }
    if (send) {
        output_.clear();
    }
    if (receive) {
        input_.clear();
    }
    if (send && receive) {
        close();
    }
}

std::uint64_t base::take_bytes(std::deque<char> &queue, char *buffer, std::uint64_t count) {
    // The minimum is taken in 64 bits, before narrowing, so a huge count cannot be cut to a wrong
    // size. A count of 10 with 3 bytes queued copies 3.
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, queue.size()));
    std::copy_n(queue.begin(), n, buffer);
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

std::uint64_t base::take_all(std::deque<char> &queue, std::string &text) {
    text.reserve(queue.size());
    text.assign(queue.begin(), queue.end());
    queue.clear();
    return text.size();
}

// send may accept fewer bytes than offered, so the loop resumes at bytes + done: if 600 of 1000
// are taken, a second call offers 400. A count of 0 sends nothing. A zero result from send would
// bring no progress, so it is raised as a closed connection.
void base::send_all(const char *bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        int length = static_cast<int>(std::min<std::size_t>(count - done, INT_MAX));
        int n = win::send(socket_, bytes + done, length, 0);
        if (n == win::SOCKET_ERROR) {
            raise_socket_error(socket_call::send, win::WSAGetLastError());
        }
        if (n == 0) {
            throw connection_closed("send() failed");
        }
        sent_ += static_cast<std::uint32_t>(n);
        done += static_cast<std::size_t>(n);
    }
}

// capacity must be above 0: recv answers 0 for an empty buffer as well as for a peer that has
// closed, and 0 is raised as connection_closed.
std::int32_t base::receive_some(char *buffer, std::int32_t capacity) {
    int n = win::recv(socket_, buffer, capacity, 0);
    if (n == win::SOCKET_ERROR) {
        raise_socket_error(socket_call::recv, win::WSAGetLastError());
    }
    if (n == 0) {
        throw connection_closed("recv() failed");
    }
    received_ += static_cast<std::uint32_t>(n);
    return n;
}

// Without flush the line stays in output_, so several lines can be gathered and leave in order
// with the next send.
void base::write_line(const std::string &text, bool flush) {
    output_.insert(output_.end(), text.begin(), text.end());
    output_.push_back('\r');
    output_.push_back('\n');
    if (flush) {
        send();
    }
}

void base::write(const std::string &text) {
    output_.insert(output_.end(), text.begin(), text.end());
    send();
}

// The queue cannot grow to SIZE_MAX bytes, so the bounded form does not answer false and its
// result can be dropped.
void base::read_line(std::string &line) {
    read_line(line, SIZE_MAX);
}

bool base::read_line(std::string &line, std::size_t maximum) {
    // i survives a receive: new bytes are appended behind those already scanned, so the search
    // goes on without starting again.
    std::size_t i = 0;
    for (;;) {
        if (i == input_.size()) {
            if (i >= maximum) {
                return false;
            }
            receive();
        }
        char c = input_[i];
        if (c == '\r' || c == '\n') {
            break;
        }
        ++i;
    }
    // One receive can bring more than the limit, with the terminator beyond it. With maximum 4, a
    // queued "abcdef\r" stops at i = 6 and is refused before anything is erased.
    if (i > maximum) {
        return false;
    }
    line.assign(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(i));
    char terminator = input_[i];
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    if (input_.empty()) {
        receive(); // the other half of a CR LF pair may come in the next receive
    }
    char next = input_.front();
    // Only the other terminator character completes a pair. From "a\r\n\r\n" the first call takes
    // "a" and two characters, the second an empty line; "\n\n" is two line ends.
    if ((next == '\r' || next == '\n') && next != terminator) {
        input_.pop_front();
    }
    return true;
}

void base::read_up_to(std::string &bytes, std::size_t maximum) {
    if (input_.empty()) {
        receive();
    }
    std::size_t n = std::min(input_.size(), maximum);
    bytes.assign(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
}

void base::read_available(std::string &bytes) {
    if (input_.empty()) {
        receive();
    }
    bytes.assign(input_.begin(), input_.end());
    input_.clear();
}

} // namespace quarto::internet::transport::tcp
