/* SettingsCheck.cpp - notes.ini's settings checked against the names the programs read; see SettingsCheck.h. */
#include "SettingsCheck.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <string_view>

#include "support/AsciiText.h"
#include "support/EscapeControls.h"
#include "support/IniFile.h"

#include "KnownSettings.h"

namespace host {

namespace {

// A name is taken for a slip of a known one within one edit for each this many characters of the shorter name, and
// at least one: "ServerTask" for "ServerTasks", but not "ServerTasksAt1", a setting of its own elsewhere.
constexpr size_t kCharactersPerEdit = 4;

constexpr std::string_view kTasksSetting = "ServerTasks";
constexpr std::string_view kListenerTask = "SMTP";

// The fewest insertions, deletions and substitutions that turn one name into the other, case ignored.
size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), size_t{0});
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            const bool same = support::AsciiLower(a[i - 1]) == support::AsciiLower(b[j - 1]);
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The known name the name is probably meant for: the closest within its allowance, the first of a tie.
std::optional<std::string_view> Closest(std::string_view name) {
    std::optional<std::string_view> closest;
    size_t best = 0;
    for (std::string_view known : KnownSettings::Names()) {
        const size_t allowed = std::max<size_t>(1, std::min(name.size(), known.size()) / kCharactersPerEdit);
        const size_t distance = EditDistance(name, known);
        if (distance <= allowed && (!closest || distance < best)) {
            closest = known;
            best = distance;
        }
    }
    return closest;
}

bool HasSystemPrefix(std::string_view name) {
    const auto prefixes = KnownSettings::Prefixes();
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](std::string_view prefix) { return support::AsciiStartsWithNoCase(name, prefix); });
}

} // namespace

std::vector<std::string> SettingsCheck::Slips(const std::vector<std::string> &lines) {
    std::vector<std::string> slips;
    std::optional<std::string> tasks;
    for (const std::string &line : lines) {
        const auto setting = support::ini::ParseLine(line);
        if (!setting)
            continue;
        if (support::AsciiEqualNoCase(setting->name, kTasksSetting) && !tasks)
            tasks = std::string(setting->value); // the first line of a name wins
        if (KnownSettings::IsKnown(setting->name))
            continue;
        const auto meant = Closest(setting->name);
        if (!meant && !HasSystemPrefix(setting->name))
            continue; // a setting of some other program, not a slip
        std::string slip = "notes.ini: no program reads \"" + support::EscapeControls(setting->name) + "\"";
        if (meant)
            slip += "; did you mean " + std::string(*meant) + "?";
        slips.push_back(std::move(slip));
    }
    const std::vector<std::string> entries = support::ListEntries(tasks.value_or(""));
    if (entries.empty())
        slips.push_back("notes.ini: no ServerTasks: the server starts no task and takes no mail");
    else if (std::none_of(entries.begin(), entries.end(),
                          [](const std::string &entry) { return support::AsciiEqualNoCase(entry, kListenerTask); }))
        slips.push_back("notes.ini: ServerTasks \"" + support::EscapeControls(*tasks) +
                        "\" has no SMTP task: the server takes no mail by SMTP");
    return slips;
}

} // namespace host
