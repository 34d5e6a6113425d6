// tcp_ssl.cpp - the TLS record layer of a stream transport, its credentials and both sides of its handshake.
#include "quarto/tcp_ssl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "win/certstore.h"
#include "win/error.h"
#include "win/sspi.h"

namespace quarto::internet::transport::tcp {

namespace {

// Both sides of the handshake pass this value, so a change affects client and server alike.
constexpr std::uint32_t requestFlags = 0xC11C;
constexpr std::uint32_t noDefaultCredentials = 0x10;
constexpr const char *personalStore = "MY";

// The cast to unsigned prints a negative status as eight hexadecimal digits, which fit the buffer.
// A call "X" with status 5 gives "X returned status 0x00000005".
std::string returned(const char *call, win::SECURITY_STATUS status) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%.8x", static_cast<unsigned>(status));
    return std::string(call) + " returned status 0x" + digits;
}

// Both halves all ones is the value context_ starts with, so it marks a transport for which no
// handshake call has created a context. The destructor relies on this to delete only a real one.
bool has_context(const win::CtxtHandle &handle) {
    return !(handle.dwLower == ~std::uintptr_t(0) && handle.dwUpper == ~std::uintptr_t(0));
}

// Acquires the package's credentials with the record's fixed algorithms and flags and the certificate, if any.
win::SECURITY_STATUS acquire(std::uint32_t use, win::PCCERT_CONTEXT certificate, win::CredHandle &handle) {
    // The record points at the local algorithms array and at the certificate parameter itself;
    // both last until the call returns. Without a certificate, the client case, cCreds is 0 and
    // paCred null.
    win::SCHANNEL_CRED record{};
    std::uint32_t algorithms[2] = {win::CALG_RSA_KEYX, win::CALG_DH_EPHEM};
    record.dwVersion = win::SCHANNEL_CRED_VERSION;
    record.cCreds = certificate != nullptr ? 1 : 0;
    record.paCred = certificate != nullptr ? &certificate : nullptr;
    record.cSupportedAlgs = 2;
    record.palgSupportedAlgs = algorithms;
    record.dwFlags = noDefaultCredentials;
    return win::AcquireCredentialsHandleA(nullptr, win::UNISP_NAME_A, use, nullptr, &record, nullptr, nullptr, &handle,
                                          nullptr);
}

} // namespace

ssl::credentials::credentials() {
    win::SECURITY_STATUS status = acquire(win::SECPKG_CRED_OUTBOUND, nullptr, handle_);
    if (status != win::SEC_E_OK) {
        throw security(returned("AcquireCredentialsHandle", status));
    }
}

// Opens the local machine's store read-only, finds a certificate by subject text and acquires
// inbound credentials with it. Once opened, the store is closed on each path out, because no
// destructor would do it.
ssl::credentials::credentials(const std::string &subject) {
    win::HCERTSTORE store =
        win::CertOpenStore(win::CERT_STORE_PROV_SYSTEM_REGISTRY_A, 0, 0,
                           win::CERT_SYSTEM_STORE_LOCAL_MACHINE | win::CERT_STORE_READONLY_FLAG, personalStore);
    if (store == nullptr) {
        throw store_failed(returned("CertOpenSystemStore", static_cast<win::SECURITY_STATUS>(win::GetLastError())));
    }
    win::PCCERT_CONTEXT certificate =
        win::CertFindCertificateInStore(store, win::X509_ASN_ENCODING | win::PKCS_7_ASN_ENCODING, 0,
                                        win::CERT_FIND_SUBJECT_STR_A, subject.c_str(), nullptr);
    if (certificate == nullptr) {
        win::CertCloseStore(store, win::CERT_CLOSE_STORE_FORCE_FLAG);
        throw certificate_not_found(
            returned("CertFindCertificateInStore", static_cast<win::SECURITY_STATUS>(win::GetLastError())));
    }
    win::SECURITY_STATUS status = acquire(win::SECPKG_CRED_INBOUND, certificate, handle_);
    // Certificate and store are needed only for the acquire call, so both are released before its
    // status is looked at. A failed close is raised ahead of a failed acquire.
    win::CertFreeCertificateContext(certificate);
    if (!win::CertCloseStore(store, win::CERT_CLOSE_STORE_FORCE_FLAG)) {
        // Read before FreeCredentialsHandle, which may change the thread's last error.
        std::uint32_t error = win::GetLastError();
        if (status == win::SEC_E_OK) {
            win::FreeCredentialsHandle(&handle_); // no destructor runs for a constructor that throws
        }
        throw store_failed(returned("CertCloseStore", static_cast<win::SECURITY_STATUS>(error)));
    }
    if (status != win::SEC_E_OK) {
        throw security(returned("AcquireCredentialsHandle", status));
    }
}

