// AttachedFiles - the bytes of the files attached to a stored note, read from the stand-in's storage file.
//
// The API offers no call that gives an attachment back, so the tests read what reached the database directly.
#pragma once

#include <string>
#include <vector>

#include "domino/types.h"

namespace scheduler_test {

// The attached files of the note of the data directory's database, in the order they were attached.
std::vector<std::string> AttachedFiles(const std::string &database, NOTEID noteId);

} // namespace scheduler_test
