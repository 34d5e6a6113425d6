// The certificate and private key behind a certificate context of this layer (not installed).
//
// The store hands out contexts that carry the parsed certificate and the key read from the same file; the TLS
// package takes them from here when it builds a server credential.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "win/certstore.h"

namespace win::detail {

// The certificate of a context made by this layer, or null for any other pointer.
X509 *certificateOf(PCCERT_CONTEXT context);
// Its private key; null when the file held none.
EVP_PKEY *privateKeyOf(PCCERT_CONTEXT context);

} // namespace win::detail
