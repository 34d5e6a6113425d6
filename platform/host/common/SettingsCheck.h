/* SettingsCheck.h - an administrator's slips in notes.ini, named at the server's start.
 *
 * Given the file's lines, Slips answers one console line for each setting that no program reads but that looks like
 * one (support::KnownSettings: a name a few edits from a known one, case ignored, or one with a prefix of the
 * system's own), with the known name it is probably meant for when there is one that close; for each line that names
 * a known setting but has no '=', so sets nothing; and for a password whose value begins or ends with a blank or
 * tab, which it keeps (the value itself is never shown). It adds a line when ServerTasks is missing or empty, names
 * no SMTP task, or names the SMTP task but no Router to deliver what it takes. Names and values from the file are shown
 * with control characters escaped. Nothing here fails; any other line that sets nothing is passed over. */
#pragma once

#include <string>
#include <vector>

namespace host {

class SettingsCheck {
public:
    static std::vector<std::string> Slips(const std::vector<std::string> &lines);
};

} // namespace host
