// TextFile - UTF-8 encoding with CR LF line ends and the atomic replacement of a whole file.
//
// Replace writes a temporary file beside the target (same folder, so the rename stays on one file system),
// checks every write, the flush to disk and the close, and only then renames it over the target.
#include "common/TextFile.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

void AppendUtf8(std::string &out, wchar_t character) {
    auto code = static_cast<std::uint32_t>(character);
    if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
        code = 0xFFFD;
    }
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

} // namespace

std::string TextFile::Utf8(const std::wstring &text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t character : text) {
        AppendUtf8(out, character);
    }
    return out;
}

std::string TextFile::Encode(const std::wstring &text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (wchar_t character : text) {
        if (character == L'\n') {
            out += "\r\n";
        } else {
            AppendUtf8(out, character);
        }
    }
    return out;
}

bool TextFile::Replace(const std::wstring &path, const std::string &bytes) {
    const std::string target = Utf8(path);
    if (target.empty()) {
        return false;
    }
    std::string pattern = target + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool good = ::fchmod(fd, 0644) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    good = (::close(fd) == 0) && good;
    if (good && ::rename(name.data(), target.c_str()) == 0) {
        return true;
    }
    ::unlink(name.data());
    return false;
}

bool TextFile::WriteAll(int fd, const std::string &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}
