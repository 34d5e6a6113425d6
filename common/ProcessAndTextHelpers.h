// ProcessAndTextHelpers - small stateless helpers of both server libraries: the yes/no word of a flag, the cut of a
// recipient text into entries, and the path and file name of the running program.
//
// The program's path is read from the system's record of the executable (the real file, never a link), so a library
// can tell in which server task it runs. None of them fails but for the standard allocation failure; a path that
// cannot be read gives an empty text.
#pragma once

#include <string>
#include <vector>

// "Yes" for a set flag, "No" otherwise.
std::wstring YesNoText(bool flag);
// Appends every piece of more than three bytes that a comma, CR or LF closes; the bytes after the last separator are
// not taken. Always true.
bool SplitText(const std::string &text, std::vector<std::string> &pieces);
// The full path of the running program's file.
std::wstring ExecutablePath();
// The file name part of ExecutablePath, in the case the system reports it.
std::wstring ExecutableFileName();