ssl::credentials::~credentials() {
    win::FreeCredentialsHandle(&handle_);
}

ssl::ssl() = default;

ssl::~ssl() {
    if (has_context(context_)) {
        win::DeleteSecurityContext(&context_);
    }
}

// Needs the sizes_ that query_attributes fills after a handshake. If cbMaximumMessage is 16384, a
// queue of 20000 bytes leaves as two records carrying 16384 and 3616 bytes. A record's bytes are
// taken from output_ before encryption, so a failure loses them while later ones stay queued.
void ssl::send() {
    while (!output_.empty()) {
        std::size_t n = std::min<std::size_t>(output_.size(), sizes_.cbMaximumMessage);
        std::vector<char> record(sizes_.cbHeader + n + sizes_.cbTrailer, 0);
        std::copy_n(output_.begin(), n, record.begin() + sizes_.cbHeader);
        output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(n));
        // The three parts lie side by side in record: EncryptMessage works in place and fills the
        // header and trailer around the data.
        win::SecBuffer buffers[4] = {
            {sizes_.cbHeader, win::SECBUFFER_STREAM_HEADER, record.data()},
            {static_cast<std::uint32_t>(n), win::SECBUFFER_DATA, record.data() + sizes_.cbHeader},
            {sizes_.cbTrailer, win::SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + n},
            {0, win::SECBUFFER_EMPTY, nullptr},
        };
        win::SecBufferDesc description{win::SECBUFFER_VERSION, 4, buffers};
        win::SECURITY_STATUS status = win::EncryptMessage(&context_, 0, &description, 0);
        if (status != win::SEC_E_OK) {
            throw security(returned("EncryptMessage", status));
        }
        // EncryptMessage sets the sizes really used, and the trailer may come out shorter than
        // cbTrailer. Only their sum is sent, not the unused end of record.
        std::size_t length = std::size_t{buffers[0].cbBuffer} + buffers[1].cbBuffer + buffers[2].cbBuffer;
        send_all(record.data(), std::min(length, record.size()));
    }
}

void ssl::receive_encrypted() {
    char buffer[4096];
    std::int32_t n = receive_some(buffer, sizeof buffer);
    encrypted_.insert(encrypted_.end(), buffer, buffer + n);
}

