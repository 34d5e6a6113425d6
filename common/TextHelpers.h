// TextHelpers - small wide-text routines shared by the configuration, the logs and both server libraries.
//
// LowerCase folds ASCII capitals only (no locale takes part); JoinTexts and AppendTextList build list texts for
// dumps and log lines; FileNameFromPath cuts a path after its last '\' or '/'; EscapeControlCharacters makes
// text from outside safe for a log line. None of them fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Lower-cases "A" to "Z" in place; every other character, letters with diacritics included, stays.
void LowerCase(std::wstring &text);
// The entries with ", " between two of them.
std::wstring JoinTexts(std::vector<std::wstring> texts);
// Appends each entry to out after the prefix; lineBreak puts "\n" before each entry, separator ", " between two.
void AppendTextList(const std::vector<std::wstring> &list, std::wstring &out, const std::wstring &prefix,
                    bool lineBreak, bool separator);
// The part after the last '\' or '/'; the whole path when it has neither.
std::wstring FileNameFromPath(std::wstring path);
// Control characters as visible escapes ("\x0D", "\x1B", "\x00", "\u009B"): C0 but the tab, DEL and C1. With
// keepLineBreaks, LF and a CR before LF stay, for texts of the system's own that span lines; text that comes from a
// message is escaped whole, so it can neither forge a line nor drive a terminal.
std::wstring EscapeControlCharacters(std::wstring_view text, bool keepLineBreaks = false);
