/* IniFile.cpp - parsing and editing notes.ini lines; see IniFile.h. */
#include "support/IniFile.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

#include "support/AsciiText.h"
#include "support/FileReplace.h"

namespace support::ini {

namespace {

constexpr std::string_view kLineBreaks = "\r\n";

bool IsControl(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

bool EndsWithCr(std::string_view line) {
    return !line.empty() && line.back() == '\r';
}

} // namespace

std::optional<Setting> ParseLine(std::string_view line) {
    if (EndsWithCr(line))
        line.remove_suffix(1);
    if (line.empty() || line[0] == ';' || line[0] == '[')
        return std::nullopt;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0)
        return std::nullopt;
    return Setting{line.substr(0, equals), line.substr(equals + 1)};
}

std::string NameProblem(std::string_view name) {
    if (name.empty())
        return "the name is empty";
    if (name.find('=') != std::string_view::npos)
        return "the name holds '='";
    if (name.find_first_of(kLineBreaks) != std::string_view::npos)
        return "the name holds a line break";
    for (char c : name)
        if (IsControl(c))
            return "the name holds a control character";
    if (name[0] == ';' || name[0] == '[')
        return "a name that starts with ';' or '[' is read as no setting";
    if (Trim(name) != name)
        return "the name starts or ends with a blank";
    return {};
}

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
    const int error = std::ferror(file) ? EIO : 0;
    std::fclose(file);
    if (error != 0)
        return error;
    size_t start = 0;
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
    const std::string setting = std::string(name) + "=" + std::string(value);
    for (std::string &line : lines) {
        const auto parsed = ParseLine(line);
        if (parsed && AsciiEqualNoCase(parsed->name, name)) {
            line = setting + (EndsWithCr(line) ? "\r" : "");
            return true;
        }
    }
    // A file written with CR LF line ends gets one more such line.
    lines.push_back(setting + (!lines.empty() && EndsWithCr(lines.back()) ? "\r" : ""));
    return false;
}

std::optional<std::string> FirstValue(const std::vector<std::string> &lines, std::string_view name) {
    for (const std::string &line : lines)
        if (const auto parsed = ParseLine(line); parsed && AsciiEqualNoCase(parsed->name, name))
            return std::string(parsed->value);
    return std::nullopt;
}

size_t RemoveName(std::vector<std::string> &lines, std::string_view name) {
    const size_t before = lines.size();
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
    if (::stat(path.c_str(), &st) != 0)
        return support::ReplaceFile(path, content, kNewFileMode);
    return support::ReplaceFile(path, content, st.st_mode & 07777, FileOwner{st.st_uid, st.st_gid});
}

} // namespace support::ini
