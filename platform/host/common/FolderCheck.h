/* FolderCheck.h - the folders of the data directory that the server's own user may not write in, named at its start.
 *
 * A tool run as root before the server's first start, or a chown gone wrong, can leave a folder of the installation
 * to another user, and every task that keeps its files there (the add-on's logs among them) then fails on its own,
 * each with a line of its own while mail flows on. The server names each such folder once, with its owner and mode:
 * the data directory and the folders in it and in those (mail/, .standin/tasks/, the product folder and its
 * update/), never through a link. Who may write is read from the folder's owner, group and mode against the writer's
 * user and groups, as the system decides it without access lists; the super-user may write anywhere. Nothing here
 * fails: a folder that cannot be read is passed over. */
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace host {

// The user and groups a process writes with.
struct Writer {
    uid_t user = 0;
    std::vector<gid_t> groups; // the primary group first

    static Writer OfThisProcess();
};

class FolderCheck {
public:
    // One console line for each folder that writer may not make files in, the data directory first.
    static std::vector<std::string> Unwritable(const std::string &dataDirectory, const Writer &writer);
    // Whether writer may make files in the folder of that status.
    static bool MayMakeFilesIn(const struct stat &folder, const Writer &writer);
};

} // namespace host
