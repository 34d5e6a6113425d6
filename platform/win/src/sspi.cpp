// sspi.cpp - the TLS package's credential, handshake and record calls over OpenSSL.
//
// A credential is an SSL_CTX; a context is an SSL object between two memory buffers, so the caller moves every byte
// over its own socket. Handshake input is fed one whole TLS record at a time: an incomplete record is reported
// without consuming anything, and the bytes after the record that completes the handshake come back as
// SECBUFFER_EXTRA. With a target name the server's chain is checked against the default CA paths and
// PLATWIN_TLS_CAFILE and its certificate must carry that name. A server credential holds the certificate and key
// of one store context; the server side creates its context only once a whole first record has arrived.
#include "win/sspi.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <string>
#include <vector>

#include "certificate.h"

namespace {

// Stored in dwUpper beside the object's address in dwLower. The two tags differ, so a credential
// handle passed where a context is expected is refused, and a handle zeroed after its release
// matches neither.
constexpr std::uintptr_t credentialTag = 0x43524544; // marks a live credential handle
constexpr std::uintptr_t contextTag = 0x43545854;    // marks a live context handle
// A TLS record header is one type byte, two version bytes and a two-byte body length.
constexpr std::size_t recordHeaderSize = 5;
// The largest record body accepted, 18432 bytes. It also sizes the plain text buffer in
// DecryptMessage, so one read there can take everything a single record holds.
constexpr std::size_t maximumRecordBody = 16384 + 2048;
// The most plain text one TLS record can carry. EncryptMessage refuses more, because it lays
// exactly one record over the caller's buffers.
constexpr std::uint32_t maximumMessage = 16384;

// Holds one reference to the SSL_CTX. Each SSL made from it takes a reference of its own, so a
// context keeps working after its credential has been released.
struct Credential {
    SSL_CTX *ctx = nullptr;
    bool server = false;
};

struct Context {
    SSL *ssl = nullptr;
    BIO *input = nullptr;  // bytes from the peer, read by OpenSSL
    BIO *output = nullptr; // bytes OpenSSL wants sent
    // Set on the client side only, when the caller did not ask to validate the certificate itself;
    // a server context keeps false.
    bool checkPeer = false;
    // Separates the two phases of a context: handshake calls refuse it once true, while queries,
    // encryption and decryption refuse it until then. A bad certificate verdict sets it back to
    // false.
    bool established = false;
};

Credential *credentialOf(const win::CredHandle *handle) {
    if (handle == nullptr || handle->dwUpper != credentialTag || handle->dwLower == 0) {
        return nullptr;
    }
    return reinterpret_cast<Credential *>(handle->dwLower);
}

Context *contextOf(const win::CtxtHandle *handle) {
    if (handle == nullptr || handle->dwUpper != contextTag || handle->dwLower == 0) {
        return nullptr;
    }
    return reinterpret_cast<Context *>(handle->dwLower);
}

void freeContext(Context *context) {
    if (context != nullptr) {
        SSL_free(context->ssl); // frees both memory buffers attached to it
        delete context;
    }
}

// Length of the first whole record in the bytes, or 0 when they do not yet hold one.
std::size_t wholeRecord(const unsigned char *bytes, std::size_t size) {
    if (size < recordHeaderSize) {
        return 0;
    }
    // The body length is big-endian: bytes 3 and 4 of 0x01 0x2C give 256 + 44 = 300, so the whole
    // record takes 305 bytes and an input of 304 still yields 0.
    std::size_t body = (static_cast<std::size_t>(bytes[3]) << 8) | bytes[4];
    if (size < recordHeaderSize + body) {
        return 0;
    }
    return recordHeaderSize + body;
}

// Tells input that can never become a record from input that is merely short. Text such as "GET /"
// starts with byte 71, outside 20 to 24, and is refused at once; otherwise its letters would be
// read as a length and the caller would wait for bytes that never come.
bool plausibleRecordHeader(const unsigned char *bytes, std::size_t size) {
    if (size < recordHeaderSize) {
        return true; // cannot tell yet
    }
    std::size_t body = (static_cast<std::size_t>(bytes[3]) << 8) | bytes[4];
    return bytes[0] >= 20 && bytes[0] <= 24 && bytes[1] == 3 && body <= maximumRecordBody;
}

// Empties the output buffer as it reads, so a second call returns nothing until OpenSSL writes
// again. EncryptMessage and DecryptMessage also call it just to discard what is queued.
std::vector<unsigned char> pendingOutput(Context &context) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(BIO_ctrl_pending(context.output)));
    if (!bytes.empty()) {
        int n = BIO_read(context.output, bytes.data(), static_cast<int>(bytes.size()));
        bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    return bytes;
}

