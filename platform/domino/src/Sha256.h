/* Sha256.h - SHA-256 of a byte string, for the stand-in's note signatures. Cannot fail. */
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace standin {

class Sha256 {
public:
    Sha256();
    void Update(std::string_view bytes);
    std::array<uint8_t, 32> Finish();

private:
    void Block(const uint8_t *block);
    uint32_t state_[8];
    uint8_t buffer_[64];
    size_t buffered_ = 0;
    uint64_t length_ = 0;
};

} // namespace standin
