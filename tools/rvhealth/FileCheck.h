// FileCheck - the report section on the presence of the system's files.
//
// DiagnosticFiles names the seven files an installation needs: the engine's two libraries and the system's three
// programs in the Domino program directory, the configuration database and its template in the data directory.
// CheckFiles gives one line per path, in list order and exactly as built, saying whether the file system knows it
// (a folder of that name counts). CheckProfileNoteLock adds the line on the lock file that the writers of the per-user
// profile notes share: whether they can take it, that their first lock will make it, or why not; it makes nothing.
// Nothing here throws but the standard allocation failure.
#pragma once

#include <string>
#include <vector>

// The seven paths, in the report's order, under the given directories.
std::vector<std::wstring> DiagnosticFiles(const std::wstring &programDirectory, const std::wstring &dataDirectory);
// "FILE CHECK:", then per file a line feed, indent tabs, the path and " was found." or " was not found.".
void CheckFiles(const std::vector<std::wstring> &files, std::wstring &out, unsigned int indent);
// Appends a line feed, indent tabs and "<lock file> can be locked.", "<lock file> was not made yet." or the lock's
// failure followed by ".".
void CheckProfileNoteLock(std::wstring &out, unsigned int indent);