// Hands the pending handshake bytes to the caller as the output token.
win::SECURITY_STATUS giveToken(Context &context, std::uint32_t request, win::SecBufferDesc *output) {
    // The bytes leave the context here, before the output buffers are examined, so each handshake
    // byte is offered to the caller once.
    std::vector<unsigned char> bytes = pendingOutput(context);
    // Having nowhere to put a token is an error only when there is something to send.
    if (output == nullptr || output->cBuffers < 1 || output->pBuffers == nullptr) {
        return bytes.empty() ? win::SEC_E_OK : win::SEC_E_INVALID_TOKEN;
    }
    win::SecBuffer &token = output->pBuffers[0];
    token.BufferType = win::SECBUFFER_TOKEN;
    // The memory comes from malloc because FreeContextBuffer releases it with free. A step with
    // nothing to send leaves a null pointer and length 0 instead of an empty allocation.
    if (request & win::ISC_REQ_ALLOCATE_MEMORY) {
        token.pvBuffer = nullptr;
        token.cbBuffer = 0;
        if (!bytes.empty()) {
            auto *memory = static_cast<unsigned char *>(std::malloc(bytes.size()));
            if (memory == nullptr) {
                return win::SEC_E_INSUFFICIENT_MEMORY;
            }
            std::memcpy(memory, bytes.data(), bytes.size());
            token.pvBuffer = memory;
            token.cbBuffer = static_cast<std::uint32_t>(bytes.size());
        }
        return win::SEC_E_OK;
    }
    // With the caller's own memory, cbBuffer is the capacity on the way in and the token's length
    // on the way out.
    if (bytes.size() > token.cbBuffer || (token.pvBuffer == nullptr && !bytes.empty())) {
        return win::SEC_E_BUFFER_TOO_SMALL;
    }
    if (!bytes.empty()) {
        std::memcpy(token.pvBuffer, bytes.data(), bytes.size());
    }
    token.cbBuffer = static_cast<std::uint32_t>(bytes.size());
    return win::SEC_E_OK;
}

// Lets OpenSSL's own parser decide, for IPv4 and IPv6 alike; the parsed value serves only as the
// answer, and freeing a null one does nothing.
bool isIpAddress(const std::string &name) {
    ASN1_OCTET_STRING *parsed = a2i_IPADDRESS(name.c_str());
    bool ip = parsed != nullptr;
    ASN1_OCTET_STRING_free(parsed);
    return ip;
}

// The verdict on the server's certificate once the handshake is through.
win::SECURITY_STATUS peerVerdict(Context &context) {
    // The certificate's presence has to be tested before the verify result is read, since OpenSSL
    // reports X509_V_OK when the peer sent no certificate at all.
    X509 *peer = SSL_get1_peer_certificate(context.ssl);
    if (peer == nullptr) {
        return win::SEC_E_UNTRUSTED_ROOT;
    }
    // SSL_get1_peer_certificate returned a reference of our own; only its presence mattered, so it
    // is dropped at once.
    X509_free(peer);
    long result = SSL_get_verify_result(context.ssl);
    if (result == X509_V_OK) {
        return win::SEC_E_OK;
    }
    // Only a name or address mismatch gets its own status. Every other verification error, an
    // expired certificate as much as an unknown issuer, is reported as an untrusted root.
    if (result == X509_V_ERR_HOSTNAME_MISMATCH || result == X509_V_ERR_IP_ADDRESS_MISMATCH) {
        return win::SEC_E_WRONG_PRINCIPAL;
    }
    return win::SEC_E_UNTRUSTED_ROOT;
}

// What every handshake call reports before it starts: the attributes granted, no expiry, and an empty output token
// when the package is to allocate it.
void prepareStep(std::uint32_t granted, std::uint32_t request, win::SecBufferDesc *output, std::uint32_t *attributes,
                 win::TimeStamp *expiry) {
    if (attributes != nullptr) {
        *attributes = granted;
    }
    if (expiry != nullptr) {
        *expiry = INT64_MAX;
    }
    // Clearing the token first means that a step failing before giveToken leaves null, not a stale
    // pointer the caller might free. Without the allocate flag the fields are input, the caller's
    // memory and its capacity, and must stay.
    if (output != nullptr && output->cBuffers >= 1 && output->pBuffers != nullptr &&
        (request & win::ISC_REQ_ALLOCATE_MEMORY)) {
        output->pBuffers[0].pvBuffer = nullptr;
        output->pBuffers[0].cbBuffer = 0;
    }
}

