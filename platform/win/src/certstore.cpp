// certstore.cpp - certificate stores as folders of PEM files, and the contexts they hand out.
//
// Handles are checked against the sets of live stores and contexts, so a foreign or freed pointer is refused
// instead of being followed. A context owns its parsed certificate, its key and its DER copy; it does not depend
// on its store, which may be closed first.
#include "win/certstore.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <memory>
#include <mutex>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "win/error.h"
#include "win/process.h"

#include "certificate.h"
#include "path.h"

namespace {

// Opens a named store as a folder under a root directory and searches it for certificates by
// subject text. Each search lists the folder afresh, parses its PEM files in name order and
// registers the first match, whose file name lets a later call resume behind it. Two registries
// under one mutex decide which store and context pointers count as live, and the accessors for the
// TLS package at the end consult the same certificate map.
struct Store {
    std::string folder;
};

// The public context is embedded here, so its address is both the pointer callers hold and the key
// in liveCertificates. Its pbCertEncoded points into der, which therefore must not be resized once
// the context is handed out.
struct Certificate {
    win::CERT_CONTEXT context{};
    X509 *certificate = nullptr;
    EVP_PKEY *key = nullptr;
    std::vector<win::BYTE> der;
    std::string file; // where a later search goes on from

    // Both OpenSSL free calls accept null, so a half-filled object dropped by readMatching is
    // destroyed correctly.
    ~Certificate() {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
};

// Guards both registries below. It is not recursive, so code holding it must not call a function
// that locks it again, such as CertFreeCertificateContext.
std::mutex registryLock;
std::set<Store *> liveStores;
std::map<win::PCCERT_CONTEXT, Certificate *> liveCertificates;

// A non-empty PLATWIN_CERTSTORE wins. Otherwise the address of a function of this layer identifies
// the library it lives in, and the last path part is replaced: "/opt/app/libx.so" gives
// "/opt/app/certstore".
std::string storeRoot() {
    if (const char *root = std::getenv("PLATWIN_CERTSTORE"); root != nullptr && *root != '\0') {
        return win::detail::withSlashes(root);
    }
    char library[4096] = {};
    win::GetModuleFileNameA(reinterpret_cast<win::HMODULE>(&win::CertOpenStore), library, sizeof library);
    std::string path = library;
    return path.substr(0, path.rfind('/') + 1) + "certstore";
}

// The *.pem files of the folder in name order.
std::vector<std::string> pemFiles(const std::string &folder) {
    std::vector<std::string> names;
    if (DIR *directory = ::opendir(folder.c_str()); directory != nullptr) {
        while (const dirent *entry = ::readdir(directory)) {
            std::string name = entry->d_name;
            // The length test keeps size() - 4 from wrapping around and also leaves out a file
            // named just ".pem".
            if (name.size() > 4 && win::detail::asciiIEquals(name.substr(name.size() - 4), ".pem")) {
                names.push_back(name);
            }
        }
        ::closedir(directory);
    }
    // readdir promises no order, while resuming a search compares names and needs them sorted.
    std::sort(names.begin(), names.end());
    return names;
}

std::string lowerAscii(std::string text) {
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Gives the subject in RFC 2253 form, such as "CN=host,O=Org", or an empty string on failure. The
// memory BIO owns the bytes and does not end them with a NUL, so they are copied by length before
// it is freed.
std::string subjectText(X509 *certificate) {
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    if (!out || X509_NAME_print_ex(out.get(), X509_get_subject_name(certificate), 0, XN_FLAG_RFC2253) < 0) {
        return {};
    }
    char *bytes = nullptr;
    long length = BIO_get_mem_data(out.get(), &bytes);
    return length > 0 ? std::string(bytes, static_cast<std::size_t>(length)) : std::string();
}

// The certificate of the file when its subject holds the text; its key comes along when the file has one.
std::unique_ptr<Certificate> readMatching(const std::string &path, const std::string &subject) {
    std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(path.c_str(), "r"), BIO_free);
    if (!file) {
        return nullptr;
    }
    auto found = std::make_unique<Certificate>();
    found->certificate = PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr);
    if (found->certificate == nullptr ||
        lowerAscii(subjectText(found->certificate)).find(lowerAscii(subject)) == std::string::npos) {
        return nullptr;
    }
    // Rewinds because reading the certificate may have passed a key that stands before it in the
    // file. A file without a key still matches, with key left null.
    BIO_reset(file.get());
    found->key = PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr);
    // The first call only measures. The second writes and advances the pointer it is given, hence
    // the separate cursor.
    int length = i2d_X509(found->certificate, nullptr);
    if (length <= 0) {
        return nullptr;
    }
    found->der.resize(static_cast<std::size_t>(length));
    unsigned char *cursor = found->der.data();
    i2d_X509(found->certificate, &cursor);
    return found;
}

