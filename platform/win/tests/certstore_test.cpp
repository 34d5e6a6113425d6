// The certificate store over a folder of PEM files: search order, case, continuation, contexts and errors.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "win/certstore.h"
#include "win/error.h"

#include "tests/support/ScratchFolder.h"
#include "tests/support/Spawn.h"

namespace {

namespace fs = std::filesystem;
using namespace win;

// Gives each test its own folder holding one store, MY, and points PLATWIN_CERTSTORE at it. The
// variable belongs to the whole process, so TearDown removes it before another test can inherit a
// path to a deleted folder.
class CertificateStore : public ::testing::Test {
protected:
    void SetUp() override {
        // Only MY is created; MissingStoreFolder relies on ROOT being absent.
        fs::create_directories(root + "/MY");
        // Self-signed certificates with their keys; the files are searched in name order.
        const char *files[][2] = {{"1.pem", "/CN=Mail Gateway"}, {"2.pem", "/CN=Other Host"}, {"3.pem", "/CN=gateway"}};
        // The text "gateway" fits 1.pem and 3.pem but not 2.pem, so a continued search has to step
        // over a file that doesn't match.
        for (const auto &file : files) {
            const std::string key = root + "/MY/" + file[0], certificate = key + ".crt";
            const tool_test::RunOutput made = tool_test::RunProgram(
                "openssl", {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                            "-nodes", "-days", "2", "-subj", file[1], "-keyout", key, "-out", certificate});
            // A failed assertion in SetUp also keeps the test body from running against a
            // half-filled store.
            ASSERT_EQ(made.exitCode, 0) << file[0] << ": " << made.errorOutput;
            // The key file holds the certificate after the key.
            std::ofstream(key, std::ios::binary | std::ios::app)
                << std::ifstream(certificate, std::ios::binary).rdbuf();
            // Both streams above are temporaries that close at the end of their statement, so the
            // copy is complete by now. Removing the .crt leaves each certificate in the folder
            // once.
            fs::remove(certificate);
        }
        ::setenv("PLATWIN_CERTSTORE", root.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("PLATWIN_CERTSTORE"); }

    HCERTSTORE open(const char *name = "MY") {
        return CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_A, 0, 0,
                             CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, name);
    }
    // A null previous starts from the beginning. Otherwise the search goes on after previous and
    // frees it, even when nothing more is found, so callers must not use or free that context
    // again.
    PCCERT_CONTEXT find(HCERTSTORE store, const char *subject, PCCERT_CONTEXT previous = nullptr) {
        return CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_A,
                                          subject, previous);
    }

    // Must stay declared before root, which is initialised from its path.
    const test_support::ScratchFolder folder{"platwin-certstore-"};
    const std::string root = folder.Path();
};

TEST_F(CertificateStore, FindsBySubjectTextInNameOrderAndGoesOn) {
    HCERTSTORE store = open("my"); // the store's name, like a Windows path, in any case
    ASSERT_NE(store, nullptr);
    PCCERT_CONTEXT first = find(store, "GATEWAY");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->dwCertEncodingType, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING);
    EXPECT_GT(first->cbCertEncoded, 100u);
    EXPECT_EQ(first->pbCertEncoded[0], 0x30); // a DER sequence
    EXPECT_EQ(first->hCertStore, store);

    PCCERT_CONTEXT second = find(store, "GATEWAY", first); // frees first
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->cbCertEncoded, 0u);
    EXPECT_EQ(find(store, "GATEWAY", second), nullptr); // frees second
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);

    // Starts a new search; the text spans the attribute name and part of the value, in lower case,
    // and fits only 2.pem.
    PCCERT_CONTEXT other = find(store, "cn=other");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(find(store, "no such subject"), nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);

    EXPECT_TRUE(CertCloseStore(store, CERT_CLOSE_STORE_FORCE_FLAG));
    EXPECT_EQ(other->cbCertEncoded > 0, true); // a context outlives its store
    EXPECT_TRUE(CertFreeCertificateContext(other));
    EXPECT_FALSE(CertFreeCertificateContext(other)); // freed once only
    EXPECT_FALSE(CertCloseStore(store, CERT_CLOSE_STORE_FORCE_FLAG));
    EXPECT_TRUE(CertFreeCertificateContext(nullptr));
}

TEST_F(CertificateStore, MissingStoreFolder) {
    EXPECT_EQ(open("ROOT"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    ::setenv("PLATWIN_CERTSTORE", (root + "/nowhere").c_str(), 1);
    // MY still exists under the old root, so this fails only if the variable is read again at each
    // open.
    EXPECT_EQ(open(), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

} // namespace
