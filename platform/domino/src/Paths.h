/* Paths.h - server names and database paths: "[port!!]server!!file" split, servers mapped to data directories,
 * relative paths matched component by component without regard to ASCII case.
 *
 * Failures: ERR_SI_PATH (malformed network path, drive letter, ".."), ERR_SI_SERVER_NOT_RESPONDING (a server
 * that is neither local nor mapped by StandIn_Servers). */
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>

#include "domino/types.h"

namespace standin {

struct NetPath {
    std::string port, server, file;
};

STATUS SplitNetPath(std::string_view path, NetPath &out);
bool ServerNamesEqual(std::string_view a, std::string_view b);
bool IsLocalServer(std::string_view server);
// The data directory that serves a server name (empty = local).
STATUS ServerDataDirectory(std::string_view server, std::string &directory);
// The file-system path of a database path. An existing case-insensitive match is used for every component;
// a missing component is kept as given (the caller decides whether a missing file is an error).
STATUS ResolveDatabasePath(std::string_view path, std::string &full);
// The same, and what the last look-up found at the resolved path (lstat), so that an open need not ask again;
// st_mode 0 when nothing was found there or the path was not looked up.
STATUS ResolveDatabasePath(std::string_view path, std::string &full, struct stat &found);

} // namespace standin
