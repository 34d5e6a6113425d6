// UpdateSettings - the notes.ini settings of the update service: its host, the check value of the module query and
// the thumbprint of the certificate that must have signed a module installer.
//
// rvl_update_host names the service's host, optionally with ":port"; rvl_update_check holds the query's check value;
// rvl_update_signer_sha1 holds the signer certificate's SHA-1 thumbprint as 40 hexadecimal digits (either case). A
// missing setting gives an empty value: without a host no update service is asked, without a valid thumbprint no
// installer is trusted. Nothing here throws.
#pragma once

#include <string>

namespace UpdateSettings {

// The host, blanks around it removed; "" when not set.
std::string Host();
// The check value, blanks around it removed; "" when not set.
std::string CheckValue();
// The 20 bytes of the thumbprint; "" when not set or not 40 hexadecimal digits.
std::string SignerThumbprint();

} // namespace UpdateSettings
