// UpdateSettings - the notes.ini settings of the update service: its host, the check value of the module query, the
// thumbprint of the certificate that must have signed a module installer, how long the module query and the
// installer's download may take, and the slowest rate at which their answers may come.
//
// rvl_update_host names the service's host, optionally with ":port"; rvl_update_check holds the query's check value;
// rvl_update_signer_sha1 holds the signer certificate's SHA-1 thumbprint as 40 hexadecimal digits (either case). A
// missing setting gives an empty value: without a host no update service is asked, without a valid thumbprint no
// installer is trusted. rvl_update_query_deadline and rvl_update_download_deadline hold whole seconds, sized by
// default for the largest answer each exchange takes (1 MB, 512 MB) from a slow service; rvl_update_min_rate holds
// whole bytes a second. Each of these three must be a whole number in its range: a missing or blank value gives the
// default, and so does any other value, which ExchangeFallbacks then names. Nothing here throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace UpdateSettings {

// The window over which an update exchange must keep the minimum rate.
constexpr std::chrono::seconds kMinimumRateWindow{60};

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
// The fewest bytes a second the module query's answer and the installer must bring over each kMinimumRateWindow:
// rvl_update_min_rate, 1024 by default, 1 to 1048576.
std::uint32_t MinimumRate();
// One sentence for each of the three settings above that holds a value other than a whole number in its range: it
// names the setting, the value as given and the default used instead. Empty when each is unset or usable. The value
// is text from outside: escape the sentence before it reaches a log.
std::vector<std::string> ExchangeFallbacks();

} // namespace UpdateSettings
