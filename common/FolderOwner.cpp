// FolderOwner - a file or folder made by another user given to the owner of the folder it lies in.
#include "common/FolderOwner.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The owner and group the made file must be given: the folder's, when the folder belongs to another user than the
// process's and the file to the process's user; false when nothing is to change.
bool OwnerToGive(const std::string &folder, const struct stat &made, struct stat &owner) {
    const uid_t user = ::geteuid();
    return ::stat(folder.c_str(), &owner) == 0 && owner.st_uid != user && made.st_uid == user;
}

} // namespace

void GiveToFolderOwner(const std::string &folder, const std::string &path) {
    struct stat made {};
    struct stat owner {};
    if (::lstat(path.c_str(), &made) == 0 && OwnerToGive(folder, made, owner))
        (void)::lchown(path.c_str(), owner.st_uid, owner.st_gid); // refused to anyone but the super-user
}

void GiveToFolderOwner(const std::string &folder, int descriptor) {
    struct stat made {};
    struct stat owner {};
    if (::fstat(descriptor, &made) == 0 && OwnerToGive(folder, made, owner))
        (void)::fchown(descriptor, owner.st_uid, owner.st_gid); // refused to anyone but the super-user
}
