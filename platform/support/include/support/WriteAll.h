/* WriteAll.h - writes all of a buffer to a file descriptor, for the stand-ins' files (journals, logs, replaced files).
 *
 * An interrupted write is repeated and a short one continued. On failure (a full disk, a file-size limit) it answers
 * the errno of the failed write, or EIO for a write that wrote nothing without one; how much was written is then
 * unknown, so a caller that must not leave a piece behind cuts the file back itself. 0 when all was written. */
#pragma once

#include <string_view>

namespace support {

int WriteAll(int fd, std::string_view data);

} // namespace support
