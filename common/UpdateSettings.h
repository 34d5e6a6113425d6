// UpdateSettings - the notes.ini settings of the update service: its host, the check value of the module query, the
// thumbprint of the certificate that must have signed a module installer, and how long the module query and the
// installer's download may take.
//
// rvl_update_host names the service's host, optionally with ":port"; rvl_update_check holds the query's check value;
// rvl_update_signer_sha1 holds the signer certificate's SHA-1 thumbprint as 40 hexadecimal digits (either case). A
// missing setting gives an empty value: without a host no update service is asked, without a valid thumbprint no
// installer is trusted. rvl_update_query_deadline and rvl_update_download_deadline hold whole seconds; a missing,
// unreadable or out-of-range value gives the default, sized for the largest answer each exchange takes (1 MB, 512 MB)
// from a slow service. Nothing here throws.
#pragma once

#include <chrono>
#include <string>

namespace UpdateSettings {

// The host, blanks around it removed; "" when not set.
std::string Host();
// The check value, blanks around it removed; "" when not set.
std::string CheckValue();
// The 20 bytes of the thumbprint; "" when not set or not 40 hexadecimal digits.
std::string SignerThumbprint();
// The longest a module query may take: rvl_update_query_deadline, 120 s by default, 1 s to 86400 s.
std::chrono::seconds QueryDeadline();
// The longest an installer's download may take: rvl_update_download_deadline, 3600 s by default, 1 s to 86400 s.
std::chrono::seconds DownloadDeadline();

} // namespace UpdateSettings
