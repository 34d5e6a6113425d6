/* IniFile.cpp - parsing and editing notes.ini lines; see IniFile.h. */
#include "support/IniFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

#include "support/AsciiText.h"
#include "support/FileReplace.h"
#include "support/KnownSettings.h"

namespace support::ini {

namespace {

constexpr std::string_view kLineBreaks = "\r\n";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Where the name of a line without '=' ends: "Name Value", "Name\tValue" and "Name: Value" are the usual slips.
constexpr std::string_view kNameEnds = " \t:";

bool IsControl(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

bool EndsWithCr(std::string_view line) {
    return !line.empty() && line.back() == '\r';
}

// The line without its byte order mark and final CR, or nothing for a line that cannot set anything.
std::optional<std::string_view> Content(std::string_view line) {
    // The mark has to go before the tests on line[0], or a first line such as "[Notes]" behind a
    // mark would not be known as a section line.
    if (line.starts_with(kByteOrderMark))
        line.remove_prefix(kByteOrderMark.size());
    if (EndsWithCr(line))
        line.remove_suffix(1);
    // Only the very first character decides: " ;a=b" is no comment here, and ParseLine reads it as
    // a setting named " ;a".
    if (line.empty() || line[0] == ';' || line[0] == '[')
        return std::nullopt;
    return line;
}

} // namespace

std::optional<Setting> ParseLine(std::string_view line) {
    const auto content = Content(line);
    if (!content)
        return std::nullopt;
    // The first '=' splits the line, so "A=b=c" gives the name "A" and the value "b=c".
    const size_t equals = content->find('=');
    if (equals == std::string_view::npos || equals == 0)
        return std::nullopt;
    const std::string_view name = content->substr(0, equals);
    const std::string_view value = content->substr(equals + 1);
    // The name is not trimmed: "Port =25" sets "Port ", which does not compare equal to "Port".
    // Both views point into the caller's line, so a Setting must not be used after that line
    // changes or goes away.
    return Setting{name, KnownSettings::KeepsBlanksAtEnds(name) ? value : Trim(value, kBlanks)};
}

std::optional<std::string_view> NameWithoutEquals(std::string_view line) {
    const auto content = Content(line);
    if (!content || content->find('=') != std::string_view::npos)
        return std::nullopt;
    // For a line of blanks alone the search gives npos; min turns that into the size, so substr
    // yields an empty text instead of throwing.
    const std::string_view text = content->substr(std::min(content->find_first_not_of(kBlanks), content->size()));
    const std::string_view name = text.substr(0, text.find_first_of(kNameEnds));
    if (name.empty())
        return std::nullopt; // a line of blanks, or one that starts with ':'
    return name;
}

std::string NameProblem(std::string_view name) {
    if (name.empty())
        return "the name is empty";
    if (name.find('=') != std::string_view::npos)
        return "the name holds '='";
    // Tested before the control characters, which include CR and LF, so that a line break gets its
    // own message.
    if (name.find_first_of(kLineBreaks) != std::string_view::npos)
        return "the name holds a line break";
    for (char c : name)
        if (IsControl(c))
            return "the name holds a control character";
    // The empty name was refused above, so name[0] exists.
    if (name[0] == ';' || name[0] == '[')
        return "a name that starts with ';' or '[' is read as no setting";
    if (Trim(name) != name)
        return "the name starts or ends with a blank";
    return {};
}

// An '=' in a value needs no refusal, since ParseLine splits at the first one and leaves the rest
// to the value.
std::string ValueProblem(std::string_view value) {
    if (value.find_first_of(kLineBreaks) != std::string_view::npos)
        return "the value holds a line break";
    return {};
}

int ReadLines(const std::string &path, std::vector<std::string> &lines) {
    lines.clear();
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return errno;
    std::string content;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        content.append(buffer, n);
    // fread gives 0 both at the end and on an error, so the stream is asked, and before fclose
    // ends it. On an error the part already read is dropped and lines stays empty.
    const int error = std::ferror(file) ? EIO : 0;
    std::fclose(file);
    if (error != 0)
        return error;
    size_t start = 0;
    // A final line feed opens no further line: "a\nb\n" and "a\nb" both give two lines, while the
    // empty line in "a\n\nb" is kept.
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        lines.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    return 0;
}

bool SetValue(std::vector<std::string> &lines, std::string_view name, std::string_view value) {
    // Built before any line is touched, since name or value may be a view into the line about to
    // be replaced. Both go in as given; NameProblem and ValueProblem are the checks for them.
    const std::string setting = std::string(name) + "=" + std::string(value);
    for (std::string &line : lines) {
        const auto parsed = ParseLine(line);
        if (parsed && AsciiEqualNoCase(parsed->name, name)) {
            // A byte order mark and a final CR belong to the file's form and not to the setting,
            // so both are carried over from the old line.
            const bool marked = line.starts_with(kByteOrderMark);
            line = (marked ? std::string(kByteOrderMark) : std::string()) + setting + (EndsWithCr(line) ? "\r" : "");
            return true;
        }
    }
    // A file written with CR LF line ends gets one more such line.
    lines.push_back(setting + (!lines.empty() && EndsWithCr(lines.back()) ? "\r" : ""));
    return false;
}

std::optional<std::string> FirstValue(const std::vector<std::string> &lines, std::string_view name) {
    // Stops at the first match, even when its value is empty. The value is copied, as the parsed
    // one only points into the line.
    for (const std::string &line : lines)
        if (const auto parsed = ParseLine(line); parsed && AsciiEqualNoCase(parsed->name, name))
            return std::string(parsed->value);
    return std::nullopt;
}

size_t RemoveName(std::vector<std::string> &lines, std::string_view name) {
    const size_t before = lines.size();
    // Every match has to go: with "A=1" and "A=2", removing only the first would bring the second
    // into force.
    std::erase_if(lines, [&](const std::string &line) {
        const auto parsed = ParseLine(line);
        return parsed && AsciiEqualNoCase(parsed->name, name);
    });
    return before - lines.size();
}

int WriteLines(const std::string &path, const std::vector<std::string> &lines) {
    std::string content;
    for (const std::string &line : lines)
        content += line + "\n";
    // An existing file keeps its mode, owner and group: run by root, the edit must leave a notes.ini the server's
    // user can still read.
    struct stat st {};
    // stat follows a symbolic link, as ReplaceFile does, so the mode and owner are those of the
    // file that gets replaced.
    if (::stat(path.c_str(), &st) != 0)
        return support::ReplaceFile(path, content, kNewFileMode);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits: 0100640
    // becomes 0640.
    return support::ReplaceFile(path, content, st.st_mode & 07777, FileOwner{st.st_uid, st.st_gid});
}

} // namespace support::ini
