/* Users.cpp - nsfctl users NAMES.nsf USERS.txt [--data D] [--mailserver S]: many users in one call.
 *
 * For each line of the users file it creates the user's mail file and adds the user's Person document to the
 * address book, with one API start and the address book opened once. Commits do not wait for the disk one by one
 * (a dozen flushes per user would dominate); the file systems are flushed once at the end, before the command
 * reports success. The whole file is read and checked
 * before anything is written, so a malformed line changes nothing. A failure while writing stops at that line and
 * names it; the users before it stay. */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "domino/nsf.h"
#include "domino/os.h"
#include "support/AsciiText.h"

#include "../src/Database.h"
#include "../src/Storage.h"
#include "Nsfctl.h"

namespace nsfctl {

namespace {

constexpr std::string_view kFieldSeparator = ";";
constexpr size_t kRequiredFields = 4; // full name; short name; internet address; mail file
constexpr size_t kMostFields = 5;     // … ; replica id
constexpr size_t kLongestField = 255;
constexpr const char *kDatabaseSuffix = ".nsf";

struct UserLine {
    size_t lineNumber = 0;
    PersonFields person;
    std::optional<TIMEDATE> replica;
};

// "CN=Ann Lee/O=Acme" → "Ann Lee": the directory matches a recipient by either form, as the person command's
// callers give both.
std::string CommonName(const std::string &fullName) {
    if (!support::AsciiStartsWithNoCase(fullName, "CN="))
        return {};
    return std::string(support::Split(fullName, "/")[0].substr(3));
}

// A mail file path stays inside the data directory: relative, without "..".
bool InsideDataDirectory(const std::string &path) {
    if (path.empty() || path[0] == '/')
        return false;
    for (std::string_view component : support::Split(path, "/"))
        if (component == "..")
            return false;
    return true;
}

// Reads and checks the users file; nothing and a message naming the line on the first fault.
std::optional<std::vector<UserLine>> ReadUsers(const std::string &path, const std::string &mailServer) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "nsfctl: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    std::vector<UserLine> users;
    std::set<std::string> mailFiles, shortNames;
    std::string line;
    size_t number = 0;
    auto fault = [&](const std::string &reason) {
        std::fprintf(stderr, "nsfctl: %s line %zu: %s\n", path.c_str(), number, reason.c_str());
        return std::nullopt;
    };
    while (std::getline(in, line)) {
        ++number;
        const std::string_view content = support::Trim(line, support::kBlanksAndLineEnds);
        if (content.empty() || content[0] == '#')
            continue;
        std::vector<std::string> fields;
        for (std::string_view field : support::Split(content, kFieldSeparator))
            fields.emplace_back(support::Trim(field));
        if (fields.size() < kRequiredFields || fields.size() > kMostFields)
            return fault("expected 4 or 5 fields separated by ';', found " + std::to_string(fields.size()));
        for (size_t i = 0; i < fields.size(); ++i)
            if (fields[i].size() > kLongestField)
                return fault("field " + std::to_string(i + 1) + " is longer than 255 bytes");
        for (size_t i = 0; i < kRequiredFields; ++i)
            if (fields[i].empty())
                return fault("field " + std::to_string(i + 1) + " is empty");
        UserLine user;
        user.lineNumber = number;
        user.person.fullNames = {fields[0]};
        if (std::string common = CommonName(fields[0]); !common.empty())
            user.person.fullNames.push_back(common);
        user.person.shortNames = {fields[1]};
        user.person.internetAddress = fields[2];
        user.person.mailFile = fields[3];
        user.person.mailServer = mailServer;
        if (!InsideDataDirectory(fields[3]))
            return fault("the mail file must be a path inside the data directory: " + Printable(fields[3]));
        if (fields.size() == kMostFields && !fields[4].empty() && !(user.replica = ParseReplicaId(fields[4])))
            return fault("the replica id must be 16 hexadecimal digits: " + Printable(fields[4]));
        if (!mailFiles.insert(fields[3]).second)
            return fault("mail file " + Printable(fields[3]) + " is given twice");
        if (!shortNames.insert(fields[1]).second)
            return fault("short name " + Printable(fields[1]) + " is given twice");
        users.push_back(std::move(user));
    }
    return users;
}

std::string MailFilePath(const std::string &dataDirectory, const std::string &mailFile) {
    std::string path = dataDirectory + "/" + mailFile;
    const size_t suffix = std::strlen(kDatabaseSuffix);
    if (path.size() < suffix || path.compare(path.size() - suffix, suffix, kDatabaseSuffix) != 0)
        path += kDatabaseSuffix;
    return path;
}

// Makes the mail file with its replica id in one step (creating it through the API and setting the replica id
// afterwards opens every file a second time). An existing file is kept and refused.
STATUS CreateMailFile(const std::string &path, const std::optional<TIMEDATE> &replica) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return ERR_SI_FILE_EXISTS;
    try {
        standin::CreateDatabaseFile(path, nullptr, replica);
    } catch (const standin::DbError &error) {
        return error.status;
    }
    return NOERROR;
}

