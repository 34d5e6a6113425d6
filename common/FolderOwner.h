// FolderOwner - what the system makes in the installation's folders belongs to the installation, whoever makes it.
//
// A tool run as root, such as a health report before the server's first start, would otherwise leave the product
// folder and the logs in it owned by root, and the server's own user could then neither open its logs there nor
// export them. So a file or folder that a process makes, and that therefore belongs to the process's user, is given
// to the owner and group of the folder it lies in whenever that folder belongs to another user. Only the super-user
// may give a file away, which is the case that needs it: a change the system refuses leaves the file as it is and is
// no failure. Nothing here throws.
#pragma once

#include <string>

// The file or folder at path (a link itself, never its target), which lies in folder.
void GiveToFolderOwner(const std::string &folder, const std::string &path);
// The file open as descriptor, which lies in folder.
void GiveToFolderOwner(const std::string &folder, int descriptor);
