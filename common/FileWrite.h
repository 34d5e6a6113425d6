// FileWrite - the system's two ways of writing bytes to a file: all of them to an open descriptor, or a whole file
// replaced atomically.
//
// WriteAll goes on after interrupted and partial writes and stops at the first failure. ReplaceFileAtomically writes
// the parts, one after the other, to a temporary file in the target's folder (so the rename stays on one file
// system) created with the given mode, flushes it to disk, closes it and only then renames it over the target: a
// reader sees the old content or the new, never a part, and a failure at any step removes the temporary file and
// leaves the old file as it was. Both report failure by their result; neither throws anything but the standard
// allocation failure.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <sys/types.h>

bool WriteAll(int fd, std::string_view bytes);
// path is UTF-8; false when any step failed.
bool ReplaceFileAtomically(const std::string &path, std::initializer_list<std::string_view> parts, mode_t mode);
