/* DominoTestEnvironment.h - a temporary installation for the stand-in's library tests.
 *
 * Before the first API call, the environment writes <tmp>/notes.ini (data directory <tmp>/data, server
 * Mail1/Acme, a mapped server Other/Acme) and points NSTANDIN_NOTESINI at it; the folder is removed at exit.
 * Helpers make fresh databases, read text items back and set the time zone for a while; item values as the
 * storage holds them come from tests/support/TypedItems.h. */
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domino/api.h"
#include "domino/standin.h"

namespace dominotest {

// The temporary root; created on first use.
const std::string &Root();
std::string DataDir();
std::string OtherDataDir();
// A new database in the data directory (name made unique); answers its full path.
std::string NewDatabase(const std::string &stem);
// The directory of the built programs: RV_BUILD_DIR/stage/prog, else found from the test binary's place.
std::string ProgramDir();
// Text of a text item ("" when absent).
std::string Text(NOTEHANDLE note, const char *name);
// Runs a built program without a shell (arguments[0]: its path), with the notes.ini this process uses and the variables
// given; answers its exit code (-1 when it did not end normally), and its standard output in *output when given.
int Run(const std::vector<std::string> &arguments,
        const std::vector<std::pair<std::string, std::string>> &environment = {}, std::string *output = nullptr);
// Runs nsfctl of the build with the arguments, as Run does.
int Nsfctl(const std::vector<std::string> &arguments, std::string *output = nullptr);

// An open database handle, closed at scope end.
class Db {
public:
    explicit Db(const std::string &path);
    ~Db();
    DBHANDLE handle = NULLHANDLE;
    STATUS status = NOERROR;
};

// Stores a new document with Form and the given text items ("name=value" pairs); answers its id.
NOTEID AddDocument(DBHANDLE db, std::initializer_list<std::pair<const char *, const char *>> items);

// A UTC moment as the stand-in stores it.
TIMEDATE Utc(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second);

// Sets TZ for the lifetime of the guard.
class ZoneGuard {
public:
    explicit ZoneGuard(const char *zone);
    ~ZoneGuard();

private:
    std::optional<std::string> old_;
};

} // namespace dominotest
