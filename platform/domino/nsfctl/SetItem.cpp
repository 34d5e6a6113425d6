/* SetItem.cpp - nsfctl set DB (--note ID | --where ITEM=VALUE...) [--all] --text|--number|--list NAME=VALUE...
 *
 * Changes items of documents in place, so a setting of the active configuration changes on its own note rather
 * than through a second configuration document that would silently override the first. The documents are chosen
 * by note id or by text items they hold (every --where must match: a text item equal to the value, or a text list
 * with the value among its entries; item names ignore case). A selection that matches no document, or several
 * without --all, changes nothing and says so. Profile notes are reached by --note only. */
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "domino/nsf.h"
#include "domino/os.h"
#include "support/AsciiText.h"

#include "../src/Storage.h"
#include "Nsfctl.h"

namespace nsfctl {

namespace {

// The value stays text until Assign turns it into the item type that kind names; SetItem has by
// then checked its length and, for kNumber, its syntax.
struct Assignment {
    enum Kind { kText, kNumber, kList } kind;
    std::string name;
    std::string value;
};

struct Condition {
    std::string name;
    std::string value;
};

// "NAME=VALUE" split at the first "="; nothing when the name is empty or there is no "=".
std::optional<std::pair<std::string, std::string>> NameAndValue(const std::string &text) {
    const size_t equals = text.find('=');
    // A name has 1 to 255 bytes. The value is not limited here and may be empty or hold further
    // "=" signs: "A=b=c" gives "A" and "b=c".
    if (equals == std::string::npos || equals == 0 || equals > 255)
        return std::nullopt;
    return std::make_pair(text.substr(0, equals), text.substr(equals + 1));
}

// With no conditions this answers true for every note; SetItem calls Select only when there is at
// least one.
bool Matches(const standin::Note &note, const std::vector<Condition> &conditions) {
    for (const Condition &condition : conditions) {
        bool found = false;
        // A note can hold several items of one name, so the search goes on behind the last hit
        // until an entry matches or Find answers a negative index.
        for (int at = note.Find(condition.name); at >= 0 && !found;
             at = note.Find(condition.name, static_cast<size_t>(at) + 1)) {
            const standin::NoteItem &item = note.items[static_cast<size_t>(at)];
            // An item for which TextEntries gives nothing cannot match. Entries are compared whole
            // and byte for byte, so "Mail" matches neither "mail" nor "Mail1".
            if (auto entries = standin::TextEntries(item.type, item.value))
                for (const std::string &entry : *entries)
                    found |= entry == condition.value;
        }
        if (!found)
            return false;
    }
    return true;
}

// The documents (no profile notes) that meet every condition.
std::vector<NOTEID> Select(const std::string &path, const std::vector<Condition> &conditions) {
    std::vector<NOTEID> ids;
    auto connection = standin::Connection::Open(path);
    // An id whose note does not load is passed over rather than ending the selection.
    for (NOTEID id : connection->NoteIds(NOTE_CLASS_DOCUMENT, false))
        if (auto note = connection->LoadNote(id); note && !note->profile && Matches(*note, conditions))
            ids.push_back(id);
    return ids;
}

// Changes only the open note; the caller must still save it with NSFNoteUpdate. The cast to WORD
// loses nothing because SetItem refuses values above 65535 bytes.
STATUS Assign(NOTEHANDLE note, const Assignment &assignment) {
    const char *name = assignment.name.c_str();
    switch (assignment.kind) {
    case Assignment::kText:
        return NSFItemSetText(note, name, assignment.value.data(), static_cast<WORD>(assignment.value.size()));
    case Assignment::kNumber: {
        NUMBER number = std::strtod(assignment.value.c_str(), nullptr);
        return NSFItemSetNumber(note, name, &number);
    }
    case Assignment::kList:
        return SetTextList(note, name, support::ListEntries(assignment.value));
    }
    return NOERROR;
}

// The whole text must be used up by strtod: "1.5e3" passes, while "12x" stops at the "x" and is
// refused. The empty text needs its own test, since there the end pointer also stands on the
// terminating zero.
bool IsNumber(const std::string &text) {
    char *end = nullptr;
    std::strtod(text.c_str(), &end);
    return !text.empty() && end != nullptr && *end == '\0';
}

int SetItem(const Arguments &args) {
    auto options = ParseOptions(args, {"note", "where", "text", "number", "list"}, {"all"});
    if (!options)
        return Usage("set", "bad options");
    if (options->positional.size() != 1)
        return Usage("set", "one database path expected");
    std::vector<Assignment> assignments;
    // Assignments are gathered by kind, not in command-line order: first all --text, then
    // --number, then --list. When one name is given under two kinds, the later kind is therefore
    // applied last.
    for (auto [option, kind] : {std::pair{"text", Assignment::kText}, std::pair{"number", Assignment::kNumber},
                                std::pair{"list", Assignment::kList}})
        for (const std::string &text : options->values[option]) {
            auto pair = NameAndValue(text);
            if (!pair)
                return Usage("set", "--" + std::string(option) + " needs NAME=VALUE: " + Printable(text));
            if (kind == Assignment::kNumber && !IsNumber(pair->second))
                return Usage("set", "not a number: " + Printable(pair->second));
            if (pair->second.size() > 0xFFFF)
                return Usage("set", "the value of " + Printable(pair->first) + " is longer than 65535 bytes");
            assignments.push_back({kind, pair->first, pair->second});
        }
    if (assignments.empty())
        return Usage("set", "nothing to set: give --text, --number or --list");
    std::vector<Condition> conditions;
    for (const std::string &text : options->values["where"]) {
        auto pair = NameAndValue(text);
        if (!pair)
            return Usage("set", "--where needs ITEM=VALUE: " + Printable(text));
        conditions.push_back({pair->first, pair->second});
    }
    auto noteText = options->One("note");
    // The two sides are equal when both ways of choosing are given or neither is, so this one test
    // refuses both cases.
    if (noteText.has_value() == !conditions.empty())
        return Usage("set", "choose the documents either by --note or by --where");

    const std::string path = AbsolutePath(options->positional[0]);
    std::vector<NOTEID> ids;
    if (noteText) {
        char *end = nullptr;
        // Base 0 takes the base from the prefix: "0x8F6" is 2294, "2294" is the same id, and a
        // leading 0 means octal, so "010" is 8. The end pointer catches trailing characters, and
        // the range test keeps the cast to NOTEID from cutting the number.
        unsigned long id = std::strtoul(noteText->c_str(), &end, 0);
        if (noteText->empty() || end == nullptr || *end != '\0' || id == 0 || id > 0xFFFFFFFFul)
            return Usage("set", "the note id must be a number such as 0x8F6: " + Printable(*noteText));
        ids.push_back(static_cast<NOTEID>(id));
    } else {
        // Select reports a database it cannot read by throwing; the error is turned into a message
        // and exit code here so that it does not leave the command.
        try {
            ids = Select(path, conditions);
        } catch (const standin::DbError &error) {
            return Fail("open " + path, error.status);
        }
        if (ids.empty()) {
            std::fprintf(stderr, "nsfctl: no document of %s matches the --where conditions; nothing changed\n",
                         path.c_str());
            return kFailure;
        }
        // Both refusals come before any note is opened for change, so the message that nothing
        // changed holds.
        if (ids.size() > 1 && !options->flags.count("all")) {
            std::fprintf(stderr,
                         "nsfctl: %zu documents of %s match the --where conditions; nothing changed (--all changes "
                         "every one)\n",
                         ids.size(), path.c_str());
            return kFailure;
        }
    }

    if (!StartApi())
        return kFailure;
    const OpenedDatabase db(path);
    if (!db)
        return kFailure;
    int code = kSuccess;
    // Each note is opened, changed, saved and closed by itself. The first failure ends the loop,
    // but notes saved before it stay changed; with three ids and a failure on the second, the
    // first is changed and the third is not touched.
    for (NOTEID id : ids) {
        char what[64];
        std::snprintf(what, sizeof what, "note 0x%X", static_cast<unsigned>(id));
        NOTEHANDLE note = NULLHANDLE;
        STATUS status = NSFNoteOpen(db.Handle(), id, 0, &note);
        // A failed open leaves no note to close, so the loop is left before NSFNoteClose.
        if (status != NOERROR) {
            code = Fail(std::string("open ") + what + " of " + path, status);
            break;
        }
        // After a failed assignment the remaining ones are skipped and so is the update, so the
        // items already set on this open note are not written to the database.
        for (const Assignment &assignment : assignments)
            if (status == NOERROR)
                status = Assign(note, assignment);
        if (status == NOERROR)
            status = NSFNoteUpdate(note, 0);
        // Closed before the status is looked at, so that the failure path below releases the note
        // as well.
        NSFNoteClose(note);
        if (status != NOERROR) {
            code = Fail(std::string("change ") + what + " of " + path, status);
            break;
        }
        // Printed only once the note is saved, so after a failure these lines show which notes
        // were changed.
        std::printf("changed %s\n", what);
    }
    return code;
}

// The name given here is the key in the command table and must stay the same as the one passed to
// Usage above, which prints the synopsis of the command so named.
const CommandRegistration setCommand(
    "set",
    "set DB (--note ID | --where ITEM=VALUE...) [--all] (--text|--number|--list NAME=VALUE)...\n"
    "  --where picks the documents holding the text (all must match; several need --all); --list takes A,B,C",
    "changes items of documents in place", SetItem);

} // namespace

} // namespace nsfctl
