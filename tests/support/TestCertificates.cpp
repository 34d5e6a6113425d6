// test_certificates.cpp - the openssl commands behind the test CA and its certificates.
#include "quarto/tests/test_certificates.h"

#include <cstdlib>
#include <fstream>

namespace quarto_test {

namespace {
const std::string new_key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
}

test_certificates::test_certificates() {
    if (!folder_.made()) {
        failure_ = "no temporary folder";
        return;
    }
    run("openssl req -x509" + new_key +
        " -keyout ca.key -out ca.pem -days 2 -subj /CN=Throwaway-Test-CA"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign");
}

void test_certificates::issue(const std::string &name, const std::string &subject, const std::string &alt_names) {
    std::ofstream(folder_.file(name + ".ext")) << "subjectAltName=" << alt_names << "\n";
    run("openssl req" + new_key + " -keyout " + name + ".key -out " + name + ".csr -subj '" + subject + "'");
    run("openssl x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -out " + name +
        ".pem -days 2 -extfile " + name + ".ext");
}

void test_certificates::run(const std::string &command) {
    if (!failure_.empty()) {
        return;
    }
    std::string line = "cd '" + folder_.path() + "' && " + command + " >/dev/null 2>&1";
    if (std::system(line.c_str()) != 0) {
        failure_ = "failed: " + command;
    }
}

} // namespace quarto_test
