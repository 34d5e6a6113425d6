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
        for (std::string_view known : KnownSettings::Names())
            names.push_back(support::AsciiLower(known));
        return names;
    }();
    return lowered;
}

// The known name the name is probably meant for: the closest within its allowance, the first of a tie.
std::optional<std::string_view> Closest(std::string_view name) {
    const std::string lowered = support::AsciiLower(name);
    const auto names = KnownSettings::Names();
    std::optional<std::string_view> closest;
    size_t best = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string_view known = names[i];
        const size_t allowed = std::max<size_t>(1, std::min(name.size(), known.size()) / kCharactersPerEdit);
        const size_t distance = BoundedEditDistance(lowered, LoweredKnownNames()[i], allowed);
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
