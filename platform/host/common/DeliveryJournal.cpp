/* DeliveryJournal.cpp - one line per begun note ("<id in hex>\n"), appended; a line without its end is no record. */
#include "DeliveryJournal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/WriteAll.h"

namespace host {

namespace {

constexpr mode_t kFileMode = 0640;
// Below this size the file is emptied only when no note is under way; above it, it is rewritten with those that are.
constexpr off_t kCompactAt = 64 * 1024;
constexpr size_t kLineLength = 9; // eight hexadecimal digits and the line end

std::string Line(NOTEID id) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X\n", static_cast<unsigned>(id));
    return text;
}

} // namespace

DeliveryJournal::~DeliveryJournal() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool DeliveryJournal::Open(std::string &error) {
    std::lock_guard<std::mutex> lock(mutex_);
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, kFileMode);
    if (fd_ < 0) {
        error = std::strerror(errno);
        return false;
    }
    std::string content;
    char buffer[8192];
    ssize_t n;
    while ((n = ::pread(fd_, buffer, sizeof buffer, static_cast<off_t>(content.size()))) > 0)
        content.append(buffer, static_cast<size_t>(n));
    // A line cut by a crash is no record; it goes, so the next line does not join it.
    content.erase(content.rfind('\n') == std::string::npos ? 0 : content.rfind('\n') + 1);
    if (::ftruncate(fd_, static_cast<off_t>(content.size())) != 0) {
        error = std::strerror(errno);
        return false;
    }
    size_ = static_cast<off_t>(content.size());
    size_t start = 0;
    for (size_t end; (end = content.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = content.substr(start, end - start);
        char *rest = nullptr;
        const unsigned long id = std::strtoul(line.c_str(), &rest, 16);
        if (!line.empty() && rest != nullptr && *rest == '\0' && id != 0 && id <= 0xFFFFFFFFul)
            earlier_.insert(static_cast<NOTEID>(id));
    }
    return true;
}

bool DeliveryJournal::Begun(NOTEID id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return earlier_.count(id) != 0 || begun_.count(id) != 0;
}

bool DeliveryJournal::Begin(NOTEID id, std::string &error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (earlier_.count(id) != 0 || begun_.count(id) != 0)
        return true;
    if (const int failure = support::WriteAll(fd_, Line(id)); failure != 0) {
        error = std::strerror(failure);
        // A piece of the line would read as no record, or as a wrong one once the next line follows it.
        if (::ftruncate(fd_, size_) != 0) {
            // the piece stays; the next Open cuts it only when no later line has joined it
        }
        return false;
    }
    size_ += static_cast<off_t>(kLineLength);
    begun_.insert(id);
    return true;
}

void DeliveryJournal::Finish(NOTEID id) {
    std::lock_guard<std::mutex> lock(mutex_);
    begun_.erase(id);
    earlier_.erase(id);
}

void DeliveryJournal::Compact(const std::set<NOTEID> &inMailBox) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = earlier_.begin(); it != earlier_.end();)
        it = inMailBox.count(*it) != 0 ? std::next(it) : earlier_.erase(it);
    if (size_ == 0)
        return;
    if (earlier_.empty() && begun_.empty()) {
        if (::ftruncate(fd_, 0) == 0)
            size_ = 0;
        return;
    }
    const off_t needed = static_cast<off_t>((earlier_.size() + begun_.size()) * kLineLength);
    if (size_ > kCompactAt && size_ > 2 * needed)
        Rewrite();
}

// Writes the notes under way to a new file that then replaces the journal; the old one stays on any failure.
bool DeliveryJournal::Rewrite() {
    std::string content;
    for (const std::set<NOTEID> *ids : {&earlier_, &begun_})
        for (NOTEID id : *ids)
            content += Line(id);
    const std::string temp = path_ + ".new";
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, kFileMode);
    if (fd < 0)
        return false;
    if (support::WriteAll(fd, content) != 0 || ::rename(temp.c_str(), path_.c_str()) != 0) {
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    ::close(fd_);
    fd_ = fd;
    size_ = static_cast<off_t>(content.size());
    return true;
}

} // namespace host