// A context of either side over two fresh memory buffers; null when memory runs out.
Context *newContext(SSL_CTX *ctx) {
    // Allocation failure has to come back as a status, so the throwing form of new is avoided
    // here.
    auto *context = new (std::nothrow) Context{};
    if (context == nullptr) {
        return nullptr;
    }
    context->ssl = SSL_new(ctx);
    // An empty memory BIO asks for a retry instead of signalling end of file, which is why a
    // handshake short of input shows up as SSL_ERROR_WANT_READ.
    context->input = BIO_new(BIO_s_mem());
    context->output = BIO_new(BIO_s_mem());
    // The buffers are not attached to the SSL yet, so each piece is freed on its own; the OpenSSL
    // free functions accept the null ones.
    if (context->ssl == nullptr || context->input == nullptr || context->output == nullptr) {
        BIO_free(context->input);
        BIO_free(context->output);
        SSL_free(context->ssl);
        delete context;
        return nullptr;
    }
    // From here the SSL owns both buffers. The pointers kept in the context are for feeding and
    // draining only and must not be freed separately.
    SSL_set_bio(context->ssl, context->input, context->output);
    return context;
}

// Passes ownership to the caller, who holds the context until DeleteSecurityContext. Callers do
// this last, once the step can no longer fail.
void handOut(Context *context, win::CtxtHandle *handle) {
    handle->dwLower = reinterpret_cast<std::uintptr_t>(context);
    handle->dwUpper = contextTag;
}

// An SSL_CTX of the given side speaking TLS 1.2 only.
SSL_CTX *newTls12(const SSL_METHOD *method) {
    SSL_CTX *ctx = SSL_CTX_new(method);
    if (ctx != nullptr) {
        // Equal lower and upper bounds pin the version. QueryContextAttributesA relies on this
        // when it reports TLS 1.2 without asking the connection.
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    }
    return ctx;
}

// The server's SSL_CTX with the one certificate of the record and its key; SEC_E_NO_CREDENTIALS without them.
win::SECURITY_STATUS serverContext(const win::SCHANNEL_CRED *record, SSL_CTX *&ctx) {
    if (record == nullptr || record->cCreds != 1 || record->paCred == nullptr) {
        return win::SEC_E_NO_CREDENTIALS;
    }
    X509 *certificate = win::detail::certificateOf(record->paCred[0]);
    EVP_PKEY *key = win::detail::privateKeyOf(record->paCred[0]);
    if (certificate == nullptr || key == nullptr) {
        return win::SEC_E_NO_CREDENTIALS;
    }
    ctx = newTls12(TLS_server_method());
    if (ctx == nullptr) {
        return win::SEC_E_INSUFFICIENT_MEMORY;
    }
    // Loading the pair takes references of the SSL_CTX's own. A key that does not belong to the
    // certificate is caught here, when the credential is acquired, instead of in a later
    // handshake; ctx is reset to null so that the caller never sees the freed pointer.
    if (SSL_CTX_use_certificate(ctx, certificate) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
        SSL_CTX_free(ctx);
        ctx = nullptr;
        return win::SEC_E_NO_CREDENTIALS;
    }
    return win::SEC_E_OK;
}

// Runs the handshake with no input, which produces the client's first message as the token. The
// context reaches the caller only after that token has been delivered; on any earlier failure it
// is freed here, leaving the caller nothing to delete.
win::SECURITY_STATUS startClient(Credential &credential, const char *targetName, std::uint32_t request,
                                 win::CtxtHandle *newContextHandle, win::SecBufferDesc *output) {
    if (newContextHandle == nullptr) {
        return win::SEC_E_INVALID_HANDLE;
    }
    Context *context = newContext(credential.ctx);
    if (context == nullptr) {
        return win::SEC_E_INSUFFICIENT_MEMORY;
    }
    SSL_set_connect_state(context->ssl);
    std::string target = targetName != nullptr ? targetName : "";
    context->checkPeer = (request & win::ISC_REQ_MANUAL_CRED_VALIDATION) == 0;
    if (!target.empty()) {
        // An address is matched against the certificate's IP entries and is not sent as a server
        // name, since that TLS extension carries host names only. A host name is sent even when
        // the caller validates the certificate itself, so that the server can choose the right
        // one.
        if (isIpAddress(target)) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(context->ssl), target.c_str());
        } else {
            SSL_set_tlsext_host_name(context->ssl, target.c_str());
            if (context->checkPeer) {
                SSL_set1_host(context->ssl, target.c_str());
            }
        }
    }
    // SSL_get_error also looks at the thread's error queue; an entry left by an earlier OpenSSL
    // call would make a plain wait for input look like a failure.
    ERR_clear_error();
    int rc = SSL_do_handshake(context->ssl);
    // With nothing in the input buffer, waiting for the server's answer is the expected outcome
    // here.
    if (rc <= 0 && SSL_get_error(context->ssl, rc) != SSL_ERROR_WANT_READ) {
        freeContext(context);
        return win::SEC_E_ILLEGAL_MESSAGE;
    }
    win::SECURITY_STATUS tokenStatus = giveToken(*context, request, output);
    if (tokenStatus != win::SEC_E_OK) {
        freeContext(context);
        return tokenStatus;
    }
    handOut(context, newContextHandle);
    return win::SEC_I_CONTINUE_NEEDED;
}

