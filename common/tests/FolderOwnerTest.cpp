// FolderOwnerTest - the product folder and a log that a process makes belong to the owner of the folder they lie in
// when that folder is another user's, as after a health report run by root before the server's first start.
#include "common/FolderOwner.h"

#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/LogLevel.h"
#include "common/Logger.h"
#include "common/ProductEnvironment.h"
#include "common/TextEncoding.h"

#include "tests/support/ScratchFolder.h"

namespace {

// The installation's user and group of the tests: not the test process's (nobody, on most systems).
constexpr uid_t kInstallationUser = 65534;
constexpr gid_t kInstallationGroup = 65534;
constexpr mode_t kFolderMode = 0750;
constexpr mode_t kLogMode = 0640;

// What the system makes in a folder, and the mode it asks for.
struct Maker {
    const char *what;
    std::function<std::string(const std::string &folder)> make; // answers the path made
    mode_t mode;
};

const Maker kMakers[] = {
    {"the product folder",
     [](const std::string &folder) {
         EXPECT_TRUE(CreateProductFolder(NarrowToWide(folder), kProductFolderName));
         return WideToNarrow(ProductFolderPath(NarrowToWide(folder)));
     },
     kFolderMode},
    {"a log",
     [](const std::string &folder) {
         Logger log(NarrowToWide(folder), L"Ravelin-DIAGNOSTIC-", L".log", L"RVL-DIAGNOSTIC", L"%d-%m-%Y %H:%M:%S",
                    LogLevel::Normal, false);
         EXPECT_TRUE(log.Open());
         log.LogNormal(L"written by another user than the installation's");
         return WideToNarrow(log.GetFilePath());
     },
     kLogMode},
};

} // namespace

// Root's tool gives what it makes to the installation; what the folder's own user makes is left as it is, even where
// the folder's group differs from the process's.
TEST(FolderOwner, WhatAnotherUserMakesGoesToTheFolderOwner) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only the super-user can make files in a folder of another user and give them away";
    struct Case {
        uid_t folderUser;
        gid_t folderGroup;
        uid_t expectedUser;
        gid_t expectedGroup;
    };
    const Case cases[] = {{kInstallationUser, kInstallationGroup, kInstallationUser, kInstallationGroup},
                          {::geteuid(), kInstallationGroup, ::geteuid(), ::getegid()}};
    for (const Maker &maker : kMakers) {
        for (const Case &c : cases) {
            test_support::ScratchFolder scratch;
            const std::string data = scratch.File("data");
            ASSERT_EQ(::mkdir(data.c_str(), kFolderMode), 0);
            ASSERT_EQ(::chown(data.c_str(), c.folderUser, c.folderGroup), 0);
            const std::string made = maker.make(data);
            struct stat status {};
            ASSERT_EQ(::lstat(made.c_str(), &status), 0) << maker.what;
            EXPECT_EQ(status.st_uid, c.expectedUser) << maker.what << " in a folder of user " << c.folderUser;
            EXPECT_EQ(status.st_gid, c.expectedGroup) << maker.what << " in a folder of user " << c.folderUser;
            EXPECT_EQ(status.st_mode & 07777, maker.mode) << maker.what;
        }
    }
}
