/* FileReplace.h - a whole file replaced atomically, for the stand-ins' small files such as notes.ini.
 *
 * The content goes to a temporary file beside the target (so the rename stays on one file system), created with the
 * given mode (and, when asked, the given owner and group), synced to disk and closed; only then is it renamed over the
 * target and the folder synced. A reader sees the old content or the new, never a part. A target that is a symbolic
 * link is written through it: the file it names is replaced and the link stays. Any failure (an owner this process
 * may not give, for one) removes the temporary file, leaves the target as it was and answers the errno of the
 * failed step; 0 on success. */
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace support {

// The owner and group a replaced file keeps: without them the new file belongs to whoever runs the program.
struct FileOwner {
    uid_t user;
    gid_t group;
};

int ReplaceFile(const std::string &path, std::string_view content, mode_t mode,
                std::optional<FileOwner> owner = std::nullopt);

} // namespace support