// The state of the first record in input buffer 0: SEC_E_OK when it is whole, else why the input cannot be used.
win::SECURITY_STATUS firstRecordStatus(win::SecBufferDesc *input) {
    if (input == nullptr || input->cBuffers < 1 || input->pBuffers == nullptr) {
        return win::SEC_E_INVALID_TOKEN;
    }
    const win::SecBuffer &token = input->pBuffers[0];
    const auto *bytes = static_cast<const unsigned char *>(token.pvBuffer);
    // A null buffer counts as empty whatever length it states, and so ends as
    // SEC_E_INCOMPLETE_MESSAGE.
    std::size_t size = bytes != nullptr ? token.cbBuffer : 0;
    if (!plausibleRecordHeader(bytes, size)) {
        return win::SEC_E_ILLEGAL_MESSAGE;
    }
    return wholeRecord(bytes, size) == 0 ? win::SEC_E_INCOMPLETE_MESSAGE : win::SEC_E_OK;
}

// Feeds the whole records of input buffer 0 to the handshake until it completes, reports the bytes after them as
// SECBUFFER_EXTRA in input buffer 1 and hands out what the handshake wants sent. SEC_E_OK once it is complete.
win::SECURITY_STATUS feedHandshake(Context &context, std::uint32_t request, win::SecBufferDesc *input,
                                   win::SecBufferDesc *output) {
    // Cleared before any return, so the caller cannot mistake an old value in buffer 1 for
    // leftover bytes of this call.
    if (input != nullptr && input->cBuffers > 1 && input->pBuffers != nullptr) {
        input->pBuffers[1].BufferType = win::SECBUFFER_EMPTY;
        input->pBuffers[1].cbBuffer = 0;
    }
    if (win::SECURITY_STATUS status = firstRecordStatus(input); status != win::SEC_E_OK) {
        return status; // nothing consumed
    }
    win::SecBuffer &token = input->pBuffers[0];
    const auto *bytes = static_cast<const unsigned char *>(token.pvBuffer);
    std::size_t size = token.cbBuffer;
    std::size_t offset = 0;
    bool failed = false;
    // Stops at the record that completes the handshake, because what follows is application data
    // meant for DecryptMessage. For records of 100 and 50 bytes and 20 bytes of an unfinished
    // third, offset ends at 150 and 20 bytes are left over; had the first record completed the
    // handshake, 70 would be.
    while (offset < size && !context.established) {
        if (!plausibleRecordHeader(bytes + offset, size - offset)) {
            failed = true;
            break;
        }
        std::size_t record = wholeRecord(bytes + offset, size - offset);
        if (record == 0) {
            break; // the tail waits for more bytes
        }
        BIO_write(context.input, bytes + offset, static_cast<int>(record));
        offset += record;
        ERR_clear_error();
        int rc = SSL_do_handshake(context.ssl);
        if (rc == 1) {
            context.established = true;
        } else if (SSL_get_error(context.ssl, rc) != SSL_ERROR_WANT_READ) {
            failed = true;
            break;
        }
    }
    // Only the length is given: the leftover is the last cbBuffer bytes of input buffer 0, which
    // the caller keeps and puts in front of what it receives next.
    if (offset < size && input->cBuffers > 1) {
        input->pBuffers[1].BufferType = win::SECBUFFER_EXTRA;
        input->pBuffers[1].cbBuffer = static_cast<std::uint32_t>(size - offset);
    }
    win::SECURITY_STATUS tokenStatus = giveToken(context, request, output); // an alert goes out on failure too
    // A failed handshake outranks any problem in delivering the token, so the caller sees the
    // cause even when the alert could not be handed out.
    if (failed) {
        context.established = false;
        return win::SEC_E_ILLEGAL_MESSAGE;
    }
    if (tokenStatus != win::SEC_E_OK) {
        return tokenStatus;
    }
    return context.established ? win::SEC_E_OK : win::SEC_I_CONTINUE_NEEDED;
}

