// DatabaseReader - reads what a console tool left in a database, through the API of this process.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "domino/types.h"

namespace tool_test {

// One item as stored: its type and its value shown as text ("a" for text, ["a","b"] for a list, "hh:mm" for a
// time of day, hex for anything else).
struct StoredItem {
    std::string name;
    WORD type = 0;
    std::string value;
    bool operator==(const StoredItem &) const = default;
};

class DatabaseReader {
public:
    explicit DatabaseReader(const std::string &path);
    ~DatabaseReader();
    DatabaseReader(const DatabaseReader &) = delete;
    DatabaseReader &operator=(const DatabaseReader &) = delete;

    bool IsOpen() const { return handle_ != NULLHANDLE; }
    DBHANDLE Handle() const { return handle_; }
    // Field of the information buffer (0 title, 2 template name, 3 design class).
    std::string InfoField(WORD field) const;
    // Ids of the stored notes of the classes in the mask (profile notes never).
    std::vector<NOTEID> NoteIds(WORD classMask) const;
    std::vector<StoredItem> Items(NOTEID id) const;
    // The items of a profile note (user "" for none); empty when the note has never been stored.
    std::vector<StoredItem> ProfileItems(const std::string &profile, const std::string &user = "") const;
    // First $TITLE entry of each stored design note of the class, with its items.
    std::map<std::string, std::vector<StoredItem>> DesignNotes(WORD noteClass) const;

private:
    DBHANDLE handle_ = NULLHANDLE;
};

std::vector<StoredItem> ItemsOf(NOTEHANDLE note);

} // namespace tool_test
