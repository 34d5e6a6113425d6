/* KnownSettings.cpp - the list of the notes.ini settings read by the stand-ins and the product; see KnownSettings.h. */
#include "KnownSettings.h"

#include <algorithm>
#include <array>

#include "support/AsciiText.h"

namespace host {

namespace {

constexpr auto kNames = std::to_array<std::string_view>({
    // The API stand-in, the server and its tasks.
    "Directory",
    "NotesProgram",
    "ServerName",
    "ServerTasks",
    "EXTMGR_ADDINS",
    "NSF_HOOKS",
    "Names",
    "StandIn_BuildVersion",
    "StandIn_Servers",
    "StandIn_UserName",
    "StandIn_SMTPAddress",
    "StandIn_SMTPPort",
    "StandIn_SMTPMaxSize",
    "StandIn_SMTPClientLimit",
    "StandIn_SMTPIdleTimeout",
    "StandIn_SMTPBusyIdleTimeout",
    "StandIn_RouterPollMs",
    "StandIn_RouterRetryMs",
    "StandIn_RouterThreads",
    // The scanning engine stand-in.
    "StandIn_EngineUpdateDeadline",
    "StandIn_EngineUpdateMinRate",
    // The product.
    "FaultRecovery_Build",
    "rvl_community_account",
    "rvl_community_password",
    "rvl_community_server_group",
    "rvl_use_names_nsf",
    "rvl_update_host",
    "rvl_update_check",
    "rvl_update_signer_sha1",
    "rvl_update_query_deadline",
    "rvl_update_download_deadline",
    "rvl_update_min_rate",
});

constexpr auto kPrefixes = std::to_array<std::string_view>({"rvl_", "StandIn_"});

} // namespace

std::span<const std::string_view> KnownSettings::Names() {
    return kNames;
}

std::span<const std::string_view> KnownSettings::Prefixes() {
    return kPrefixes;
}

bool KnownSettings::IsKnown(std::string_view name) {
    return std::any_of(kNames.begin(), kNames.end(),
                       [&](std::string_view known) { return support::AsciiEqualNoCase(known, name); });
}

} // namespace host
