// Trust over OpenSSL CMS: WinVerifyTrust on the signed-file format, the provider look-ups on its state and the
// signer certificate's thumbprint.
//
// The file is mapped, not read: the payload is handed to the CMS check in place, so a large installer costs one
// digest over its bytes. Each verify makes a state that lives until its close; the states are kept in a set, so an
// unknown or closed handle is refused instead of being freed twice.
#include "win/trust.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "win/error.h"
#include "win/standin.h"

#include "path.h"

namespace win {

namespace {

constexpr char kMagic[] = "RVSIGCMS";
// sizeof counts the terminating zero, which the file does not carry, so the magic is 9 - 1 = 8
// bytes. With the four length bytes in front of it the trailer is 12 bytes.
constexpr std::size_t kMagicSize = sizeof kMagic - 1;
constexpr std::size_t kTrailerSize = 4 + kMagicSize;
constexpr DWORD kSha1Size = 20;

// What a verify leaves for the provider look-ups: the signer's certificate, once the signature held.
struct TrustState {
    // The records point at one another and into der, so a state must keep its address once
    // SetSigner has run; a copy would still point into the old object. Until then csSigners is 0
    // and the signer look-up answers null, which is how a failed verify appears to the caller.
    CRYPT_PROVIDER_DATA data{sizeof(CRYPT_PROVIDER_DATA), 0, nullptr};
    CRYPT_PROVIDER_SGNR signer{sizeof(CRYPT_PROVIDER_SGNR), 0, nullptr};
    CRYPT_PROVIDER_CERT certificate{sizeof(CRYPT_PROVIDER_CERT), nullptr};
    CERT_CONTEXT context{};
    std::vector<BYTE> der;

    // The bytes go into the member first, because context borrows der's buffer rather than holding
    // a copy. Changing der afterwards would leave pbCertEncoded dangling.
    void SetSigner(std::vector<BYTE> signerDer) {
        der = std::move(signerDer);
        context = {X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()), nullptr,
                   nullptr};
        certificate.pCert = &context;
        signer.csCertChain = 1;
        signer.pasCertChain = &certificate;
        data.csSigners = 1;
        data.pasSigners = &signer;
    }
};

// Guards the set, not the contents of the states in it.
std::mutex statesMutex;
// Holds the states handed out as handles. A state in here belongs to the caller's handle and is
// deleted by the close that removes it.
std::set<TrustState *> states;

// Compares the handle's value with the stored pointers and does not dereference it, so a stale or
// made-up handle can be tested without touching freed memory.
bool IsLiveState(HANDLE handle) {
    std::lock_guard<std::mutex> lock(statesMutex);
    return states.count(static_cast<TrustState *>(handle)) != 0;
}

// A read-only mapping of a whole file; empty when the file cannot be opened or mapped.
class MappedFile {
public:
    explicit MappedFile(const std::string &path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat status {};
        // mmap refuses a length of zero, so an empty file is left unmapped with size 0.
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
            // The mapping stays valid after the descriptor is closed, so the destructor has just
            // the memory to release.
            void *address =
                ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (address != MAP_FAILED) {
                bytes_ = static_cast<const unsigned char *>(address);
                size_ = static_cast<std::size_t>(status.st_size);
            }
        }
        // Set apart from the mapping's success: an empty regular file counts as opened and Verify
        // answers TRUST_E_NOSIGNATURE for it, while a directory is reported as not found. If fstat
        // failed, status is still zeroed and this yields false.
        opened_ = S_ISREG(status.st_mode);
        ::close(fd);
    }
    ~MappedFile() {
        if (bytes_ != nullptr)
            ::munmap(const_cast<unsigned char *>(bytes_), size_);
    }
    // A copy would unmap the same range a second time.
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    bool Opened() const { return opened_; }
    const unsigned char *Bytes() const { return bytes_; }
    std::size_t Size() const { return size_; }

private:
    const unsigned char *bytes_ = nullptr;
    std::size_t size_ = 0;
    bool opened_ = false;
};

// Carrying the free function in the type keeps the smart pointers as small as a raw pointer. It
// must return void, which BIO_free_all does and BIO_free does not.
template <class T, void (*Free)(T *)> struct Deleter {
    void operator()(T *p) const { Free(p); }
};
using CmsPointer = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using BioPointer = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using StorePointer = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreContextPointer = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;

