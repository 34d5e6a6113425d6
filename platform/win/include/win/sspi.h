// sspi.h - the Security Support Provider calls of the TLS package, over OpenSSL.
//
// Offers credentials of the TLS package (a server's with the certificate and key of one store context), both sides
// of the handshake (one token in, one token out per call), record encryption and decryption in the caller's
// buffers, and the context queries the transports need. Each context speaks TLS 1.2 only, so after the handshake
// every record is application data and one DecryptMessage yields one record. Calls answer a SECURITY_STATUS: SEC_E_OK,
// a SEC_I_ continuation, or a SEC_E_ failure.
#pragma once

#include <cstdint>

namespace win {

using SECURITY_STATUS = std::int32_t;

struct SecHandle {
    std::uintptr_t dwLower;
    std::uintptr_t dwUpper;
};
using CredHandle = SecHandle;
using CtxtHandle = SecHandle;
using TimeStamp = std::int64_t;

struct SecBuffer {
    std::uint32_t cbBuffer;
    std::uint32_t BufferType;
    void *pvBuffer;
};

struct SecBufferDesc {
    std::uint32_t ulVersion;
    std::uint32_t cBuffers;
    SecBuffer *pBuffers;
};

struct CERT_CONTEXT;

struct SCHANNEL_CRED {
    std::uint32_t dwVersion;
    std::uint32_t cCreds;
    const CERT_CONTEXT **paCred;
    void *hRootStore;
    std::uint32_t cMappers;
    void **aphMappers;
    std::uint32_t cSupportedAlgs;
    std::uint32_t *palgSupportedAlgs;
    std::uint32_t grbitEnabledProtocols;
    std::uint32_t dwMinimumCipherStrength;
    std::uint32_t dwMaximumCipherStrength;
    std::uint32_t dwSessionLifespan;
    std::uint32_t dwFlags;
    std::uint32_t dwCredFormat;
};

struct SecPkgContext_StreamSizes {
    std::uint32_t cbHeader;
    std::uint32_t cbTrailer;
    std::uint32_t cbMaximumMessage;
    std::uint32_t cBuffers;
    std::uint32_t cbBlockSize;
};

struct SecPkgContext_ConnectionInfo {
    std::uint32_t dwProtocol;
    std::uint32_t aiCipher;
    std::uint32_t dwCipherStrength;
    std::uint32_t aiHash;
    std::uint32_t dwHashStrength;
    std::uint32_t aiExch;
    std::uint32_t dwExchStrength;
};

inline constexpr const char *UNISP_NAME_A = "Microsoft Unified Security Protocol Provider";

constexpr std::uint32_t SCHANNEL_CRED_VERSION = 4;
constexpr std::uint32_t SECPKG_CRED_INBOUND = 1;
constexpr std::uint32_t SECPKG_CRED_OUTBOUND = 2;
constexpr std::uint32_t SECURITY_NATIVE_DREP = 0x10;
constexpr std::uint32_t SECBUFFER_VERSION = 0;

constexpr std::uint32_t SECBUFFER_EMPTY = 0;
constexpr std::uint32_t SECBUFFER_DATA = 1;
constexpr std::uint32_t SECBUFFER_TOKEN = 2;
constexpr std::uint32_t SECBUFFER_EXTRA = 5;
constexpr std::uint32_t SECBUFFER_STREAM_TRAILER = 6;
constexpr std::uint32_t SECBUFFER_STREAM_HEADER = 7;

constexpr std::uint32_t ISC_REQ_REPLAY_DETECT = 0x4;
constexpr std::uint32_t ISC_REQ_SEQUENCE_DETECT = 0x8;
constexpr std::uint32_t ISC_REQ_CONFIDENTIALITY = 0x10;
constexpr std::uint32_t ISC_REQ_ALLOCATE_MEMORY = 0x100;
constexpr std::uint32_t ISC_REQ_EXTENDED_ERROR = 0x4000;
constexpr std::uint32_t ISC_REQ_STREAM = 0x8000;
constexpr std::uint32_t ISC_REQ_MANUAL_CRED_VALIDATION = 0x80000;
constexpr std::uint32_t ASC_REQ_ALLOCATE_MEMORY = 0x100;

constexpr std::uint32_t SECPKG_ATTR_STREAM_SIZES = 4;
constexpr std::uint32_t SECPKG_ATTR_CONNECTION_INFO = 0x5A;

constexpr std::uint32_t SP_PROT_TLS1_2_SERVER = 0x400;
constexpr std::uint32_t SP_PROT_TLS1_2_CLIENT = 0x800;

constexpr std::uint32_t CALG_RSA_KEYX = 0xA400;
constexpr std::uint32_t CALG_DH_EPHEM = 0xAA02;
constexpr std::uint32_t CALG_ECDH_EPHEM = 0xAE06;
constexpr std::uint32_t CALG_AES_128 = 0x660E;
constexpr std::uint32_t CALG_AES_256 = 0x6610;
constexpr std::uint32_t CALG_SHA1 = 0x8004;
constexpr std::uint32_t CALG_SHA_256 = 0x800C;
constexpr std::uint32_t CALG_SHA_384 = 0x800D;

constexpr SECURITY_STATUS SEC_E_OK = 0;
constexpr SECURITY_STATUS SEC_I_CONTINUE_NEEDED = 0x00090312;
constexpr SECURITY_STATUS SEC_I_CONTEXT_EXPIRED = 0x00090317;
constexpr SECURITY_STATUS SEC_I_INCOMPLETE_CREDENTIALS = 0x00090320;
constexpr SECURITY_STATUS SEC_E_INSUFFICIENT_MEMORY = static_cast<SECURITY_STATUS>(0x80090300);
constexpr SECURITY_STATUS SEC_E_INVALID_HANDLE = static_cast<SECURITY_STATUS>(0x80090301);
constexpr SECURITY_STATUS SEC_E_UNSUPPORTED_FUNCTION = static_cast<SECURITY_STATUS>(0x80090302);
constexpr SECURITY_STATUS SEC_E_SECPKG_NOT_FOUND = static_cast<SECURITY_STATUS>(0x80090305);
constexpr SECURITY_STATUS SEC_E_INVALID_TOKEN = static_cast<SECURITY_STATUS>(0x80090308);
constexpr SECURITY_STATUS SEC_E_NO_CREDENTIALS = static_cast<SECURITY_STATUS>(0x8009030E);
constexpr SECURITY_STATUS SEC_E_INCOMPLETE_MESSAGE = static_cast<SECURITY_STATUS>(0x80090318);
constexpr SECURITY_STATUS SEC_E_BUFFER_TOO_SMALL = static_cast<SECURITY_STATUS>(0x80090321);
constexpr SECURITY_STATUS SEC_E_WRONG_PRINCIPAL = static_cast<SECURITY_STATUS>(0x80090322);
constexpr SECURITY_STATUS SEC_E_UNTRUSTED_ROOT = static_cast<SECURITY_STATUS>(0x80090325);
constexpr SECURITY_STATUS SEC_E_ILLEGAL_MESSAGE = static_cast<SECURITY_STATUS>(0x80090326);
constexpr SECURITY_STATUS SEC_E_DECRYPT_FAILURE = static_cast<SECURITY_STATUS>(0x80090330);

SECURITY_STATUS AcquireCredentialsHandleA(const char *principal, const char *package, std::uint32_t credentialUse,
                                          void *logonId, void *authData, void *getKeyFunction, void *getKeyArgument,
                                          CredHandle *credential, TimeStamp *expiry);
SECURITY_STATUS FreeCredentialsHandle(CredHandle *credential);

// The client side of the handshake. The first call (no context) creates the context into newContext and yields
// the first token; each later call takes the peer's bytes in input buffer 0 (SECBUFFER_TOKEN) and reports bytes it
// did not consume in input buffer 1 as SECBUFFER_EXTRA.
SECURITY_STATUS InitializeSecurityContextA(CredHandle *credential, CtxtHandle *context, const char *targetName,
                                           std::uint32_t contextRequest, std::uint32_t reserved1,
                                           std::uint32_t targetDataRepresentation, SecBufferDesc *input,
                                           std::uint32_t reserved2, CtxtHandle *newContext, SecBufferDesc *output,
                                           std::uint32_t *contextAttributes, TimeStamp *expiry);
// The server side of the handshake, token for token like the client side. The first call (no context) creates the
// context into newContext only from a whole first record; an incomplete one gives SEC_E_INCOMPLETE_MESSAGE and no
// context. A client credential gives SEC_E_NO_CREDENTIALS.
SECURITY_STATUS AcceptSecurityContext(CredHandle *credential, CtxtHandle *context, SecBufferDesc *input,
                                      std::uint32_t contextRequest, std::uint32_t targetDataRepresentation,
                                      CtxtHandle *newContext, SecBufferDesc *output, std::uint32_t *contextAttributes,
                                      TimeStamp *expiry);
SECURITY_STATUS QueryContextAttributesA(CtxtHandle *context, std::uint32_t attribute, void *buffer);
SECURITY_STATUS EncryptMessage(CtxtHandle *context, std::uint32_t qualityOfProtection, SecBufferDesc *message,
                               std::uint32_t sequenceNumber);
SECURITY_STATUS DecryptMessage(CtxtHandle *context, SecBufferDesc *message, std::uint32_t sequenceNumber,
                               std::uint32_t *qualityOfProtection);
SECURITY_STATUS DeleteSecurityContext(CtxtHandle *context);
SECURITY_STATUS FreeContextBuffer(void *buffer);

} // namespace win
