// ProfileNotes - raw-API fixtures for the profile, election and event tests: typed items written and read back.
//
// Stores profile notes and documents with typed items (TypedItems.h), and reads every item of a stored note back as
// (type, bytes), so a test sees exactly what reached the database without going through the classes under test.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "domino/types.h"

#include "tests/support/DominoTestData.h"
#include "tests/support/TypedItems.h"

namespace profile_test {

using test_support::NumberItem;
using test_support::TextItem;
using test_support::TimeItem;
using test_support::TypedItem;

// Items of a stored note: name -> (type, value bytes without the type word), plus their order.
struct StoredNote {
    std::map<std::string, std::pair<WORD, std::string>> items;
    std::vector<std::string> order;
    bool Has(const std::string &name) const { return items.count(name) != 0; }
    std::string TextOf(const std::string &name) const;
};

// Stores (replaces) the profile note of the database; user null = no user name.
void StoreProfile(const std::string &db, const std::string &profile, const std::string *user,
                  const std::vector<TypedItem> &items);
// The items of the profile note as stored; an empty note when none is stored.
StoredNote ReadProfile(const std::string &db, const std::string &profile, const std::string *user);

NOTEID StoreDocument(const std::string &db, const std::vector<TypedItem> &items);
StoredNote ReadDocument(const std::string &db, NOTEID id);
// Ids of the stored documents whose Form item equals the form.
std::vector<NOTEID> DocumentsOfForm(const std::string &db, const std::string &form);

// A TIMEDATE of the stand-in encoding for whole seconds since 1970 (UTC).
TIMEDATE UnixTime(long long seconds);

// Database opens minus closes since the counter was made; 0 when every opened database was closed again.
class OpenDatabases {
public:
    OpenDatabases();
    long Balance() const;

private:
    long opens_;
    long closes_;
};

// A fresh, empty RURizi.zor and a names.nsf with the replica id kNamesReplicaId before each test; the stand-in's
// release is 8.5.3 unless a test sets another.
constexpr char kConfiguration[] = "RURizi.zor";
constexpr char kNamesReplicaId[] = "0000002A000000FF";

class ProfileDatabaseTest : public domino_test::DominoTest {
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace profile_test