std::vector<BYTE> DerOf(X509 *certificate) {
    // Starting from null makes i2d_X509 allocate the buffer itself; it then belongs to this
    // function and has to go back through OPENSSL_free once copied.
    unsigned char *der = nullptr;
    const int length = i2d_X509(certificate, &der);
    if (length <= 0)
        return {};
    std::vector<BYTE> bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

// The signer's chain against the CA file, with the certificates the signature carries as intermediates.
bool ChainIsTrusted(CMS_ContentInfo *cms, X509 *signer, const char *caFile) {
    StorePointer store(X509_STORE_new());
    if (!store || X509_STORE_load_file(store.get(), caFile) != 1)
        return false;
    StoreContextPointer context(X509_STORE_CTX_new());
    // The get1 call returns a stack with its own certificate references, hence the pop_free below,
    // which also accepts the null returned when the signature carries no certificates.
    STACK_OF(X509) *carried = CMS_get1_certs(cms);
    bool trusted = false;
    if (context && X509_STORE_CTX_init(context.get(), store.get(), signer, carried) == 1) {
        X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_ANY);
        trusted = X509_verify_cert(context.get()) == 1;
    }
    sk_X509_pop_free(carried, X509_free);
    return trusted;
}

// Reads the file from its end: payload, CMS in DER, four length bytes with the lowest first,
// magic. For a file of 1000 bytes whose length bytes are 2C 01 00 00, derLength is 300 and the
// payload is the first 1000 - 12 - 300 = 688 bytes. The state is filled just before success, so
// each error return leaves it without a signer.
LONG Verify(const std::string &path, TrustState &state) {
    const MappedFile file(path);
    if (!file.Opened())
        return TRUST_E_FILE_NOT_FOUND;
    const std::size_t size = file.Size();
    // The size test has to come first: it keeps the pointer arithmetic inside the mapping and
    // covers the case where Bytes() is null.
    if (size < kTrailerSize || std::memcmp(file.Bytes() + size - kMagicSize, kMagic, kMagicSize) != 0)
        return TRUST_E_NOSIGNATURE;
    const unsigned char *lengthBytes = file.Bytes() + size - kTrailerSize;
    const std::size_t derLength =
        static_cast<std::size_t>(lengthBytes[0]) | static_cast<std::size_t>(lengthBytes[1]) << 8 |
        static_cast<std::size_t>(lengthBytes[2]) << 16 | static_cast<std::size_t>(lengthBytes[3]) << 24;
    // Bounding derLength here keeps the subtraction for payloadLength from wrapping below zero.
    if (derLength == 0 || derLength > size - kTrailerSize)
        return TRUST_E_BAD_DIGEST;
    const std::size_t payloadLength = size - kTrailerSize - derLength;
    const unsigned char *der = file.Bytes() + payloadLength;
    CmsPointer cms(d2i_CMS_ContentInfo(nullptr, &der, static_cast<long>(derLength)));
    // d2i_CMS_ContentInfo moves der past what it parsed, so the comparison demands that the
    // structure fill its declared length exactly. The signature must be detached because the
    // content comes from the file's own payload.
    if (!cms || der != file.Bytes() + payloadLength + derLength || !CMS_is_detached(cms.get()))
        return TRUST_E_BAD_DIGEST;
    // BIO_new_mem_buf takes an int and treats a negative length as a request to call strlen, so
    // larger payloads are refused before the cast.
    if (payloadLength > static_cast<std::size_t>(INT32_MAX))
        return TRUST_E_BAD_DIGEST;
    BioPointer payload(BIO_new_mem_buf(file.Bytes(), static_cast<int>(payloadLength)));
    if (!payload)
        return TRUST_E_BAD_DIGEST;
    // CMS_BINARY keeps the payload from being converted as text, which would change the digest.
    // The signer's certificate chain is left out of this step; ChainIsTrusted deals with it
    // separately.
    if (CMS_verify(cms.get(), nullptr, nullptr, payload.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1)
        return TRUST_E_BAD_DIGEST;
    // The signers are known after CMS_verify has matched them to certificates, so this cannot move
    // above it. The get0 call lends the certificates: just the stack is freed, and signer stays
    // valid as long as cms does.
    STACK_OF(X509) *signers = CMS_get0_signers(cms.get());
    X509 *signer = signers != nullptr && sk_X509_num(signers) > 0 ? sk_X509_value(signers, 0) : nullptr;
    sk_X509_free(signers);
    if (signer == nullptr)
        return TRUST_E_BAD_DIGEST;
    const char *caFile = std::getenv("PLATWIN_TRUST_CAFILE");
    if (caFile != nullptr && *caFile != '\0' && !ChainIsTrusted(cms.get(), signer, caFile))
        return CERT_E_UNTRUSTEDROOT;
    // The certificate is copied out as DER because cms, which owns signer, is gone when this
    // function returns.
    state.SetSigner(DerOf(signer));
    return 0;
}

} // namespace

