/* FileReplace.h - a whole file replaced atomically, for the stand-ins' small files such as notes.ini.
 *
 * The content goes to a temporary file beside the target (so the rename stays on one file system), created with the
 * given mode, synced to disk and closed; only then is it renamed over the target and the folder synced. A reader sees
 * the old content or the new, never a part. A target that is a symbolic link is written through it: the file it
 * names is replaced and the link stays. Any failure removes the temporary file, leaves the target as it was and
 * answers the errno of the failed step; 0 on success. */
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace support {

int ReplaceFile(const std::string &path, std::string_view content, mode_t mode);

} // namespace support
