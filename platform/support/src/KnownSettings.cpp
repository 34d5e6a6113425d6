/* KnownSettings.cpp - the list of the notes.ini settings read by the stand-ins and the product, and how close a name
 * comes to one of them; see KnownSettings.h. */
#include "support/KnownSettings.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <vector>

#include "support/AsciiText.h"
#include "support/EscapeControls.h"

namespace support {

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

// A secret is taken exactly as written: a blank at its end may be part of it, and the engine takes a password of
// blanks alone for one that is set.
constexpr auto kValuesWithBlanksAtEnds = std::to_array<std::string_view>({"rvl_community_password"});

// A name is taken for a slip of a known one within one edit for each this many characters of the shorter name, and
// at least one: "ServerTask" for "ServerTasks", but not "ServerTasksAt1", a setting of its own elsewhere.
constexpr size_t kCharactersPerEdit = 4;

bool Listed(std::span<const std::string_view> list, std::string_view name) {
    return std::any_of(list.begin(), list.end(), [&](std::string_view known) { return AsciiEqualNoCase(known, name); });
}

// The fewest insertions, deletions and substitutions that turn one lower-cased name into the other, when that is at
// most `most`; otherwise more than `most`. The server checks every line of notes.ini against every known name, so a
// pair is given up as soon as it cannot come within `most`.
size_t BoundedEditDistance(std::string_view a, std::string_view b, size_t most) {
    const size_t longer = std::max(a.size(), b.size());
    if (longer - std::min(a.size(), b.size()) > most)
        return most + 1;
    std::vector<size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), size_t{0});
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        size_t rowLeast = row[0];
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
            rowLeast = std::min(rowLeast, row[j]);
        }
        if (rowLeast > most)
            return most + 1; // no later row gets below its predecessor's least
    }
    return row[b.size()];
}

// The known names lower-cased, in the list's order.
const std::vector<std::string> &LoweredKnownNames() {
    static const std::vector<std::string> lowered = [] {
        std::vector<std::string> names;
        names.reserve(kNames.size());
        for (std::string_view known : kNames)
            names.push_back(AsciiLower(known));
        return names;
    }();
    return lowered;
}

} // namespace

std::span<const std::string_view> KnownSettings::Names() {
    return kNames;
}

std::span<const std::string_view> KnownSettings::Prefixes() {
    return kPrefixes;
}

bool KnownSettings::IsKnown(std::string_view name) {
    return Listed(kNames, name);
}

bool KnownSettings::KeepsBlanksAtEnds(std::string_view name) {
    return Listed(kValuesWithBlanksAtEnds, name);
}

std::optional<std::string_view> KnownSettings::Closest(std::string_view name) {
    const std::string lowered = AsciiLower(name);
    std::optional<std::string_view> closest;
    size_t best = 0;
    for (size_t i = 0; i < kNames.size(); ++i) {
        const std::string_view known = kNames[i];
        const size_t allowed = std::max<size_t>(1, std::min(name.size(), known.size()) / kCharactersPerEdit);
        const size_t distance = BoundedEditDistance(lowered, LoweredKnownNames()[i], allowed);
        if (distance <= allowed && (!closest || distance < best)) {
            closest = known;
            best = distance;
        }
    }
    return closest;
}

bool KnownSettings::LooksMeantForTheSystem(std::string_view name) {
    const bool prefixed = std::any_of(kPrefixes.begin(), kPrefixes.end(),
                                      [&](std::string_view prefix) { return AsciiStartsWithNoCase(name, prefix); });
    return prefixed || Closest(name).has_value();
}

std::optional<std::string> KnownSettings::Unread(std::string_view name) {
    if (IsKnown(name))
        return std::nullopt;
    const auto meant = Closest(name);
    std::string slip = "no program reads \"" + EscapeControls(name) + "\"";
    if (meant)
        slip += "; did you mean " + std::string(*meant) + "?";
    return slip;
}

} // namespace support
