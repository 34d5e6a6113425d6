/* FileModes.h - the modes the stand-ins give what they make under the data directory, in one place.
 *
 * Databases hold mail, so they are the server's user's alone; SQLite gives a database's -wal and -shm files the
 * mode of the database, so they follow. The server's own small files (its console log, status, port and pid
 * files) may be read by the server's group, as the product's logs are; folders let that group in and nobody else.
 * Nothing is readable by others. These are the modes asked for at creation; the process's umask can only take more
 * away. */
#pragma once

#include <sys/types.h>

namespace support {

// A database and so its -wal and -shm files: the server's user reads and writes it, nobody else.
constexpr mode_t kDatabaseFileMode = 0600;
// The server's own small files and logs: its user writes them, its group may read them.
constexpr mode_t kServerFileMode = 0640;
// A folder under the data directory: its user works in it, its group may reach the logs, others are kept out.
constexpr mode_t kServerFolderMode = 0750;
// What a server process takes away from every file and folder it makes, the product's own among them.
constexpr mode_t kServerUmask = 0027;

} // namespace support
