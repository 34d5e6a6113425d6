/* WriteAll.cpp - all of a buffer to a file descriptor; see WriteAll.h. */
#include "support/WriteAll.h"

#include <cerrno>
#include <unistd.h>

namespace support {

int WriteAll(int fd, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

} // namespace support