// Closes every connection (their last writes leave the log) and flushes the file systems holding the paths.
bool FlushToDisk(const std::vector<std::string> &paths) {
    NotesTerm();
    bool flushed = true;
    for (const std::string &path : paths) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::syncfs(fd) != 0) {
            std::fprintf(stderr, "nsfctl: cannot flush %s to disk: %s\n", path.c_str(), std::strerror(errno));
            flushed = false;
        }
        if (fd >= 0)
            ::close(fd);
    }
    return flushed;
}

int Users(const Arguments &args) {
    auto options = ParseOptions(args, {"data", "mailserver"}, {});
    if (!options)
        return Usage("users", "bad options");
    if (options->positional.size() != 2)
        return Usage("users", "an address book path and a users file expected");
    if (!StartApi())
        return kFailure;
    const std::string names = AbsolutePath(options->positional[0]);
    std::string data = options->One("data") ? AbsolutePath(*options->One("data")) : names.substr(0, names.rfind('/'));
    if (data.size() > 1 && data.back() == '/')
        data.pop_back();
    auto users = ReadUsers(options->positional[1], options->One("mailserver").value_or(LocalServerName()));
    if (!users)
        return kFailure;

    // Waiting for the disk at every commit costs a dozen flushes per user; one flush of the file systems at the end
    // makes the whole batch as durable before the command reports it.
    standin::SetCommitsWaitForDisk(false);
    size_t added = 0;
    int code = kSuccess;
    {
        // Closed before the flush, so that what closing writes is flushed too.
        const OpenedDatabase db(names);
        if (!db) {
            FlushToDisk({data, names});
            return kFailure;
        }
        for (const UserLine &user : *users) {
            const std::string mailFile = MailFilePath(data, user.person.mailFile);
            const std::string line = "line " + std::to_string(user.lineNumber) + ": ";
            std::string step = line + "create " + mailFile;
            STATUS status = CreateMailFile(mailFile, user.replica);
            if (status == NOERROR) {
                step = line + "person " + Printable(user.person.fullNames[0]) + " in " + names;
                status = AddPerson(db.Handle(), user.person);
            }
            if (status != NOERROR) {
                code = Fail(step, status);
                std::fprintf(stderr, "nsfctl: %zu users were added before that line\n", added);
                break;
            }
            ++added;
        }
    }
    if (!FlushToDisk({data, names}))
        code = kFailure;
    if (code == kSuccess)
        std::printf("%zu users added to %s, their mail files in %s\n", added, names.c_str(), data.c_str());
    return code;
}

const CommandRegistration usersCommand(
    "users",
    "users NAMES.nsf USERS.txt [--data D] [--mailserver S]\n"
    "  a line of USERS.txt: full name; short name; internet address; mail file[; replica id]  ('#' starts a comment)\n"
    "  mail files are relative to D (default: the address book's folder); the mail server is ServerName of notes.ini",
    "creates the mail file and the Person document of every user of a file", Users);

} // namespace

} // namespace nsfctl