// Adds the certificate check to the shared handshake step, on the one call that completes it. A
// bad verdict clears established, so the data calls refuse the context, but it stays allocated
// until the caller deletes it.
win::SECURITY_STATUS continueClient(Context &context, std::uint32_t request, win::SecBufferDesc *input,
                                    win::SecBufferDesc *output) {
    win::SECURITY_STATUS status = feedHandshake(context, request, input, output);
    if (status == win::SEC_E_OK && context.checkPeer) {
        win::SECURITY_STATUS verdict = peerVerdict(context);
        if (verdict != win::SEC_E_OK) {
            context.established = false;
            return verdict;
        }
    }
    return status;
}

std::uint32_t cipherAlgorithm(const SSL_CIPHER *cipher) {
    // Only the AES key size is told apart, not the mode; a cipher outside these four gives 0.
    switch (SSL_CIPHER_get_cipher_nid(cipher)) {
    case NID_aes_128_gcm:
    case NID_aes_128_cbc:
        return win::CALG_AES_128;
    case NID_aes_256_gcm:
    case NID_aes_256_cbc:
        return win::CALG_AES_256;
    default:
        return 0;
    }
}

std::uint32_t hashAlgorithm(const SSL_CIPHER *cipher, std::uint32_t &strength) {
    // This is the digest of the handshake's key derivation. For a suite ending in SHA384 it is 48
    // bytes long, so strength becomes 384.
    const EVP_MD *digest = SSL_CIPHER_get_handshake_digest(cipher);
    strength = digest != nullptr ? static_cast<std::uint32_t>(EVP_MD_get_size(digest) * 8) : 0;
    switch (digest != nullptr ? EVP_MD_get_type(digest) : 0) {
    case NID_sha1:
        return win::CALG_SHA1;
    case NID_sha256:
        return win::CALG_SHA_256;
    case NID_sha384:
        return win::CALG_SHA_384;
    default:
        return 0;
    }
}

std::uint32_t exchangeAlgorithm(const SSL_CIPHER *cipher) {
    // Names how the session key was agreed, not how the server signed; a method outside these
    // three gives 0.
    switch (SSL_CIPHER_get_kx_nid(cipher)) {
    case NID_kx_ecdhe:
        return win::CALG_ECDH_EPHEM;
    case NID_kx_dhe:
        return win::CALG_DH_EPHEM;
    case NID_kx_rsa:
        return win::CALG_RSA_KEYX;
    default:
        return 0;
    }
}

} // namespace

