// TestCertificates - the openssl commands behind the test CA and its certificates.
#include "tests/support/TestCertificates.h"

#include <stdexcept>

#include "tests/support/Spawn.h"

namespace quarto_test {

namespace {
// -nodes leaves the key unencrypted, so openssl asks for no passphrase.
const std::vector<std::string> new_key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

// Puts the key options between head and tail, since the subcommand in head has to come before
// every option.
std::vector<std::string> with_new_key(std::vector<std::string> head, const std::vector<std::string> &tail) {
    head.insert(head.end(), new_key.begin(), new_key.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}
} // namespace

// Makes the self-signed CA that issue signs with. A failing command is kept in failure_ instead of
// thrown.
test_certificates::test_certificates() : folder_("rv-certificates-") {
    run(with_new_key({"openssl", "req", "-x509"},
                     {"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Throwaway-Test-CA", "-addext",
                      "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=keyCertSign,cRLSign"}));
}

void test_certificates::issue(const std::string &name, const std::string &subject, const std::string &alt_names) {
    // The names go into an extension file that the signing step reads through -extfile; the
    // request itself carries only the subject and the key.
    folder_.Write(name + ".ext", "subjectAltName=" + alt_names + "\n");
    run(with_new_key({"openssl", "req"}, {"-keyout", name + ".key", "-out", name + ".csr", "-subj", subject}));
    run({"openssl", "x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
         "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext"});
}

void test_certificates::run(const std::vector<std::string> &command) {
    // Keeps the first failure, as later steps build on the files of earlier ones.
    if (!failure_.empty()) {
        return;
    }
    // Joined only for the message; the program gets the words as separate arguments.
    std::string line;
    for (const std::string &word : command) {
        line += (line.empty() ? "" : " ") + word;
    }
    try {
        // Running in the folder lets the commands use bare file names such as ca.pem.
        if (tool_test::RunProgram(command.front(), command, {}, folder_.Path()).exitCode != 0) {
            failure_ = "failed: " + line;
        }
    } catch (const std::runtime_error &error) {
        failure_ = "failed: " + line + ": " + error.what();
    }
}

} // namespace quarto_test
