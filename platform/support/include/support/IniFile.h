/* IniFile.h - the line format of notes.ini, in one place for the stand-ins that read it, OSSetEnvironmentVariable
 * and nsfctl.
 *
 * notes.ini is an optional "[Notes]" line, then Name=Value lines: the value is what follows the first '=' up to the
 * line end (a final CR is dropped), without the blanks and tabs at its ends, which an editor leaves unseen; only a
 * value that may hold them (the community password, KnownSettings) is taken whole. Names compare without regard to
 * ASCII case and the first line of a name wins; a UTF-8 byte order mark, which editors write before the first line,
 * is no part of a name. A line that starts with ';' or '[', has no name before its '=' or has no '=' at all sets
 * nothing. An edit keeps every other line, its order and its line end, and the file is written whole through
 * support::ReplaceFile, keeping its mode, owner and group. Problems of a name or value come back as a text; file
 * failures as the errno of the failed step. */
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace support::ini {

// The mode of a notes.ini made new: it holds the community password, so others may not read it.
constexpr mode_t kNewFileMode = 0640;

struct Setting {
    std::string_view name;
    std::string_view value;
};

// The setting a line (without its line feed) makes, if any.
std::optional<Setting> ParseLine(std::string_view line);
// For a line that sets nothing only because it has no '=' ("StandIn_SMTPMaxSize 1000"), the name it starts with: the
// text before its first blank, tab or ':'. Nothing for a setting, an empty line, a comment or a section line.
std::optional<std::string_view> NameWithoutEquals(std::string_view line);

// Why the text cannot be written as a setting's name or value, or empty when it can. A line break would forge a
// second setting; a name with '=', a leading ';' or '[', control characters or blanks at its ends would be read
// as another name or as no setting at all.
std::string NameProblem(std::string_view name);
std::string ValueProblem(std::string_view value);

// The file's lines without their line feeds (a CR before one stays); 0 or the errno of the failed read.
int ReadLines(const std::string &path, std::vector<std::string> &lines);
// The value of the first line of the name (as a reader takes it), if there is one.
std::optional<std::string> FirstValue(const std::vector<std::string> &lines, std::string_view name);
// Replaces the first line of the name, or appends one; true when a line was replaced.
bool SetValue(std::vector<std::string> &lines, std::string_view name, std::string_view value);
// Removes every line of the name; how many there were.
size_t RemoveName(std::vector<std::string> &lines, std::string_view name);
// Replaces the file with the lines, each ended by a line feed; an existing file keeps its mode. 0 or an errno.
int WriteLines(const std::string &path, const std::vector<std::string> &lines);

} // namespace support::ini