namespace win {

SECURITY_STATUS AcquireCredentialsHandleA(const char *, const char *package, std::uint32_t credentialUse, void *,
                                          void *authData, void *, void *, CredHandle *credential, TimeStamp *expiry) {
    if (package == nullptr || std::strcmp(package, UNISP_NAME_A) != 0) {
        return SEC_E_SECPKG_NOT_FOUND;
    }
    if (credential == nullptr) {
        return SEC_E_INVALID_HANDLE;
    }
    // Any use other than exactly inbound makes a client credential, for which authData is not
    // read.
    const bool server = credentialUse == SECPKG_CRED_INBOUND;
    SSL_CTX *ctx = nullptr;
    if (server) {
        SECURITY_STATUS status = serverContext(static_cast<const SCHANNEL_CRED *>(authData), ctx);
        if (status != SEC_E_OK) {
            return status;
        }
    } else {
        ctx = newTls12(TLS_client_method());
        if (ctx == nullptr) {
            return SEC_E_INSUFFICIENT_MEMORY;
        }
        // With this mode a bad chain does not break off the handshake; OpenSSL still verifies it
        // and keeps the result for peerVerdict.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr); // the verdict is taken after the handshake
        SSL_CTX_set_default_verify_paths(ctx);
        // The file adds to the default CA paths and does not replace them; an unset or empty
        // variable leaves just the defaults.
        if (const char *caFile = std::getenv("PLATWIN_TLS_CAFILE"); caFile != nullptr && *caFile != '\0') {
            SSL_CTX_load_verify_locations(ctx, caFile, nullptr);
        }
    }
    auto *object = new (std::nothrow) Credential{ctx, server};
    // Nothing else refers to the SSL_CTX yet, so it has to be released here.
    if (object == nullptr) {
        SSL_CTX_free(ctx);
        return SEC_E_INSUFFICIENT_MEMORY;
    }
    credential->dwLower = reinterpret_cast<std::uintptr_t>(object);
    credential->dwUpper = credentialTag;
    if (expiry != nullptr) {
        *expiry = INT64_MAX;
    }
    return SEC_E_OK;
}

SECURITY_STATUS FreeCredentialsHandle(CredHandle *credential) {
    Credential *object = credentialOf(credential);
    if (object == nullptr) {
        return SEC_E_INVALID_HANDLE;
    }
    SSL_CTX_free(object->ctx);
    delete object;
    // Zeroing the handle makes a second release of it return SEC_E_INVALID_HANDLE.
    credential->dwLower = 0;
    credential->dwUpper = 0;
    return SEC_E_OK;
}

SECURITY_STATUS InitializeSecurityContextA(CredHandle *credential, CtxtHandle *context, const char *targetName,
                                           std::uint32_t contextRequest, std::uint32_t, std::uint32_t,
                                           SecBufferDesc *input, std::uint32_t, CtxtHandle *newContext,
                                           SecBufferDesc *output, std::uint32_t *contextAttributes, TimeStamp *expiry) {
    Credential *object = credentialOf(credential);
    if (object == nullptr) {
        return SEC_E_INVALID_HANDLE;
    }
    // Manual validation is taken out of the granted attributes even when requested; the request
    // itself is passed on unchanged.
    prepareStep(contextRequest & ~ISC_REQ_MANUAL_CRED_VALIDATION, contextRequest, output, contextAttributes, expiry);
    // A null context marks the first call, which ignores the input and fills newContext; later
    // calls pass that context back together with the server's bytes.
    if (context == nullptr) {
        return startClient(*object, targetName, contextRequest, newContext, output);
    }
    Context *existing = contextOf(context);
    if (existing == nullptr || existing->established) {
        return SEC_E_INVALID_HANDLE;
    }
    return continueClient(*existing, contextRequest, input, output);
}

SECURITY_STATUS AcceptSecurityContext(CredHandle *credential, CtxtHandle *context, SecBufferDesc *input,
                                      std::uint32_t contextRequest, std::uint32_t, CtxtHandle *newContextHandle,
                                      SecBufferDesc *output, std::uint32_t *contextAttributes, TimeStamp *expiry) {
    Credential *object = credentialOf(credential);
    if (object == nullptr) {
        return SEC_E_INVALID_HANDLE;
    }
    // A client credential has no certificate and its SSL_CTX uses the client method, so it cannot
    // answer a handshake.
    if (!object->server) {
        return SEC_E_NO_CREDENTIALS;
    }
    prepareStep(contextRequest, contextRequest, output, contextAttributes, expiry);
    if (context != nullptr) {
        Context *existing = contextOf(context);
        // A finished handshake cannot be continued, which rules out renegotiation through this
        // call.
        if (existing == nullptr || existing->established) {
            return SEC_E_INVALID_HANDLE;
        }
        return feedHandshake(*existing, contextRequest, input, output);
    }
    // The first call makes the context only from a whole first record, so an incomplete one leaves nothing behind
    // and the caller simply calls again without a context.
    if (newContextHandle == nullptr) {
        return SEC_E_INVALID_HANDLE;
    }
    if (SECURITY_STATUS status = firstRecordStatus(input); status != SEC_E_OK) {
        return status;
    }
    Context *created = newContext(object->ctx);
    if (created == nullptr) {
        return SEC_E_INSUFFICIENT_MEMORY;
    }
    SSL_set_accept_state(created->ssl);
    SECURITY_STATUS status = feedHandshake(*created, contextRequest, input, output);
    // On failure the new context is freed and no handle is written, though an alert may already be
    // in the output token. In a later call a failure leaves the context with the caller.
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
        freeContext(created);
        return status;
    }
    handOut(created, newContextHandle);
    return status;
}

