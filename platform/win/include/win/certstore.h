// win/certstore.h - the local machine's certificate stores, read from folders of PEM files.
//
// A store is the folder <PLATWIN_CERTSTORE>/<name> (by default the folder certstore beside libwin.so); each
// *.pem file in it holds one certificate and, for a certificate a server may use, its private key. The search by
// subject text goes through the files in name order and matches the text, without regard to ASCII case, anywhere in
// the certificate's subject written in RFC 2253 form. Stores are read-only. Failures: a null result and the last
// error (2 for a missing store folder, CRYPT_E_NOT_FOUND when no certificate matches).
#pragma once

#include <cstdint>

#include "win/types.h"

namespace win {

using HCERTSTORE = void *;

struct CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE *pbCertEncoded; // the certificate in DER
    DWORD cbCertEncoded;
    void *pCertInfo; // not decoded by this layer: always null
    HCERTSTORE hCertStore;
};
using PCCERT_CONTEXT = const CERT_CONTEXT *;

inline constexpr std::uintptr_t CERT_STORE_PROV_SYSTEM_REGISTRY_A = 12;
inline constexpr DWORD CERT_SYSTEM_STORE_LOCAL_MACHINE = 0x20000;
inline constexpr DWORD CERT_STORE_READONLY_FLAG = 0x8000;
inline constexpr DWORD X509_ASN_ENCODING = 0x1;
inline constexpr DWORD PKCS_7_ASN_ENCODING = 0x10000;
inline constexpr DWORD CERT_FIND_SUBJECT_STR_A = 0x70007;
inline constexpr DWORD CERT_CLOSE_STORE_FORCE_FLAG = 1;
inline constexpr DWORD CRYPT_E_NOT_FOUND = 0x80092004;

// provider CERT_STORE_PROV_SYSTEM_REGISTRY_A with the store's name ("MY") as parameter; other providers give null
// and ERROR_INVALID_PARAMETER.
HCERTSTORE CertOpenStore(std::uintptr_t provider, DWORD encoding, std::uintptr_t cryptProvider, DWORD flags,
                         const void *parameter);
// type CERT_FIND_SUBJECT_STR_A with the subject text as parameter. The search starts after previous, which it frees
// (as CertFreeCertificateContext does); the result is freed by the caller.
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD encoding, DWORD findFlags, DWORD findType,
                                          const void *findParameter, PCCERT_CONTEXT previous);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT context);
// A context found in the store stays valid after the store is closed.
BOOL CertCloseStore(HCERTSTORE store, DWORD flags);

} // namespace win