// The caller must hold registryLock. The pointer is only compared, never followed, so null or a
// freed context simply yields null.
Certificate *certificateBehind(win::PCCERT_CONTEXT context) {
    auto entry = liveCertificates.find(context);
    return entry == liveCertificates.end() ? nullptr : entry->second;
}

} // namespace

namespace win {

HCERTSTORE CertOpenStore(std::uintptr_t provider, DWORD, std::uintptr_t, DWORD, const void *parameter) {
    const char *name = static_cast<const char *>(parameter);
    if (provider != CERT_STORE_PROV_SYSTEM_REGISTRY_A || name == nullptr || *name == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string folder = detail::resolvePath(storeRoot() + "/" + name);
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    auto *store = new Store{folder};
    std::lock_guard<std::mutex> guard(registryLock);
    liveStores.insert(store);
    return store;
}

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD, DWORD, DWORD findType, const void *findParameter,
                                          PCCERT_CONTEXT previous) {
    std::string folder;
    std::string after;
    {
        std::lock_guard<std::mutex> guard(registryLock);
        if (liveStores.count(static_cast<Store *>(store)) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        folder = static_cast<Store *>(store)->folder;
        if (Certificate *last = certificateBehind(previous); last != nullptr) {
            after = last->file;
        }
    }
    // Frees the previous context, so its file name had to be copied above, and the lock had to be
    // released because this call takes it itself.
    CertFreeCertificateContext(previous);
    if (findType != CERT_FIND_SUBJECT_STR_A || findParameter == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string subject = static_cast<const char *>(findParameter);
    for (const std::string &name : pemFiles(folder)) {
        // With "b.pem" as the last match, "a.pem" and "b.pem" are skipped and the search goes on
        // at "c.pem", even if "b.pem" has since been deleted.
        if (!after.empty() && name <= after) {
            continue;
        }
        std::unique_ptr<Certificate> found = readMatching(folder + "/" + name, subject);
        if (!found) {
            continue;
        }
        found->file = name;
        found->context.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
        found->context.pbCertEncoded = found->der.data();
        found->context.cbCertEncoded = static_cast<DWORD>(found->der.size());
        found->context.hCertStore = store;
        // From here the registry's raw pointer is the owner, until CertFreeCertificateContext
        // deletes the object.
        Certificate *kept = found.release();
        std::lock_guard<std::mutex> guard(registryLock);
        liveCertificates[&kept->context] = kept;
        return &kept->context;
    }
    SetLastError(CRYPT_E_NOT_FOUND);
    return nullptr;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT context) {
    if (context == nullptr) {
        return TRUE;
    }
    Certificate *certificate = nullptr;
    {
        std::lock_guard<std::mutex> guard(registryLock);
        certificate = certificateBehind(context);
        if (certificate == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // Removing the entry under the lock means that of two calls with the same context only one
        // reaches the delete.
        liveCertificates.erase(context);
    }
    delete certificate;
    return TRUE;
}

BOOL CertCloseStore(HCERTSTORE store, DWORD) {
    std::lock_guard<std::mutex> guard(registryLock);
    auto *object = static_cast<Store *>(store);
    // Erasing by pointer value comes before any access, so an unknown or already closed handle is
    // refused without being read.
    if (liveStores.erase(object) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete object;
    return TRUE;
}

} // namespace win

namespace win::detail {

// The result is borrowed: no reference is added, so it lasts only until the context is freed.
X509 *certificateOf(PCCERT_CONTEXT context) {
    std::lock_guard<std::mutex> guard(registryLock);
    Certificate *certificate = certificateBehind(context);
    return certificate != nullptr ? certificate->certificate : nullptr;
}

// Borrowed in the same way. Null can mean an unknown context as well as a file without a key.
EVP_PKEY *privateKeyOf(PCCERT_CONTEXT context) {
    std::lock_guard<std::mutex> guard(registryLock);
    Certificate *certificate = certificateBehind(context);
    return certificate != nullptr ? certificate->key : nullptr;
}

} // namespace win::detail
