/* SettingsCheck.cpp - notes.ini's settings checked against the names the programs read; see SettingsCheck.h. */
#include "SettingsCheck.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "support/AsciiText.h"
#include "support/EscapeControls.h"
#include "support/IniFile.h"
#include "support/KnownSettings.h"

namespace host {

namespace {

constexpr std::string_view kTasksSetting = "ServerTasks";
constexpr std::string_view kListenerTask = "SMTP";
constexpr std::string_view kRouterTask = "Router";
constexpr std::string_view kPrefix = "notes.ini: ";

// Which ends of a value that keeps its blanks hold one, in words; empty when neither does.
std::string BlankEnds(std::string_view value) {
    const bool start = !value.empty() && support::kBlanks.find(value.front()) != std::string_view::npos;
    const bool end = !value.empty() && support::kBlanks.find(value.back()) != std::string_view::npos;
    if (start && end)
        return "starts and ends";
    return start ? "starts" : end ? "ends" : "";
}

} // namespace

std::vector<std::string> SettingsCheck::Slips(const std::vector<std::string> &lines) {
    using support::KnownSettings;
    std::vector<std::string> slips;
    std::optional<std::string> tasks;
    for (const std::string &line : lines) {
        const auto setting = support::ini::ParseLine(line);
        if (!setting) {
            if (const auto name = support::ini::NameWithoutEquals(line); name && KnownSettings::IsKnown(*name))
                slips.push_back(std::string(kPrefix) + "a line names " + support::EscapeControls(*name) +
                                " but has no \"=\": it sets nothing");
            continue;
        }
        if (support::AsciiEqualNoCase(setting->name, kTasksSetting) && !tasks)
            tasks = std::string(setting->value); // the first line of a name wins
        if (KnownSettings::KeepsBlanksAtEnds(setting->name))
            if (const std::string ends = BlankEnds(setting->value); !ends.empty())
                slips.push_back(std::string(kPrefix) + "the value of " + support::EscapeControls(setting->name) + " " +
                                ends + " with a blank or tab, which is part of it");
        if (KnownSettings::IsKnown(setting->name) || !KnownSettings::LooksMeantForTheSystem(setting->name))
            continue; // read, or a setting of some other program
        if (const auto slip = KnownSettings::Unread(setting->name))
            slips.push_back(std::string(kPrefix) + *slip);
    }
    const std::vector<std::string> entries = support::ListEntries(tasks.value_or(""));
    const auto names = [&](std::string_view task) {
        return std::any_of(entries.begin(), entries.end(),
                           [&](const std::string &entry) { return support::AsciiEqualNoCase(entry, task); });
    };
    if (entries.empty())
        slips.push_back(std::string(kPrefix) + "no ServerTasks: the server starts no task and takes no mail");
    else if (!names(kListenerTask))
        slips.push_back(std::string(kPrefix) + "ServerTasks \"" + support::EscapeControls(*tasks) +
                        "\" has no SMTP task: the server takes no mail by SMTP");
    else if (!names(kRouterTask)) // accepted mail would wait in mail.box for a router that never comes
        slips.push_back(std::string(kPrefix) + "ServerTasks \"" + support::EscapeControls(*tasks) +
                        "\" has no Router task: the server takes mail by SMTP and delivers none");
    return slips;
}

} // namespace host