// A verify with WTD_STATEACTION_VERIFY leaves a handle in hWVTStateData, the look-ups below read
// from it, and a second call with WTD_STATEACTION_CLOSE frees it.
LONG WinVerifyTrust(HWND, const GUID *action, void *data) {
    auto *trust = static_cast<WINTRUST_DATA *>(data);
    if (action == nullptr || std::memcmp(action, &WINTRUST_ACTION_GENERIC_VERIFY_V2, sizeof(GUID)) != 0)
        return TRUST_E_PROVIDER_UNKNOWN;
    if (trust == nullptr)
        return TRUST_E_INVALID_PARAMETER;
    if (trust->dwStateAction == WTD_STATEACTION_CLOSE) {
        auto *state = static_cast<TrustState *>(trust->hWVTStateData);
        {
            std::lock_guard<std::mutex> lock(statesMutex);
            // Erasing under the lock decides who owns the delete: of two closes racing on one
            // handle, one finds it and the other gets TRUST_E_INVALID_PARAMETER. Closing a null
            // handle counts as success.
            if (states.erase(state) == 0)
                return state == nullptr ? 0 : TRUST_E_INVALID_PARAMETER;
        }
        delete state;
        trust->hWVTStateData = nullptr;
        return 0;
    }
    if (trust->dwUnionChoice != WTD_CHOICE_FILE || trust->pFile == nullptr || trust->pFile->pcwszFilePath == nullptr)
        return TRUST_E_INVALID_PARAMETER;
    auto state = std::make_unique<TrustState>();
    const LONG answer = Verify(detail::resolvePath(detail::wideToUtf8(trust->pFile->pcwszFilePath)), *state);
    // The state is kept whatever the answer is, so the caller has to close after a failed verify
    // too. With another action it is freed on return.
    if (trust->dwStateAction == WTD_STATEACTION_VERIFY) {
        std::lock_guard<std::mutex> lock(statesMutex);
        // Inserted before release, so the unique_ptr still owns the state if the insertion throws.
        states.insert(state.get());
        trust->hWVTStateData = state.release();
    }
    return answer;
}

// The pointer leads into the state itself and is valid until that state is closed.
CRYPT_PROVIDER_DATA *WTHelperProvDataFromStateData(HANDLE state) {
    if (state == nullptr || !IsLiveState(state))
        return nullptr;
    return &static_cast<TrustState *>(state)->data;
}

// Counter-signers are not recorded, so asking for one gives null, as does an index past csSigners.
CRYPT_PROVIDER_SGNR *WTHelperGetProvSignerFromChain(CRYPT_PROVIDER_DATA *data, DWORD signerIndex, BOOL counterSigner,
                                                    DWORD) {
    if (data == nullptr || counterSigner || signerIndex >= data->csSigners)
        return nullptr;
    return &data->pasSigners[signerIndex];
}

CRYPT_PROVIDER_CERT *WTHelperGetProvCertFromChain(CRYPT_PROVIDER_SGNR *signer, DWORD certificateIndex) {
    if (signer == nullptr || certificateIndex >= signer->csCertChain)
        return nullptr;
    return &signer->pasCertChain[certificateIndex];
}

// Follows the usual two-call pattern: with a null buffer it reports the 20 bytes needed, and with
// a buffer it writes the hash and the size. The SHA-1 is taken over the whole DER encoding, which
// makes it the certificate's thumbprint.
BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT certificate, DWORD propertyId, void *data, DWORD *size) {
    if (certificate == nullptr || size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (propertyId != CERT_SHA1_HASH_PROP_ID) {
        SetLastError(CRYPT_E_NOT_FOUND);
        return FALSE;
    }
    if (data == nullptr) {
        *size = kSha1Size;
        return TRUE;
    }
    // The needed size is stored before failing, so the caller can allocate and retry.
    if (*size < kSha1Size) {
        *size = kSha1Size;
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    unsigned int written = 0;
    if (EVP_Digest(certificate->pbCertEncoded, certificate->cbCertEncoded, static_cast<unsigned char *>(data), &written,
                   EVP_sha1(), nullptr) != 1 ||
        written != kSha1Size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *size = kSha1Size;
    return TRUE;
}

// Counts the verifies whose state has not been closed yet; a caller that pairs its calls gets back
// to the number it started from.
DWORD PLATWIN_OpenTrustStates() {
    std::lock_guard<std::mutex> lock(statesMutex);
    return static_cast<DWORD>(states.size());
}

} // namespace win
