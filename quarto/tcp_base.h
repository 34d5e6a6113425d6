// tcp_base - a stream socket with an output queue and an input queue, read by bytes and by lines.
//
// Offers the connection set-up and the reading and writing the HTTP client builds on; the derived transports decide
// how the queues reach the wire (send) and how received bytes enter the input queue (receive: at least one byte or
// an exception). Socket failures raise the classes of the connection family nested here (connection_closed,
// connection_reset, connection_timed_out, ...) or the transport and environment classes, each with its fixed
// message. All calls block on the calling thread. A server listens on a bound transport and accepts each
// connection into a fresh transport; shutdown closes one or both directions and drops what their queues hold.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "quarto/exception.h"
#include "quarto/transport_base.h"

namespace quarto::internet::transport::tcp {

class base : public ::quarto::internet::transport::base, public base_exceptions {
public:
    base() = default;
    ~base() override;

    // A stream socket of the peer's family; called on a closed transport.
    void open(const address::base &peer) override;
    // Connects without a time limit of its own.
    void connect(const address::base &peer);
    // Connects within limit (at least a millisecond): a peer that does not answer in time fails as a connect that
    // timed out.
    void connect(const address::base &peer, std::chrono::milliseconds limit);

    void listen();
    // The next connection of the listening transport becomes this transport's socket; counters and queues stay.
    void accept(base &listener);
    // Shuts the chosen directions (neither flag: receive) and empties their queues; both close the socket.
    void shutdown(bool send, bool receive);

    // Moves at most count bytes from the front of the queue into buffer; returns how many.
    static std::uint64_t take_bytes(std::deque<char> &queue, char *buffer, std::uint64_t count);
    // Replaces text by every byte of the queue and empties it; returns the new length.
    static std::uint64_t take_all(std::deque<char> &queue, std::string &text);

    // Hands the whole output queue to the wire.
    virtual void send() = 0;
    // Appends at least one byte to the input queue, or raises.
    virtual void receive() = 0;

    void send_all(const char *bytes, std::size_t count);
    // One recv into the buffer; at least one byte, else raises.
    std::int32_t receive_some(char *buffer, std::int32_t capacity);

    void write_line(const std::string &text, bool flush);
    void write(const std::string &text);
    // The next line without its terminator; a CR LF or LF CR pair ends one line.
    void read_line(std::string &line);
    // The same, but false when no terminator comes within the first maximum bytes; the queue then holds at most
    // maximum bytes and one receive more, and nothing has been taken from it.
    bool read_line(std::string &line, std::size_t maximum);
    // Receives once when nothing is queued; then takes up to maximum queued bytes.
    void read_up_to(std::string &bytes, std::size_t maximum);
    // Receives once when nothing is queued; then takes every queued byte.
    void read_available(std::string &bytes);

protected:
    friend class ssl; // takes over a plain connection's socket and unread bytes

    std::deque<char> output_;
    std::deque<char> input_;
};

} // namespace quarto::internet::transport::tcp
