/* FolderCheck.cpp - the data directory's folders the server's user may not write in; see FolderCheck.h. */
#include "FolderCheck.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <pwd.h>
#include <unistd.h>

namespace host {

namespace {

// The data directory is depth 0; its folders and theirs hold what the server and the add-on make (mail/,
// .standin/tasks/, the product folder and its update folder). Deeper folders belong to those who made them.
constexpr int kDeepest = 2;
constexpr uid_t kSuperUser = 0;
constexpr size_t kNameBuffer = 4096;

// "root (uid 0)", or "uid 1234" for a user the system has no name for.
std::string UserName(uid_t user) {
    passwd entry{};
    passwd *found = nullptr;
    char buffer[kNameBuffer];
    std::string number = "uid " + std::to_string(user);
    if (::getpwuid_r(user, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
        return number;
    return std::string(found->pw_name) + " (" + number + ")";
}

std::string Mode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// A folder itself, not a link to one.
bool IsFolder(const std::string &path, struct stat &status) {
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

void Check(const std::string &path, const struct stat &status, int depth, const Writer &writer,
           std::vector<std::string> &lines) {
    if (!FolderCheck::MayMakeFilesIn(status, writer))
        lines.push_back("folder " + path + " belongs to " + UserName(status.st_uid) + ", mode " + Mode(status.st_mode) +
                        ": the server's user " + UserName(writer.user) +
                        " may not write in it, so no task can make its files there, logs among them");
    if (depth == kDeepest)
        return;
    DIR *folder = ::opendir(path.c_str());
    if (folder == nullptr)
        return;
    std::vector<std::string> names;
    while (const dirent *entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        // A mail folder holds thousands of files: only what may be a folder is looked at.
        if (name != "." && name != ".." && (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN))
            names.push_back(name);
    }
    ::closedir(folder);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        struct stat inner {};
        if (IsFolder(path + "/" + name, inner))
            Check(path + "/" + name, inner, depth + 1, writer, lines);
    }
}

} // namespace

Writer Writer::OfThisProcess() {
    Writer writer;
    writer.user = ::geteuid();
    writer.groups.push_back(::getegid());
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> more(static_cast<size_t>(count));
        if (::getgroups(count, more.data()) == count)
            writer.groups.insert(writer.groups.end(), more.begin(), more.end());
    }
    return writer;
}

bool FolderCheck::MayMakeFilesIn(const struct stat &folder, const Writer &writer) {
    if (writer.user == kSuperUser)
        return true;
    constexpr mode_t kWriteAndEnter = S_IWOTH | S_IXOTH;
    mode_t granted = folder.st_mode & (S_IWOTH | S_IXOTH);
    if (folder.st_uid == writer.user)
        granted = (folder.st_mode & (S_IWUSR | S_IXUSR)) >> 6;
    else if (std::find(writer.groups.begin(), writer.groups.end(), folder.st_gid) != writer.groups.end())
        granted = (folder.st_mode & (S_IWGRP | S_IXGRP)) >> 3;
    return (granted & kWriteAndEnter) == kWriteAndEnter;
}

std::vector<std::string> FolderCheck::Unwritable(const std::string &dataDirectory, const Writer &writer) {
    std::vector<std::string> lines;
    struct stat status {};
    // The data directory may be named through a link; the folders in it are looked at as they are.
    if (::stat(dataDirectory.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        Check(dataDirectory, status, 0, writer, lines);
    return lines;
}

} // namespace host
