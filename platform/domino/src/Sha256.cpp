/* Sha256.cpp - SHA-256 through OpenSSL's digest interface; see Sha256.h. */
#include "Sha256.h"

#include <new>
#include <openssl/evp.h>

namespace standin {

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
        // The destructor does not run when a constructor throws, so the context is freed here;
        // freeing null does nothing.
        EVP_MD_CTX_free(context_);
        throw std::bad_alloc();
    }
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(context_);
}

void Sha256::Update(std::string_view bytes) {
    EVP_DigestUpdate(context_, bytes.data(), bytes.size());
}

// Ends the digest: the context is not initialised again, so call it once, after the last Update.
std::array<uint8_t, 32> Sha256::Finish() {
    std::array<uint8_t, 32> digest{};
    unsigned int written = 0;
    EVP_DigestFinal_ex(context_, digest.data(), &written);
    return digest;
}

} // namespace standin