// Works on what encrypted_ holds and reads the socket only when it is empty or ends in a partial
// record. Bytes left over from the handshake or an earlier record are thus used first; a recv at
// that point could block although data is already here.
void ssl::receive() {
    win::SECURITY_STATUS previous = win::SEC_I_CONTINUE_NEEDED; // neither success nor an incomplete record
    for (;;) {
        if (encrypted_.empty() || previous == win::SEC_E_INCOMPLETE_MESSAGE) {
            receive_encrypted();
        }
        win::SecBuffer buffers[4] = {
            {static_cast<std::uint32_t>(encrypted_.size()), win::SECBUFFER_DATA, encrypted_.data()},
            {0, win::SECBUFFER_EMPTY, nullptr},
            {0, win::SECBUFFER_EMPTY, nullptr},
            {0, win::SECBUFFER_EMPTY, nullptr},
        };
        win::SecBufferDesc description{win::SECBUFFER_VERSION, 4, buffers};
        win::SECURITY_STATUS status = win::DecryptMessage(&context_, &description, 0, nullptr);
        if (status == win::SEC_E_INCOMPLETE_MESSAGE) {
            previous = status;
            continue;
        }
        if (status != win::SEC_E_OK) {
            throw security(returned("DecryptMessage", status));
        }
        previous = status;
        bool delivered = false;
        std::vector<char> extra;
        // Buffer 0 was the input. After success the others describe the plain text and the start
        // of a next record, both lying inside encrypted_, so they are copied out before encrypted_
        // is replaced.
        for (int i = 1; i < 4; ++i) {
            const win::SecBuffer &buffer = buffers[i];
            const char *bytes = static_cast<const char *>(buffer.pvBuffer);
            if (buffer.BufferType == win::SECBUFFER_DATA && buffer.cbBuffer != 0) {
                input_.insert(input_.end(), bytes, bytes + buffer.cbBuffer);
                delivered = true;
            } else if (buffer.BufferType == win::SECBUFFER_EXTRA) {
                extra.assign(bytes, bytes + buffer.cbBuffer);
            }
        }
        encrypted_ = std::move(extra);
        // A record without plain text must not end the call, since receive promises at least one
        // new byte in input_; the loop goes on to the next record.
        if (delivered) {
            return;
        }
    }
}

// The security package allocates the token's memory, so it is given back after sending and also
// when send_all raises a transport failure. Clearing the pointer keeps it from being used again.
void ssl::send_token(win::SecBuffer &token) {
    try {
        if (token.pvBuffer != nullptr && token.cbBuffer != 0) {
            send_all(static_cast<const char *>(token.pvBuffer), token.cbBuffer);
        }
    } catch (const transport::generic &) {
        win::FreeContextBuffer(token.pvBuffer);
        token.pvBuffer = nullptr;
        throw;
    }
    win::FreeContextBuffer(token.pvBuffer);
    token.pvBuffer = nullptr;
}

// SECBUFFER_EXTRA gives the number of unused bytes at the end of the input: with 100 bytes held
// and cbBuffer 30, the first 70 are erased. Without it the whole input was used.
void ssl::consume_input(const win::SecBuffer &extra) {
    if (extra.BufferType == win::SECBUFFER_EXTRA && extra.cbBuffer <= encrypted_.size()) {
        encrypted_.erase(encrypted_.begin(), encrypted_.end() - static_cast<std::ptrdiff_t>(extra.cbBuffer));
    } else {
        encrypted_.clear();
    }
}

void ssl::query_attributes() {
    win::SECURITY_STATUS status =
        win::QueryContextAttributesA(&context_, win::SECPKG_ATTR_CONNECTION_INFO, &connection_information_);
    if (status != win::SEC_E_OK) {
        throw context(returned("QueryContextAttributes(SECPKG_ATTR_CONNECTION_INFO)", status));
    }
    // send lays out its records by these sizes, so it must come after this query.
    status = win::QueryContextAttributesA(&context_, win::SECPKG_ATTR_STREAM_SIZES, &sizes_);
    if (status != win::SEC_E_OK) {
        throw context(returned("QueryContextAttributes(SECPKG_ATTR_STREAM_SIZES)", status));
    }
}

