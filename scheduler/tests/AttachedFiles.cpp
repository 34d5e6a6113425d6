// AttachedFiles - attachment bytes from the storage file (see AttachedFiles.h).
#include "AttachedFiles.h"

#include <sqlite3.h>

#include "tests/support/DominoTestData.h"

namespace scheduler_test {

// Reads a note's attachment rows straight from the SQLite file, opened read-only, one string per
// row; a failed open or prepare gives the same empty list as a note without attachments.
std::vector<std::string> AttachedFiles(const std::string &database, NOTEID noteId) {
    std::vector<std::string> files;
    sqlite3 *db = nullptr;
    const std::string path = domino_test::DataDirectory() + "/" + database;
    sqlite3_stmt *objects = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT data FROM objects WHERE note_id = ? ORDER BY object_id", -1, &objects,
                           nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(objects, 1, noteId);
        while (sqlite3_step(objects) == SQLITE_ROW) {
            const void *bytes = sqlite3_column_blob(objects, 0);
            // SQLite returns null for a zero-length blob, which std::string must not be given; the
            // explicit size keeps embedded zero bytes.
            files.emplace_back(bytes == nullptr ? "" : static_cast<const char *>(bytes),
                               static_cast<std::size_t>(sqlite3_column_bytes(objects, 0)));
        }
    }
    // Finalized first, since sqlite3_close refuses while a statement is open; both calls accept
    // null.
    sqlite3_finalize(objects);
    sqlite3_close(db);
    return files;
}

} // namespace scheduler_test
