// win/trust.h - verification of a signed file and the look-up of its signer's certificate.
//
// A signed file is the payload, then a detached DER CMS SignedData over the payload, then the DER's length as a
// 32-bit little-endian number and the eight bytes "RVSIGCMS". WinVerifyTrust with the generic verify action and
// WTD_STATEACTION_VERIFY answers 0 when the trailer is present and the signature verifies over the payload; the
// signer's chain is checked only against the certificates of the file that PLATWIN_TRUST_CAFILE names, when it is
// set (otherwise the caller decides by the signer's thumbprint). The verify leaves a state in hWVTStateData whatever
// it answers; WTD_STATEACTION_CLOSE frees it. Failures: TRUST_E_NOSIGNATURE (no trailer), TRUST_E_BAD_DIGEST
// (signature does not verify, or a malformed signature), CERT_E_UNTRUSTEDROOT (chain), TRUST_E_PROVIDER_UNKNOWN
// (another action), 0x80070002 (file missing or unreadable), 0x80070057 (bad arguments).
// CertGetCertificateContextProperty answers a certificate's SHA-1 thumbprint (property 3): with a null buffer it
// reports the size, 20; a smaller buffer gives FALSE with 234 and the size needed; another property gives FALSE with
// CRYPT_E_NOT_FOUND.
#pragma once

#include "win/certstore.h"
#include "win/types.h"

namespace win {

using HWND = void *;

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
// The one action this layer knows (our value).
inline constexpr GUID WINTRUST_ACTION_GENERIC_VERIFY_V2 = {
    0x52565631, 0x0001, 0x0002, {'R', 'V', 'S', 'I', 'G', 'C', 'M', 'S'}};

inline constexpr DWORD WTD_UI_NONE = 2;
inline constexpr DWORD WTD_REVOKE_NONE = 0;
inline constexpr DWORD WTD_CHOICE_FILE = 1;
inline constexpr DWORD WTD_STATEACTION_IGNORE = 0;
inline constexpr DWORD WTD_STATEACTION_VERIFY = 1;
inline constexpr DWORD WTD_STATEACTION_CLOSE = 2;
inline constexpr DWORD WTD_SAFER_FLAG = 0x100;

inline constexpr LONG TRUST_E_PROVIDER_UNKNOWN = static_cast<LONG>(0x800B0001);
inline constexpr LONG TRUST_E_NOSIGNATURE = static_cast<LONG>(0x800B0100);
inline constexpr LONG TRUST_E_BAD_DIGEST = static_cast<LONG>(0x80096010);
inline constexpr LONG CERT_E_UNTRUSTEDROOT = static_cast<LONG>(0x800B0109);
inline constexpr LONG TRUST_E_FILE_NOT_FOUND = static_cast<LONG>(0x80070002);
inline constexpr LONG TRUST_E_INVALID_PARAMETER = static_cast<LONG>(0x80070057);

struct WINTRUST_FILE_INFO {
    DWORD cbStruct;
    const wchar_t *pcwszFilePath;
    HANDLE hFile;               // not used: the file is read by its path
    const GUID *pgKnownSubject; // not used
};

struct WINTRUST_DATA {
    DWORD cbStruct;
    void *pPolicyCallbackData;
    void *pSIPClientData;
    DWORD dwUIChoice;
    DWORD fdwRevocationChecks; // revocation is never checked
    DWORD dwUnionChoice;       // WTD_CHOICE_FILE only
    WINTRUST_FILE_INFO *pFile;
    DWORD dwStateAction;
    HANDLE hWVTStateData;
    wchar_t *pwszURLReference;
    DWORD dwProvFlags;
    DWORD dwUIContext;
};

struct CRYPT_PROVIDER_CERT {
    DWORD cbStruct;
    PCCERT_CONTEXT pCert;
};

struct CRYPT_PROVIDER_SGNR {
    DWORD cbStruct;
    DWORD csCertChain;
    CRYPT_PROVIDER_CERT *pasCertChain; // the signer's own certificate first
};

struct CRYPT_PROVIDER_DATA {
    DWORD cbStruct;
    DWORD csSigners;
    CRYPT_PROVIDER_SGNR *pasSigners;
};

LONG WinVerifyTrust(HWND window, const GUID *action, void *data);

inline constexpr DWORD CERT_SHA1_HASH_PROP_ID = 3;
inline constexpr DWORD ERROR_MORE_DATA = 234;
BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT certificate, DWORD propertyId, void *data, DWORD *size);

// Null for a null or unknown state.
CRYPT_PROVIDER_DATA *WTHelperProvDataFromStateData(HANDLE state);
// Null for an index past the signers and for every counter-signer (signed files carry none).
CRYPT_PROVIDER_SGNR *WTHelperGetProvSignerFromChain(CRYPT_PROVIDER_DATA *data, DWORD signerIndex, BOOL counterSigner,
                                                    DWORD counterSignerIndex);
// Null for an index past the signer's chain.
CRYPT_PROVIDER_CERT *WTHelperGetProvCertFromChain(CRYPT_PROVIDER_SGNR *signer, DWORD certificateIndex);

} // namespace win
