// TestCertificates - a throwaway CA and certificates it signs, made with the openssl command for the TLS tests.
//
// Everything lives in a private temporary folder that goes away with the object: ca.pem and ca.key, and for each
// issued name <name>.pem (certificate) and <name>.key (private key, unencrypted). failure() names the first step
// that did not work; every later step then does nothing. A folder that cannot be made throws (ScratchFolder).
#pragma once

#include <string>
#include <vector>

#include "tests/support/ScratchFolder.h"

namespace quarto_test {

class test_certificates {
public:
    test_certificates();

    // A certificate with the subject ("/CN=Mail Gateway") and subjectAltName entries ("DNS:localhost,IP:127.0.0.1"),
    // signed by the CA.
    void issue(const std::string &name, const std::string &subject, const std::string &alt_names);

    std::string folder() const { return folder_.Path(); }
    std::string ca_file() const { return folder_.File("ca.pem"); }
    std::string certificate_file(const std::string &name) const { return folder_.File(name + ".pem"); }
    std::string key_file(const std::string &name) const { return folder_.File(name + ".key"); }
    const std::string &failure() const { return failure_; }

private:
    void run(const std::vector<std::string> &command); // in the folder; the first word is the program

    test_support::ScratchFolder folder_;
    std::string failure_;
};

} // namespace quarto_test
