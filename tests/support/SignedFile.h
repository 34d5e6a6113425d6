// SignedFile - files signed in the format the trust service checks, and certificate thumbprints, for tests and
// benchmarks. The certificates and keys are throw-away ones made at test time (quarto_test::test_certificates);
// signing runs the repository's signing script (RV_SIGN_SCRIPT, defined by the build for the targets that use this
// header). A failure throws std::runtime_error.
#pragma once

#include <cstdio>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdexcept>
#include <string>

#include "tests/support/Spawn.h"

namespace test_support {

// Writes the payload file, signed with the certificate and its key, to output.
inline void SignFile(const std::string &payload, const std::string &certificate, const std::string &key,
                     const std::string &output) {
    const tool_test::RunOutput run =
        tool_test::RunProgram(RV_SIGN_SCRIPT, {RV_SIGN_SCRIPT, payload, certificate, key, output});
    if (run.exitCode != 0)
        throw std::runtime_error("signing failed: " + payload + ": " + run.errorOutput);
}

// The SHA-1 thumbprint of a PEM certificate file as 40 upper-case hexadecimal digits.
inline std::string ThumbprintHex(const std::string &certificate) {
    std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(certificate.c_str(), "r"), std::fclose);
    X509 *parsed = file ? PEM_read_X509(file.get(), nullptr, nullptr, nullptr) : nullptr;
    if (parsed == nullptr)
        throw std::runtime_error("no certificate in " + certificate);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const int done = X509_digest(parsed, EVP_sha1(), digest, &length);
    X509_free(parsed);
    if (done != 1)
        throw std::runtime_error("no thumbprint of " + certificate);
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned int at = 0; at < length; ++at) {
        hex += digits[digest[at] >> 4];
        hex += digits[digest[at] & 15];
    }
    return hex;
}

} // namespace test_support
