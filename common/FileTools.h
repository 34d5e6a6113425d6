// FileTools - file-name helpers shared by the system.
//
// FileExists asks the platform file layer whether a file or folder exists at a path (a name that does not exist as
// given is matched without regard to case, as the server's file system does). NarrowFileNameFromPath gives the last
// component of a path; '\' and '/' both separate. FolderAcceptsFile tells whether a file could be created at a path
// before anything is read to fill it. None throws anything but the standard allocation failure.
#pragma once

#include <string>

bool FileExists(std::wstring path);

// The text after the last '\' or '/', empty when the path ends with one, the whole path when it holds none.
std::string NarrowFileNameFromPath(std::string path);

// Whether a file could be created at the path: its folder ("." for a bare name) exists and may be written. An empty
// path, or one that ends with '/', names no file.
bool FolderAcceptsFile(const std::wstring &path);
// The same for a path given as the bytes of the file name, which need not be UTF-8.
bool FolderAcceptsFile(const std::string &path);
// Whether the path itself is a symbolic link (whether or not its target exists).
bool IsSymbolicLink(const std::string &path);
