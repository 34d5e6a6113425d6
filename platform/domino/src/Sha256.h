/* Sha256.h - SHA-256 of a byte string given in pieces, for the stand-in's note signatures.
 *
 * The digest is OpenSSL's. A library that cannot make its context throws std::bad_alloc, as any allocation does;
 * nothing else fails. */
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

struct evp_md_ctx_st;

namespace standin {

class Sha256 {
public:
    Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;
    ~Sha256();
    void Update(std::string_view bytes);
    std::array<uint8_t, 32> Finish();

private:
    evp_md_ctx_st *context_;
};

} // namespace standin