SECURITY_STATUS QueryContextAttributesA(CtxtHandle *context, std::uint32_t attribute, void *buffer) {
    Context *object = contextOf(context);
    if (object == nullptr || !object->established) {
        return SEC_E_INVALID_HANDLE;
    }
    if (buffer == nullptr) {
        return SEC_E_INVALID_TOKEN;
    }
    // Callers size their buffers from these values: EncryptMessage fills a header of exactly
    // recordHeaderSize and takes at most maximumMessage bytes.
    if (attribute == SECPKG_ATTR_STREAM_SIZES) {
        auto *sizes = static_cast<SecPkgContext_StreamSizes *>(buffer);
        *sizes = SecPkgContext_StreamSizes{static_cast<std::uint32_t>(recordHeaderSize), 256, maximumMessage, 4, 16};
        return SEC_E_OK;
    }
    if (attribute == SECPKG_ATTR_CONNECTION_INFO) {
        auto *info = static_cast<SecPkgContext_ConnectionInfo *>(buffer);
        *info = SecPkgContext_ConnectionInfo{};
        info->dwProtocol = SSL_is_server(object->ssl) ? SP_PROT_TLS1_2_SERVER : SP_PROT_TLS1_2_CLIENT;
        if (const SSL_CIPHER *cipher = SSL_get_current_cipher(object->ssl); cipher != nullptr) {
            info->aiCipher = cipherAlgorithm(cipher);
            info->dwCipherStrength = static_cast<std::uint32_t>(SSL_CIPHER_get_bits(cipher, nullptr));
            info->aiHash = hashAlgorithm(cipher, info->dwHashStrength);
            info->aiExch = exchangeAlgorithm(cipher);
        }
        EVP_PKEY *key = nullptr;
        // Only an ephemeral exchange has such a key; with plain RSA exchange the strength stays 0.
        // A P-256 key gives 256. The call returns a reference that is released below.
        if (SSL_get_peer_tmp_key(object->ssl, &key) == 1 && key != nullptr) {
            info->dwExchStrength = static_cast<std::uint32_t>(EVP_PKEY_get_bits(key));
            EVP_PKEY_free(key);
        }
        return SEC_E_OK;
    }
    return SEC_E_UNSUPPORTED_FUNCTION;
}

SECURITY_STATUS EncryptMessage(CtxtHandle *context, std::uint32_t, SecBufferDesc *message, std::uint32_t) {
    Context *object = contextOf(context);
    if (object == nullptr || !object->established) {
        return SEC_E_INVALID_HANDLE;
    }
    if (message == nullptr || message->pBuffers == nullptr) {
        return SEC_E_INVALID_TOKEN;
    }
    SecBuffer *header = nullptr;
    SecBuffer *data = nullptr;
    SecBuffer *trailer = nullptr;
    // Buffers are found by type, so their order is free; the first of each type is used and any
    // others are left alone.
    for (std::uint32_t i = 0; i < message->cBuffers; ++i) {
        SecBuffer &buffer = message->pBuffers[i];
        if (buffer.BufferType == SECBUFFER_STREAM_HEADER && header == nullptr) {
            header = &buffer;
        } else if (buffer.BufferType == SECBUFFER_DATA && data == nullptr) {
            data = &buffer;
        } else if (buffer.BufferType == SECBUFFER_STREAM_TRAILER && trailer == nullptr) {
            trailer = &buffer;
        }
    }
    if (header == nullptr || data == nullptr || trailer == nullptr || header->pvBuffer == nullptr ||
        (data->pvBuffer == nullptr && data->cbBuffer > 0) || trailer->pvBuffer == nullptr) {
        return SEC_E_INVALID_TOKEN;
    }
    if (data->cbBuffer > maximumMessage) {
        return SEC_E_BUFFER_TOO_SMALL;
    }
    // No record is made for empty data; zero lengths all round tell the caller there is nothing to
    // send.
    if (data->cbBuffer == 0) {
        header->cbBuffer = 0;
        trailer->cbBuffer = 0;
        return SEC_E_OK;
    }
    ERR_clear_error();
    int written = SSL_write(object->ssl, data->pvBuffer, static_cast<int>(data->cbBuffer));
    if (written != static_cast<int>(data->cbBuffer)) {
        // Drops anything half produced, so it cannot end up in front of a later record.
        pendingOutput(*object);
        return SEC_E_ILLEGAL_MESSAGE;
    }
    std::vector<unsigned char> record = pendingOutput(*object);
    std::size_t plain = data->cbBuffer;
    // What does not fit header and data goes to the trailer. With AES-GCM, 100 plain bytes become
    // a 129-byte record, an 8-byte nonce and a 16-byte tag being added to the body, so the trailer
    // must hold 129 - 5 - 100 = 24 bytes.
    if (record.size() < recordHeaderSize + plain || record.size() - recordHeaderSize - plain > trailer->cbBuffer ||
        header->cbBuffer < recordHeaderSize) {
        return SEC_E_BUFFER_TOO_SMALL;
    }
    // The record is laid over the three buffers in order; when they are contiguous, as the callers allocate them,
    // the whole record lies from the header on.
    std::memcpy(header->pvBuffer, record.data(), recordHeaderSize);
    // The caller's plain text is overwritten with the record's bytes; data->cbBuffer keeps its
    // value because the same number of bytes goes back in.
    std::memcpy(data->pvBuffer, record.data() + recordHeaderSize, plain);
    std::memcpy(trailer->pvBuffer, record.data() + recordHeaderSize + plain, record.size() - recordHeaderSize - plain);
    header->cbBuffer = static_cast<std::uint32_t>(recordHeaderSize);
    trailer->cbBuffer = static_cast<std::uint32_t>(record.size() - recordHeaderSize - plain);
    return SEC_E_OK;
}

