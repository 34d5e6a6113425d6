// Trust over the signed-file format: verification answers for signed, unsigned, tampered, malformed and
// foreign-signed files, the signer's certificate and thumbprint through the provider look-ups, chains against a CA
// file, and the verification states freed by their close.
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "win/error.h"
#include "win/standin.h"
#include "win/trust.h"

#include "tests/support/SignedFile.h"
#include "tests/support/TestCertificates.h"

namespace {

using quarto_test::test_certificates;

// Binary mode keeps every byte as it is. A file that cannot be opened gives an empty string.
std::string ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Goes through unsigned char so that bytes from 0x80 up do not index below the table. 0xA9 gives
// 10 and 9, so "A9"; a 20-byte hash gives 40 digits.
std::string Hex(const std::string &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// What one run of Verify found: the service's answer and, separately, whether a signer could be
// looked up.
struct Verification {
    win::LONG answer = 0;
    std::string thumbprint; // upper-case hex of the signer's SHA-1; empty when the look-ups gave nothing
};

// Verifies as a caller of the trust service does: verify, look the signer up, close.
Verification Verify(const std::string &path) {
    // This string and file below must live until the close, because data points to file and file
    // points to the string.
    const std::wstring wide(path.begin(), path.end());
    win::WINTRUST_FILE_INFO file{sizeof(win::WINTRUST_FILE_INFO), wide.c_str(), nullptr, nullptr};
    win::WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = win::WTD_UI_NONE;
    data.dwUnionChoice = win::WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = win::WTD_STATEACTION_VERIFY;
    data.dwProvFlags = win::WTD_SAFER_FLAG;
    Verification result;
    result.answer = win::WinVerifyTrust(nullptr, &win::WINTRUST_ACTION_GENERIC_VERIFY_V2, &data);
    EXPECT_NE(data.hWVTStateData, nullptr); // a state, whatever the answer
    // The look-ups are chained without checks: with no signer, null passes through each of them
    // and the thumbprint stays empty. The rows that expect "" depend on this.
    auto *signer =
        win::WTHelperGetProvSignerFromChain(win::WTHelperProvDataFromStateData(data.hWVTStateData), 0, FALSE, 0);
    auto *certificate = win::WTHelperGetProvCertFromChain(signer, 0);
    if (certificate != nullptr) {
        // The first call has no buffer and only asks for the size; the second fills a string of
        // that size.
        win::DWORD size = 0;
        EXPECT_TRUE(
            win::CertGetCertificateContextProperty(certificate->pCert, win::CERT_SHA1_HASH_PROP_ID, nullptr, &size));
        std::string hash(size, '\0');
        EXPECT_TRUE(win::CertGetCertificateContextProperty(certificate->pCert, win::CERT_SHA1_HASH_PROP_ID, hash.data(),
                                                           &size));
        result.thumbprint = Hex(hash);
    }
    // The close goes through the same data, whose hWVTStateData names the state to free. It is
    // done after failed verifications too.
    data.dwStateAction = win::WTD_STATEACTION_CLOSE;
    EXPECT_EQ(win::WinVerifyTrust(nullptr, &win::WINTRUST_ACTION_GENERIC_VERIFY_V2, &data), 0);
    EXPECT_EQ(data.hWVTStateData, nullptr);
    return result;
}

// A signer whose certificate the test authority issued, and a stranger whose certificate another authority issued.
class TrustTest : public ::testing::Test {
protected:
    // Runs once for the suite, so the tests share these keys and certificates. Two separate
    // test_certificates objects give two authorities that do not vouch for each other.
    static void SetUpTestSuite() {
        authority_ = new test_certificates();
        authority_->issue("signer", "/CN=Ravelin Test Signer", "DNS:signer.test");
        other_ = new test_certificates();
        other_->issue("stranger", "/CN=Somebody Else", "DNS:stranger.test");
        // Both texts must be empty for their sum to be empty, so one check covers both
        // authorities.
        ASSERT_EQ(authority_->failure() + other_->failure(), "");
    }
    static void TearDownTestSuite() {
        delete other_;
        delete authority_;
    }
    // The variable outlives a test, so it is removed here; otherwise later tests would check
    // chains against a file they did not choose.
    void TearDown() override { ::unsetenv("PLATWIN_TRUST_CAFILE"); }

    // All the files go into the first authority's folder, including those the stranger signs.
    static std::string Path(const std::string &name) { return authority_->folder() + "/" + name; }
    static std::string SignerThumbprint() {
        return test_support::ThumbprintHex(authority_->certificate_file("signer"));
    }
    static std::string StrangerThumbprint() {
        return test_support::ThumbprintHex(other_->certificate_file("stranger"));
    }

    // A payload file signed by the signer, or by the stranger.
    static std::string Signed(const std::string &name, const std::string &payload, bool byStranger = false) {
        // The payload gets a file of its own, and the signed result goes to the plain name, whose
        // path is returned.
        WriteBytes(Path(name + ".payload"), payload);
        const test_certificates &issuer = byStranger ? *other_ : *authority_;
        const std::string who = byStranger ? "stranger" : "signer";
        test_support::SignFile(Path(name + ".payload"), issuer.certificate_file(who), issuer.key_file(who), Path(name));
        return Path(name);
    }

    static inline test_certificates *authority_ = nullptr;
    static inline test_certificates *other_ = nullptr;
};

TEST_F(TrustTest, AnswersForEachKindOfFile) {
    const std::string payload(100000, 'x');
    const std::string good = Signed("good.exe", payload);
    const std::string foreign = Signed("foreign.exe", payload, true);
    const std::string empty = Signed("empty.exe", "");
    const std::string signedBytes = ReadBytes(good);

    std::string tampered = signedBytes;
    // Byte 5000 lies inside the 100000-byte payload, so the signature stays whole and only the
    // content disagrees with it.
    tampered[5000] ^= 1;
    WriteBytes(Path("tampered.exe"), tampered);
    std::string longer = signedBytes;
    // Two bytes in front leave the end of the file as it was. The signature is still found there,
    // but it no longer fits the longer content.
    longer.insert(0, "MZ");
    WriteBytes(Path("longer.exe"), longer);
    std::string badLength = signedBytes;
    // The file ends with a 4-byte length, lowest byte first, and the 8-byte marker. The length
    // therefore starts 12 bytes from the end and its highest byte is 9 from the end. Setting them
    // to FF and 7F claims over two thousand million bytes, far more than the file holds.
    badLength[badLength.size() - 12] = '\xFF';
    badLength[badLength.size() - 9] = '\x7F';
    WriteBytes(Path("bad-length.exe"), badLength);
    std::string garbage = payload + std::string(200, 'g');
    // C8 is 200, which matches the 200 bytes of "g": the frame is correct but its content is no
    // signature. The explicit 4 is needed because the literal contains zero bytes.
    garbage += std::string("\xC8\x00\x00\x00", 4) + "RVSIGCMS";
    WriteBytes(Path("garbage.exe"), garbage);
    WriteBytes(Path("plain.exe"), payload);
    // The marker alone, with no room for a length before it, counts as unsigned and not as
    // damaged.
    WriteBytes(Path("tiny.exe"), "RVSIGCMS");

    const std::string signerPrint = SignerThumbprint();
    // A file with a marker and length that does not verify is a bad digest, one without them has
    // no signature, and a missing file or a folder is not found.
    const struct {
        std::string path;
        win::LONG answer;
        std::string thumbprint;
    } rows[] = {
        {good, 0, signerPrint},
        {empty, 0, signerPrint},
        {foreign, 0, StrangerThumbprint()}, // valid; the caller's thumbprint check refuses it
        {Path("tampered.exe"), win::TRUST_E_BAD_DIGEST, ""},
        {Path("longer.exe"), win::TRUST_E_BAD_DIGEST, ""},
        {Path("bad-length.exe"), win::TRUST_E_BAD_DIGEST, ""},
        {Path("garbage.exe"), win::TRUST_E_BAD_DIGEST, ""},
        {Path("plain.exe"), win::TRUST_E_NOSIGNATURE, ""},
        {Path("tiny.exe"), win::TRUST_E_NOSIGNATURE, ""},
        {Path("missing.exe"), win::TRUST_E_FILE_NOT_FOUND, ""},
        {authority_->folder(), win::TRUST_E_FILE_NOT_FOUND, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path);
        const Verification result = Verify(row.path);
        EXPECT_EQ(result.answer, row.answer);
        EXPECT_EQ(result.thumbprint, row.thumbprint);
    }
    // Each row opened a state, even for a missing file, so a zero here shows that the failed ones
    // were freed as well.
    EXPECT_EQ(win::PLATWIN_OpenTrustStates(), 0u);
}

TEST_F(TrustTest, ChainIsCheckedAgainstTheAuthorityFileWhenOneIsSet) {
    // Both files have the same payload, so only the signer can make their answers differ.
    const std::string good = Signed("chain-good.exe", "installer");
    const std::string foreign = Signed("chain-foreign.exe", "installer", true);
    ::setenv("PLATWIN_TRUST_CAFILE", authority_->ca_file().c_str(), 1);
    EXPECT_EQ(Verify(good).answer, 0);
    // With no authority file set, a stranger's valid signature answers 0, as the test above shows.
    // Setting the file is what turns it into a refusal.
    EXPECT_EQ(Verify(foreign).answer, win::CERT_E_UNTRUSTEDROOT);
    ::setenv("PLATWIN_TRUST_CAFILE", Path("no-such-authority.pem").c_str(), 1);
    // An authority file that cannot be read must refuse even the good signer; the chain check is
    // not skipped.
    EXPECT_EQ(Verify(good).answer, win::CERT_E_UNTRUSTEDROOT);
}

TEST_F(TrustTest, StatesAndPropertiesRefuseWhatTheyDoNotKnow) {
    const std::string good = Signed("state.exe", "installer");
    const std::wstring wide(good.begin(), good.end());
    win::WINTRUST_FILE_INFO file{sizeof(win::WINTRUST_FILE_INFO), wide.c_str(), nullptr, nullptr};
    win::WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUnionChoice = win::WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = win::WTD_STATEACTION_VERIFY;

    win::GUID other = win::WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // One changed bit is enough to make the action unknown.
    other.Data1 ^= 1;
    EXPECT_EQ(win::WinVerifyTrust(nullptr, &other, &data), win::TRUST_E_PROVIDER_UNKNOWN);
    EXPECT_EQ(win::WinVerifyTrust(nullptr, &win::WINTRUST_ACTION_GENERIC_VERIFY_V2, nullptr),
              win::TRUST_E_INVALID_PARAMETER);

    ASSERT_EQ(win::WinVerifyTrust(nullptr, &win::WINTRUST_ACTION_GENERIC_VERIFY_V2, &data), 0);
    // Exactly one: the two refused calls above left no state behind.
    EXPECT_EQ(win::PLATWIN_OpenTrustStates(), 1u);
    auto *provider = win::WTHelperProvDataFromStateData(data.hWVTStateData);
    ASSERT_NE(provider, nullptr);
    // There is one signer, at index 0, with no counter-signers, and its chain gives one
    // certificate. Asking past these must yield null.
    EXPECT_EQ(win::WTHelperGetProvSignerFromChain(provider, 1, FALSE, 0), nullptr);
    EXPECT_EQ(win::WTHelperGetProvSignerFromChain(provider, 0, TRUE, 0), nullptr);
    auto *signer = win::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    EXPECT_EQ(win::WTHelperGetProvCertFromChain(signer, 1), nullptr);
    const win::CERT_CONTEXT *certificate = win::WTHelperGetProvCertFromChain(signer, 0)->pCert;

    // One byte less than the 20 of a SHA-1 hash.
    char small[19];
    win::DWORD size = sizeof small;
    // size works both ways: 19 goes in as the room available, and 20 comes back as the room
    // needed.
    EXPECT_FALSE(win::CertGetCertificateContextProperty(certificate, win::CERT_SHA1_HASH_PROP_ID, small, &size));
    EXPECT_EQ(win::GetLastError(), win::ERROR_MORE_DATA);
    EXPECT_EQ(size, 20u);
    EXPECT_FALSE(win::CertGetCertificateContextProperty(certificate, 2, nullptr, &size));
    EXPECT_EQ(win::GetLastError(), win::CRYPT_E_NOT_FOUND);

    // Kept aside because the close sets the field in data to null, and the stale value is needed
    // below.
    const win::HANDLE state = data.hWVTStateData;
    data.dwStateAction = win::WTD_STATEACTION_CLOSE;
    EXPECT_EQ(win::WinVerifyTrust(nullptr, &win::WINTRUST_ACTION_GENERIC_VERIFY_V2, &data), 0);
    EXPECT_EQ(win::PLATWIN_OpenTrustStates(), 0u);
    EXPECT_EQ(win::WTHelperProvDataFromStateData(state), nullptr); // a closed state is unknown
    // Closing the same state twice must be refused and not free it again. With a null handle there
    // is nothing to close, and that succeeds.
    data.hWVTStateData = state;
    EXPECT_EQ(win::WinVerifyTrust(nullptr, &win::WINTRUST_ACTION_GENERIC_VERIFY_V2, &data),
              win::TRUST_E_INVALID_PARAMETER);
    data.hWVTStateData = nullptr;
    EXPECT_EQ(win::WinVerifyTrust(nullptr, &win::WINTRUST_ACTION_GENERIC_VERIFY_V2, &data), 0);
}

} // namespace
