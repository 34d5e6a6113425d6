// memory_transport - a stream transport whose received bytes come from memory, piece by piece.
//
// Each receive delivers the next piece; after the last one the transport behaves as a peer that closed the
// connection (connection_closed "recv() failed"), or, when asked, as one that reset it. Sent bytes are collected.
// Used by the reader tests and the response fuzz target, so both run the client's own line and byte readers.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "quarto/tcp_base.h"

namespace quarto_test {

class memory_transport : public quarto::internet::transport::tcp::base {
public:
    explicit memory_transport(std::vector<std::string> pieces, bool reset_at_end = false)
        : pieces_(std::move(pieces)), reset_at_end_(reset_at_end) {}

    void send() override {
        sent_bytes.append(output_.begin(), output_.end());
        output_.clear();
    }

    void receive() override {
        while (next_ < pieces_.size() && pieces_[next_].empty()) {
            ++next_;
        }
        if (next_ == pieces_.size()) {
            if (reset_at_end_) {
                throw connection_reset("recv() failed");
            }
            throw connection_closed("recv() failed");
        }
        const std::string &piece = pieces_[next_++];
        input_.insert(input_.end(), piece.begin(), piece.end());
        ++receives;
    }

    std::size_t queued() const { return input_.size(); }

    std::string sent_bytes;
    int receives = 0;

private:
    std::vector<std::string> pieces_;
    std::size_t next_ = 0;
    bool reset_at_end_;
};

} // namespace quarto_test
