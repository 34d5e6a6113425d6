/* TaskScript.h - shell scripts started as task programs, for the tests of the server's launcher and task table.
 *
 * Each script is an executable file in the test's scratch folder, started through a Launcher as the server starts
 * its tasks (its output on a pipe, the folder as its working folder); ReadToEnd reads such an output to its end. A
 * script that cannot be written or started fails the test by an exception. */
#pragma once

#include <cerrno>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Launcher.h"
#include "tests/support/ScratchFolder.h"

namespace host_test {

class TaskScripts {
public:
    // The script's path: "#!/bin/sh" and the body.
    std::string Write(const std::string &name, const std::string &body) const {
        const std::string path = folder_.Write(name, "#!/bin/sh\n" + body);
        if (::chmod(path.c_str(), 0755) != 0)
            throw std::runtime_error("cannot make " + path + " a program");
        return path;
    }
    host::Launcher::Started Launch(host::Launcher &launcher, const std::string &name, const std::string &body,
                                   int startChannel = -1) const {
        host::Launcher::Request request{
            name, Write(name, body), folder_.Path(), folder_.File("notes.ini"), {"PATH=/usr/bin:/bin"}, startChannel};
        return launcher.Launch(request);
    }
    const test_support::ScratchFolder &Folder() const { return folder_; }

private:
    test_support::ScratchFolder folder_{"host-tasks-"};
};

// Everything written on `fd` up to its end; closes it.
inline std::string ReadToEnd(int fd) {
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

} // namespace host_test