win::SECURITY_STATUS ssl::exchange_tokens(const handshake_step &step) {
    // Starting as a continuation lets bytes already in encrypted_, such as those from take_over,
    // be tried before a receive.
    win::SECURITY_STATUS status = win::SEC_I_CONTINUE_NEEDED;
    bool first = true;
    for (;;) {
        if (encrypted_.empty() || status == win::SEC_E_INCOMPLETE_MESSAGE) {
            receive_encrypted();
        }
        win::SecBuffer inBuffers[2] = {
            {static_cast<std::uint32_t>(encrypted_.size()), win::SECBUFFER_TOKEN,
             encrypted_.empty() ? nullptr : encrypted_.data()},
            {0, win::SECBUFFER_EMPTY, nullptr},
        };
        win::SecBufferDesc input{win::SECBUFFER_VERSION, 2, inBuffers};
        win::SecBuffer outToken{0, win::SECBUFFER_TOKEN, nullptr};
        win::SecBufferDesc output{win::SECBUFFER_VERSION, 1, &outToken};
        status = step(input, output, first);
        send_token(outToken);
        // Skipping consume_input keeps the input for the retry. first stays true as well, so a
        // server whose opening message arrives in pieces still passes no context.
        if (status == win::SEC_E_INCOMPLETE_MESSAGE || status == win::SEC_I_INCOMPLETE_CREDENTIALS) {
            continue; // the same input again, with more bytes when it was incomplete
        }
        // Bytes behind the last handshake message stay in encrypted_, where receive finds them as
        // its first records.
        consume_input(inBuffers[1]);
        if (status != win::SEC_I_CONTINUE_NEEDED) {
            return status;
        }
        first = false;
    }
}

void ssl::client_handshake(const credentials &credentials, const std::string &target) {
    if (target.empty()) {
        throw wrong_principal("");
    }
    // The calls take a non-const pointer, so they get a copy of the handle value. credentials
    // still owns the handle and must outlive the handshake.
    auto handle = credentials.handle();
    std::uint32_t attributes = 0;
    win::SecBuffer outToken{0, win::SECBUFFER_TOKEN, nullptr};
    win::SecBufferDesc output{win::SECBUFFER_VERSION, 1, &outToken};
    // Without a context or input, this call creates context_ and yields the opening token. A
    // continuation is the only good answer, as the server has not replied yet.
    win::SECURITY_STATUS status =
        win::InitializeSecurityContextA(&handle, nullptr, target.c_str(), requestFlags, 0, win::SECURITY_NATIVE_DREP,
                                        nullptr, 0, &context_, &output, &attributes, nullptr);
    if (status != win::SEC_I_CONTINUE_NEEDED) {
        win::FreeContextBuffer(outToken.pvBuffer);
        throw context(returned("InitializeSecurityContext", status));
    }
    send_token(outToken);
    status = exchange_tokens([&](win::SecBufferDesc &input, win::SecBufferDesc &reply, bool) {
        return win::InitializeSecurityContextA(&handle, &context_, nullptr, requestFlags, 0, win::SECURITY_NATIVE_DREP,
                                               &input, 0, nullptr, &reply, &attributes, nullptr);
    });
    if (status == win::SEC_E_WRONG_PRINCIPAL) {
        throw wrong_principal("");
    }
    if (status != win::SEC_E_OK) {
        throw context(returned("InitializeSecurityContext", status));
    }
    query_attributes();
}

void ssl::server_handshake(const credentials &credentials) {
    auto handle = credentials.handle();
    std::uint32_t attributes = 0;
    // The first call has no context yet: it creates the transport's.
    win::SECURITY_STATUS status =
        exchange_tokens([&](win::SecBufferDesc &input, win::SecBufferDesc &reply, bool first) {
            return win::AcceptSecurityContext(&handle, first ? nullptr : &context_, &input, requestFlags,
                                              win::SECURITY_NATIVE_DREP, &context_, &reply, &attributes, nullptr);
        });
    if (status != win::SEC_E_OK) {
        throw context(returned("AcceptSecurityContext", status));
    }
    query_attributes();
}

void ssl::take_over(base &plain) {
    // The plain transport's unread bytes are the first handshake input.
    encrypted_.assign(plain.input_.begin(), plain.input_.end());
    plain.input_.clear();
    // The swap hands plain whatever socket this transport held, so this one should be closed
    // beforehand. Output still queued in plain is not moved.
    std::swap(socket_, plain.socket_);
}

} // namespace quarto::internet::transport::tcp
