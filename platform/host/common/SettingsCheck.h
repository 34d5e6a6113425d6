/* SettingsCheck.h - an administrator's slips in notes.ini, named at the server's start.
 *
 * Given the file's lines, Slips answers one console line for each setting that no program reads (KnownSettings) but
 * that looks like one: a name a few edits from a known one, case ignored, or one with a prefix of the system's own
 * (rvl_, StandIn_); with the known name it is probably meant for, when there is one that close. It adds a line when
 * ServerTasks is missing or empty, or names no SMTP task. Names and values from the file are shown with control
 * characters escaped. Nothing here fails; a line that sets nothing is passed over. */
#pragma once

#include <string>
#include <vector>

namespace host {

class SettingsCheck {
public:
    static std::vector<std::string> Slips(const std::vector<std::string> &lines);
};

} // namespace host
