/* Md5.cpp - MD5 through OpenSSL's digest interface over a byte string held in memory, for attachment fingerprints in
 * dumps. A library that cannot make its context throws std::bad_alloc, as any allocation does. */
#include "Md5.h"

#include <new>
#include <openssl/evp.h>

namespace nsfctl {

std::string Md5Hex(std::string_view bytes) {
    static const char kDigits[] = "0123456789abcdef";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1)
        throw std::bad_alloc();
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0x0F];
    }
    return hex;
}

} // namespace nsfctl
