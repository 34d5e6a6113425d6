/* FolderCheckTest.cpp - the folders of the data directory the server's user may not write in: who may write by owner,
 * group and mode, and which folders of a data directory the server names, how deep and not through links. */
#include "FolderCheck.h"

#include <filesystem>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ScratchFolder.h"

namespace {

constexpr uid_t kServerUser = 4242;
constexpr gid_t kServerGroup = 4343;
constexpr uid_t kOtherUser = 4444;
constexpr gid_t kOtherGroup = 4545;

struct stat FolderOf(uid_t user, gid_t group, mode_t mode) {
    struct stat folder {};
    folder.st_uid = user;
    folder.st_gid = group;
    folder.st_mode = S_IFDIR | mode;
    return folder;
}

TEST(FolderCheck, WritingNeedsWriteAndEnterInTheClassThatApplies) {
    const host::Writer server{kServerUser, {kServerGroup}};
    struct Case {
        const char *what;
        struct stat folder;
        host::Writer writer;
        bool mayWrite;
    };
    const Case cases[] = {
        {"the owner's folder", FolderOf(kServerUser, kOtherGroup, 0750), server, true},
        {"the owner without write", FolderOf(kServerUser, kOtherGroup, 0550), server, false},
        {"the owner without enter", FolderOf(kServerUser, kOtherGroup, 0650), server, false},
        // The owner's class decides for the owner, even when the group's would let the owner in.
        {"the owner shut out, the group not", FolderOf(kServerUser, kServerGroup, 0570), server, false},
        {"another user's folder", FolderOf(kOtherUser, kOtherGroup, 0750), server, false},
        {"a folder of the server's group", FolderOf(kOtherUser, kServerGroup, 0770), server, true},
        {"a folder of a further group", FolderOf(kOtherUser, kOtherGroup, 0770),
         host::Writer{kServerUser, {kServerGroup, kOtherGroup}}, true},
        {"a folder the group may only read", FolderOf(kOtherUser, kServerGroup, 0750), server, false},
        {"a folder open to everyone", FolderOf(kOtherUser, kOtherGroup, 01777), server, true},
        {"the super-user", FolderOf(kOtherUser, kOtherGroup, 0), host::Writer{0, {0}}, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(host::FolderCheck::MayMakeFilesIn(c.folder, c.writer), c.mayWrite) << c.what;
}

// The folders named in the lines, each line checked for its form.
std::vector<std::string> NamedFolders(const std::vector<std::string> &lines) {
    static const std::regex form("folder (.+) belongs to (\\S+ \\()?uid \\d+\\)?, mode 0\\d{3}: the server's user "
                                 "(\\S+ \\()?uid \\d+\\)? may not write in it, so no task can make its files there, "
                                 "logs among them");
    std::vector<std::string> folders;
    for (const std::string &line : lines) {
        std::smatch match;
        EXPECT_TRUE(std::regex_match(line, match, form)) << line;
        folders.push_back(match.size() > 1 ? match[1].str() : line);
    }
    return folders;
}

TEST(FolderCheck, NamesEachFolderOfTheDataDirectoryTheServerMayNotWriteIn) {
    test_support::ScratchFolder scratch("host-folders-");
    const std::string data = scratch.File("data");
    namespace fs = std::filesystem;
    for (const char *folder :
         {"data", "data/mail/dept", "data/Ravelin/update", "data/.standin/tasks", "data/a/b/c", "elsewhere"})
        fs::create_directories(scratch.File(folder));
    fs::create_symlink(scratch.File("elsewhere"), data + "/linked");
    scratch.Write("data/names.nsf", "");
    // The super-user would write anywhere: as root the tree goes to a user of its own, who is then the server's.
    host::Writer server{::geteuid(), {::getegid()}};
    if (server.user == 0) {
        server = host::Writer{kServerUser, {kServerGroup}};
        for (const auto &entry : fs::recursive_directory_iterator(scratch.Path()))
            ASSERT_EQ(::lchown(entry.path().c_str(), kServerUser, kServerGroup), 0);
        ASSERT_EQ(::chown(scratch.Path().c_str(), kServerUser, kServerGroup), 0);
    }
    EXPECT_EQ(host::FolderCheck::Unwritable(data, server), std::vector<std::string>{});

    // Shut out at each depth the server looks at, deeper down, and behind a link.
    const std::vector<std::string> shut = {data + "/Ravelin", data + "/Ravelin/update", data + "/mail/dept",
                                           data + "/a/b/c", scratch.File("elsewhere")};
    for (const std::string &folder : shut)
        ASSERT_EQ(::chmod(folder.c_str(), 0550), 0) << folder;
    EXPECT_EQ(NamedFolders(host::FolderCheck::Unwritable(data, server)),
              (std::vector<std::string>{data + "/Ravelin", data + "/Ravelin/update", data + "/mail/dept"}));
    // The data directory itself, here named through a link.
    ASSERT_EQ(::chmod(data.c_str(), 0550), 0);
    fs::create_symlink(data, scratch.File("data-link"));
    const std::vector<std::string> named =
        NamedFolders(host::FolderCheck::Unwritable(scratch.File("data-link"), server));
    ASSERT_FALSE(named.empty());
    EXPECT_EQ(named.front(), scratch.File("data-link"));
    ASSERT_EQ(::chmod(data.c_str(), 0750), 0);

    EXPECT_EQ(host::FolderCheck::Unwritable(scratch.File("missing"), server), std::vector<std::string>{});
}

} // namespace
