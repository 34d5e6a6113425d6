// DominoTestData - a scratch Domino installation for the tests of one binary, and raw-API helpers.
//
// Before the first test a temporary directory is made with a data directory and a notes.ini (ServerName
// "Mail1/Acme") that NSTANDIN_NOTESINI names, so the stand-in initialises on it; it is removed after the last test.
// DominoTest resets injections and the clock after each test; its helpers create databases and documents through the
// raw API, so the wrappers under test never build their own fixtures.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "domino/types.h"

namespace domino_test {

const std::string &RootDirectory(); // the temporary directory
const std::string &DataDirectory(); // <root>/data, notes.ini's Directory
const std::string &NotesIni();      // <root>/notes.ini

// Creates (or recreates) an empty database in the data directory; returns its bare file name.
std::string CreateDatabase(const std::string &fileName);
// Deletes a database file of the data directory when present.
void RemoveDatabase(const std::string &fileName);
// Writes a file with the given bytes; returns its path.
std::string WriteFile(const std::string &path, const std::string &bytes);

// Stores a note of the class with text items (name, value) in the database; returns its note id.
NOTEID AddNote(const std::string &fileName, const std::vector<std::pair<std::string, std::string>> &textItems,
               WORD noteClass = NOTE_CLASS_DOCUMENT);

class DominoTest : public ::testing::Test {
protected:
    void TearDown() override;
};

} // namespace domino_test
