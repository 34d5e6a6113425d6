// tcp_raw.cpp - the plain send and receive of a stream transport.
#include "quarto/tcp_raw.h"

#include <string>
#include <vector>

namespace quarto::internet::transport::tcp {

raw::~raw() = default;

void raw::send() {
    if (output_.empty()) {
        return;
    }
    std::vector<char> buffer(output_.begin(), output_.end());
    output_.clear();
    send_all(buffer.data(), buffer.size());
}

void raw::receive() {
    char buffer[8192];
    std::int32_t n = receive_some(buffer, sizeof buffer);
    input_.insert(input_.end(), buffer, buffer + n);
}

} // namespace quarto::internet::transport::tcp