SECURITY_STATUS DecryptMessage(CtxtHandle *context, SecBufferDesc *message, std::uint32_t, std::uint32_t *quality) {
    Context *object = contextOf(context);
    if (object == nullptr || !object->established) {
        return SEC_E_INVALID_HANDLE;
    }
    // All four buffers are rewritten on success, as header, data, extra and trailer, so fewer
    // cannot hold the answer.
    if (message == nullptr || message->pBuffers == nullptr || message->cBuffers < 4) {
        return SEC_E_INVALID_TOKEN;
    }
    if (quality != nullptr) {
        *quality = 0;
    }
    SecBuffer *buffers = message->pBuffers;
    auto *bytes = static_cast<unsigned char *>(buffers[0].pvBuffer);
    std::size_t size = bytes != nullptr ? buffers[0].cbBuffer : 0;
    if (!plausibleRecordHeader(bytes, size)) {
        return SEC_E_DECRYPT_FAILURE;
    }
    std::size_t record = wholeRecord(bytes, size);
    if (record == 0) {
        return SEC_E_INCOMPLETE_MESSAGE;
    }
    // Just one record is fed per call; any bytes behind it stay in the caller's memory and are
    // reported as extra.
    BIO_write(object->input, bytes, static_cast<int>(record));
    std::vector<unsigned char> plain(maximumRecordBody);
    ERR_clear_error();
    int n = SSL_read(object->ssl, plain.data(), static_cast<int>(plain.size()));
    std::size_t delivered = 0;
    if (n > 0) {
        delivered = static_cast<std::size_t>(n);
    } else {
        int error = SSL_get_error(object->ssl, n);
        // The peer has closed the TLS session in an orderly way; the buffers are left as they
        // came.
        if (error == SSL_ERROR_ZERO_RETURN) {
            return SEC_I_CONTEXT_EXPIRED;
        }
        if (error != SSL_ERROR_WANT_READ) {
            return SEC_E_DECRYPT_FAILURE;
        }
        // a record without application bytes: nothing to deliver
    }
    pendingOutput(*object);                                         // nothing is owed to the peer after the handshake
    std::memcpy(bytes + recordHeaderSize, plain.data(), delivered); // in place: plain text is never longer
    buffers[0] = SecBuffer{static_cast<std::uint32_t>(recordHeaderSize), SECBUFFER_STREAM_HEADER, bytes};
    buffers[1] = SecBuffer{static_cast<std::uint32_t>(delivered), SECBUFFER_DATA, bytes + recordHeaderSize};
    // If 200 bytes came in and the first record takes 129 of them with 100 of plain text, the
    // results are a header of 5, data of 100, extra of 71 and a trailer of 24. All of them point
    // into the caller's own memory, so nothing here needs freeing.
    if (record < size) {
        buffers[2] = SecBuffer{static_cast<std::uint32_t>(size - record), SECBUFFER_EXTRA, bytes + record};
    } else {
        buffers[2] = SecBuffer{0, SECBUFFER_EMPTY, nullptr};
    }
    buffers[3] = SecBuffer{static_cast<std::uint32_t>(record - recordHeaderSize - delivered), SECBUFFER_STREAM_TRAILER,
                           bytes + recordHeaderSize + delivered};
    return SEC_E_OK;
}

SECURITY_STATUS DeleteSecurityContext(CtxtHandle *context) {
    Context *object = contextOf(context);
    if (object == nullptr) {
        return SEC_E_INVALID_HANDLE;
    }
    freeContext(object);
    // Later calls with this handle are then refused, since contextOf rejects a zero tag.
    context->dwLower = 0;
    context->dwUpper = 0;
    return SEC_E_OK;
}

SECURITY_STATUS FreeContextBuffer(void *buffer) {
    // Matches the malloc in giveToken; a null pointer is accepted and does nothing.
    std::free(buffer);
    return SEC_E_OK;
}

} // namespace win
