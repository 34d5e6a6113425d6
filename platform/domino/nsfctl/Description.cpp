/* Description.cpp - the commands build and import: databases and notes from a JSON description.
 *
 * A description is { "title", "templateName", "designClass", "replicaId", "notes": [ … ] }; a note is
 * { "class", "title": [..], "profile", "user", "items": { NAME: VALUE } } with VALUE a string, an array of
 * strings, a number, {"time": ISO-8601}, {"rfc822": [name, delimiter, body]}, {"file": PATH} (relative to the
 * description's folder) or {"type": WORD, "hex": BYTES}. A malformed description is a failure (exit 2). */
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "domino/nsf.h"
#include "domino/os.h"

#include "Nsfctl.h"

namespace nsfctl {

namespace {

using Json = nlohmann::ordered_json;

// Turns a JSON description into stored notes and, for a new database, its title, template names
// and replica id. Build creates a database and Import opens an existing one; both then go through
// ApplyDescription, which reads the JSON, hands each note to AddNote and writes the header last.
// AddNote obtains a note handle, lets AddItem encode the values and stores the note. The helpers
// report trouble by throwing this type, which ApplyDescription turns into a message and an exit
// code. Nothing is rolled back: notes stored before a failure stay in the database.
struct DescriptionError {
    std::string message;
};

// Accepts a lower-case name or a non-negative integer; negative and fractional numbers are
// refused. Views and folders share one class, so the folder parameter is what tells AddNote to
// mark the note as a folder. A class given as a number leaves it false.
WORD ClassOf(const Json &value, bool &folder) {
    folder = false;
    if (value.is_number_unsigned())
        return static_cast<WORD>(value.get<unsigned>());
    if (!value.is_string())
        throw DescriptionError{"a note's class must be a name or a number"};
    std::string name = value.get<std::string>();
    static const std::map<std::string, WORD> classes = {{"document", NOTE_CLASS_DOCUMENT},
                                                        {"info", NOTE_CLASS_INFO},
                                                        {"form", NOTE_CLASS_FORM},
                                                        {"view", NOTE_CLASS_VIEW},
                                                        {"folder", NOTE_CLASS_VIEW},
                                                        {"icon", NOTE_CLASS_ICON},
                                                        {"design", NOTE_CLASS_DESIGN},
                                                        {"acl", NOTE_CLASS_ACL},
                                                        {"helpindex", NOTE_CLASS_HELP_INDEX},
                                                        {"help", NOTE_CLASS_HELP},
                                                        {"agent", NOTE_CLASS_FILTER},
                                                        {"filter", NOTE_CLASS_FILTER},
                                                        {"field", NOTE_CLASS_FIELD},
                                                        {"replformula", NOTE_CLASS_REPLFORMULA}};
    auto it = classes.find(name);
    if (it == classes.end())
        throw DescriptionError{"unknown note class '" + name + "'"};
    folder = name == "folder";
    return it->second;
}

// "2026-12-16T06:32:00Z", fractions to hundredths, a zone "Z" or "+hh:mm"; no zone means UTC.
TIMEDATE ParseIsoTime(const std::string &text) {
    // The time fields start at zero, so a bare date means midnight.
    int y, mo, d, h = 0, mi = 0, s = 0, n = 0;
    // The %n stores how many characters were read and is not counted in the result; the zone
    // parsing starts there. A time without seconds, such as "2026-12-16T06:32", falls back to the
    // date form, leaves "T06:32" over and is then refused as a bad zone.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &n) < 6 &&
        std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &n) < 3)
        throw DescriptionError{"bad time '" + text + "'"};
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59)
        throw DescriptionError{"bad time '" + text + "'"};
    std::string rest = text.substr(static_cast<size_t>(n));
    int hundredths = 0;
    if (!rest.empty() && rest[0] == '.') {
        size_t i = 1;
        int digits = 0;
        while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) {
            // Further digits are skipped, not rounded: ".678" gives 67. A single digit is scaled
            // afterwards, so ".5" gives 50 and not 5.
            if (digits < 2)
                hundredths = hundredths * 10 + (rest[i] - '0');
            ++digits, ++i;
        }
        if (digits == 1)
            hundredths *= 10;
        rest = rest.substr(i);
    }
    long offset = 0;
    if (rest == "Z" || rest.empty()) {
    } else if ((rest[0] == '+' || rest[0] == '-') && rest.size() == 6 && rest[3] == ':') {
        // The offset is in seconds and is subtracted below, since a zone of "+02:00" is ahead of
        // UTC: 06:32 there is 04:32 UTC.
        offset = (std::stol(rest.substr(1, 2)) * 60 + std::stol(rest.substr(4, 2))) * 60;
        if (rest[0] == '-')
            offset = -offset;
    } else {
        throw DescriptionError{"bad time zone in '" + text + "'"};
    }
    std::tm tm{};
    tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s;
    long long seconds = static_cast<long long>(timegm(&tm)) - offset;
    long long days = seconds / 86400, rem = seconds % 86400;
    // Division rounds towards zero, so moments before 1970 need a borrow: -1 second gives day 0
    // and remainder -1, corrected to day -1 and 86399.
    if (rem < 0)
        rem += 86400, --days;
    TIMEDATE time;
    // The layout IsoTime reads back: hundredths since midnight in the first word, the day number
    // in the second. "1970-01-02T06:32:00Z" gives 2352000 and 2440589.
    time.Innards[0] = static_cast<DWORD>(rem * 100 + hundredths);
    time.Innards[1] = static_cast<DWORD>(2440588 + days);
    return time;
}

// Blanks are dropped first, so digits may be grouped freely: "DE AD" and "DEAD" both give two
// bytes. An empty string gives no bytes.
std::string HexBytes(const std::string &hex) {
    std::string clean;
    for (char c : hex)
        if (!std::isspace(static_cast<unsigned char>(c)))
            clean.push_back(c);
    if (clean.size() % 2 != 0)
        throw DescriptionError{"odd number of hex digits"};
    std::string out;
    for (size_t i = 0; i < clean.size(); i += 2) {
        // Both digits are tested because stoi accepts a sign and stops quietly at the first
        // character that is no digit.
        if (!std::isxdigit(static_cast<unsigned char>(clean[i])) ||
            !std::isxdigit(static_cast<unsigned char>(clean[i + 1])))
            throw DescriptionError{"bad hex digits"};
        out.push_back(static_cast<char>(std::stoi(clean.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Turns an API status into an exception, so that the helpers can chain calls and AddNote can close
// its handle in one place.
void Check(STATUS status, const std::string &what) {
    if (status != NOERROR)
        throw DescriptionError{what + ": " + StatusText(status)};
}

// Writes the bytes as they are, so value must already have the stored layout of its type. Each
// item written this way carries the summary flag.
void Append(NOTEHANDLE note, const std::string &name, WORD type, const std::string &value) {
    Check(NSFItemAppend(note, ITEM_SUMMARY, name.data(), static_cast<WORD>(name.size()), type, value.data(),
                        static_cast<DWORD>(value.size())),
          "item " + name);
}

// Encodes a list as a count, then all the lengths, then the texts without separators; numbers are
// 16 bits, low byte first. ["ab", "c"] becomes 02 00, 02 00, 01 00 and "abc", nine bytes in all.
// An empty list is just the zero count.
std::string TextList(const std::vector<std::string> &entries) {
    std::string out;
    auto word = [&](size_t v) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    word(entries.size());
    for (const auto &e : entries)
        word(e.size());
    for (const auto &e : entries)
        out += e;
    return out;
}

// Picks the item type from the form of the JSON value. Objects are tested in a fixed order, so one
// with both "time" and "file" is taken as a time. Booleans, null and other objects end in the last
// error. A member of the wrong JSON type raises the library's own exception, which
// ApplyDescription catches.
void AddItem(NOTEHANDLE note, const std::string &name, const Json &value, const std::string &baseDir) {
    if (name.empty() || name.size() > 255)
        throw DescriptionError{"bad item name '" + name + "'"};
    if (value.is_string()) {
        Append(note, name, TYPE_TEXT, value.get<std::string>());
    } else if (value.is_array()) {
        std::vector<std::string> entries;
        for (const Json &entry : value) {
            if (!entry.is_string())
                throw DescriptionError{"text list " + name + " holds a non-text entry"};
            entries.push_back(entry.get<std::string>());
        }
        Append(note, name, TYPE_TEXT_LIST, TextList(entries));
    } else if (value.is_number()) {
        // Integers are stored as doubles too, in the machine's own byte order, which is how Dump
        // reads them back.
        double number = value.get<double>();
        std::string bytes(sizeof number, '\0');
        std::memcpy(bytes.data(), &number, sizeof number);
        Append(note, name, TYPE_NUMBER, bytes);
    } else if (value.is_object() && value.contains("time")) {
        TIMEDATE time = ParseIsoTime(value["time"].get<std::string>());
        std::string bytes(8, '\0');
        // The two words go in one after the other, hundredths first, at the offsets 0 and 4 that
        // Dump uses.
        std::memcpy(bytes.data(), &time.Innards[0], 4);
        std::memcpy(bytes.data() + 4, &time.Innards[1], 4);
        Append(note, name, TYPE_TIME, bytes);
    } else if (value.is_object() && value.contains("rfc822")) {
        const Json &parts = value["rfc822"];
        if (!parts.is_array() || parts.size() != 3)
            throw DescriptionError{"rfc822 needs [name, delimiter, body]"};
        std::string header = parts[0].get<std::string>(), delimiter = parts[1].get<std::string>(),
                    body = parts[2].get<std::string>();
        // Each length is stored in 16 bits, so 65535 bytes is the most a part can have.
        if (header.size() > 0xFFFF || delimiter.size() > 0xFFFF || body.size() > 0xFFFF)
            throw DescriptionError{"rfc822 part too long"};
        std::string bytes;
        auto word = [&](size_t v) {
            bytes.push_back(static_cast<char>(v & 0xFF));
            bytes.push_back(static_cast<char>((v >> 8) & 0xFF));
        };
        // The header is 14 bytes: this word, four zero bytes, then four lengths, the first of them
        // zero, at offsets 6, 8, 10 and 12. For ["Subject", ": ", "Hi"] the last three are 7, 2
        // and 2, and the item takes 14 + 11 = 25 bytes.
        word(1);
        bytes.append(4, '\0');
        word(0), word(header.size()), word(delimiter.size()), word(body.size());
        bytes += header + delimiter + body;
        Append(note, name, TYPE_RFC822_TEXT, bytes);
    } else if (value.is_object() && value.contains("file")) {
        std::string path = value["file"].get<std::string>();
        // Plain joining works because baseDir is either empty or ends in a slash.
        if (path.empty() || path[0] != '/')
            path = baseDir + path;
        // The attachment is named after the last path component, so its folder does not enter the
        // database. Without a slash, npos + 1 wraps to 0 and the whole path is used.
        std::string base = path.substr(path.rfind('/') + 1);
        Check(NSFNoteAttachFile(note, name.data(), static_cast<WORD>(name.size()), path.c_str(), base.c_str(),
                                HOST_LOCAL),
              "attachment " + path);
    } else if (value.is_object() && value.contains("type") && value.contains("hex")) {
        // The raw form, for types without a form of their own: the bytes must already be in the
        // type's stored layout. Dump prints values it cannot interpret in this same form.
        Append(note, name, static_cast<WORD>(value["type"].get<unsigned>()), HexBytes(value["hex"].get<std::string>()));
    } else {
        throw DescriptionError{"item " + name + " has a value of no known form"};
    }
}

// Gets its note in one of three ways: a profile by name and user, the existing icon note, or a new
// note. A profile name takes precedence over the class, which is then checked but not applied.
void AddNote(DBHANDLE db, const Json &description, const std::string &baseDir) {
    if (!description.is_object())
        throw DescriptionError{"a note must be an object"};
    bool folder = false;
    WORD noteClass = description.contains("class") ? ClassOf(description["class"], folder) : NOTE_CLASS_DOCUMENT;
    NOTEHANDLE note = NULLHANDLE;
    std::string profile = description.value("profile", std::string());
    std::string user = description.value("user", std::string());
    if (!profile.empty()) {
        Check(NSFProfileOpen(db, profile.data(), static_cast<WORD>(profile.size()), user.data(),
                             static_cast<WORD>(user.size()), TRUE, &note),
              "profile " + profile);
    } else if (noteClass == NOTE_CLASS_ICON) {
        // A database has a single icon note, so it is opened by its class instead of a second one
        // being created.
        Check(NSFNoteOpen(db, NOTE_ID_SPECIAL | NOTE_CLASS_ICON, 0, &note), "icon note");
    } else {
        Check(NSFNoteCreate(db, &note), "new note");
        // A new note has to be given its class before it is stored.
        NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
    }
    // From here on the note is open, so any exception, the JSON library's included, must close it
    // before travelling on unchanged.
    try {
        if (description.contains("title")) {
            const Json &title = description["title"];
            // A profile or icon note may already have a title, and appending would leave two. The
            // status is ignored because a new note has none to delete.
            NSFItemDelete(note, "$TITLE", 6);
            // A title of one entry is stored as plain text, so ["Main"] equals "Main"; ["Main",
            // "M"] becomes a text list.
            if (title.is_string() || (title.is_array() && title.size() == 1))
                AddItem(note, "$TITLE", title.is_string() ? title : title[0], baseDir);
            else
                AddItem(note, "$TITLE", title, baseDir);
        }
        // This flag is what distinguishes a folder from a view of the same class.
        if (folder)
            Append(note, "$Flags", TYPE_TEXT, "F");
        if (description.contains("items")) {
            if (!description["items"].is_object())
                throw DescriptionError{"items must be an object"};
            // The ordered JSON type keeps the order of the description, so items are appended as
            // written there.
            for (const auto &[name, value] : description["items"].items())
                AddItem(note, name, value, baseDir);
        }
        // A profile is stored under the same name and user it was opened with; other notes use the
        // plain update. Both run inside the try, so a failed store closes the note too.
        if (!profile.empty())
            Check(NSFProfileUpdate(note, profile.data(), static_cast<WORD>(profile.size()), user.data(),
                                   static_cast<WORD>(user.size())),
                  "store profile " + profile);
        else
            Check(NSFNoteUpdate(note, 0), "store note");
    } catch (...) {
        NSFNoteClose(note);
        throw;
    }
    NSFNoteClose(note);
}

Json ReadJson(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw DescriptionError{"cannot read " + path};
    try {
        // Syntax errors are rethrown as DescriptionError with the path in front.
        return Json::parse(in);
    } catch (const Json::exception &error) {
        throw DescriptionError{path + ": " + error.what()};
    }
}

std::string FolderOf(const std::string &path) {
    // Keeps the slash: "/tmp/d.json" gives "/tmp/", and a bare file name gives an empty string.
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Arguments are checked before the API starts, so a usage error touches neither the API nor the
// disk.
int Build(const Arguments &args) {
    auto options = ParseOptions(args, {}, {"force"});
    if (!options)
        return Usage("build", "bad options");
    if (options->positional.size() != 2)
        return Usage("build", "a database path and a description file expected");
    if (!StartApi())
        return kFailure;
    std::string path = AbsolutePath(options->positional[0]);
    // Without --force an existing file makes the create fail; with it the file is replaced.
    STATUS status = NSFDbCreate(path.c_str(), 0, options->flags.count("force") ? TRUE : FALSE);
    if (status != NOERROR)
        return Fail("create " + path, status);
    // Creating yields no handle, so the database is opened separately; the destructor closes it
    // after the description has been applied.
    const OpenedDatabase db(path);
    if (!db)
        return kFailure;
    return ApplyDescription(db.Handle(), AbsolutePath(options->positional[1]), true);
}

int Import(const Arguments &args) {
    // Only a lower-case ".json" ending with something before it counts as a description, so
    // "A.JSON" goes the message way. The arguments are passed on whole, with any options. Fewer
    // than two skip this block and meet the count check below.
    if (args.size() >= 2 && !(args[1].size() > 5 && args[1].compare(args[1].size() - 5, 5, ".json") == 0)) {
        // Messages are imported by the mail import command when it is built in.
        auto it = Commands().find("import-eml");
        if (it != Commands().end())
            return it->second.function(args);
        return Usage("import", "the file to import must be a description (.json)");
    }
    if (args.size() != 2)
        return Usage("import", "a database path and a description file (.json) or a message file expected");
    if (!StartApi())
        return kFailure;
    std::string path = AbsolutePath(args[0]);
    const OpenedDatabase db(path);
    if (!db)
        return kFailure;
    // With false the header stays as it is: a title, templateName, designClass or replicaId in the
    // description is ignored.
    return ApplyDescription(db.Handle(), AbsolutePath(args[1]), false);
}

// The name must match the one passed to Usage, which looks up the synopsis by it.
const CommandRegistration buildCommand("build", "build DB DESC.json [--force]",
                                       "makes a database from a JSON description", Build);
const CommandRegistration importCommand("import", "import DB FILE.json | import DB MSG.eml [OPTIONS]",
                                        "adds the notes of a JSON description, or one message (import-eml)", Import);

} // namespace

// Stores the notes in the order of the description and stops at the first failure. Success, a bad
// description and a failed API call all come back as an exit code, so DescriptionError does not
// leave this function.
int ApplyDescription(DBHANDLE db, const std::string &descriptionPath, bool withHeader) {
    try {
        Json description = ReadJson(descriptionPath);
        if (!description.is_object())
            throw DescriptionError{"a description must be an object"};
        std::string baseDir = FolderOf(descriptionPath);
        if (description.contains("notes")) {
            if (!description["notes"].is_array())
                throw DescriptionError{"notes must be an array"};
            for (const Json &note : description["notes"])
                AddNote(db, note, baseDir);
        }
        if (withHeader) {
            // The buffer starts empty and each call fills in one field; only NSFDbInfoSet writes
            // it to the database. Keys absent from the description become empty strings.
            char info[NSF_INFO_SIZE] = "";
            NSFDbInfoModify(info, INFOPARSE_TITLE, description.value("title", std::string()).c_str());
            NSFDbInfoModify(info, INFOPARSE_CATEGORIES, "");
            NSFDbInfoModify(info, INFOPARSE_CLASS, description.value("templateName", std::string()).c_str());
            NSFDbInfoModify(info, INFOPARSE_DESIGN_CLASS, description.value("designClass", std::string()).c_str());
            Check(NSFDbInfoSet(db, info), "information buffer");
            // Without this key the database keeps the replica id it got when it was created.
            if (description.contains("replicaId")) {
                auto id = ParseReplicaId(description["replicaId"].get<std::string>());
                if (!id)
                    throw DescriptionError{"replicaId must be 16 hex digits"};
                // Zeroed first, because the call writes the whole structure: the other replica
                // settings are set to zero along with the new id.
                DBREPLICAINFO replica{};
                replica.ID = *id;
                Check(NSFDbReplicaInfoSet(db, &replica), "replica id");
            }
        }
        return kSuccess;
    } catch (const DescriptionError &error) {
        std::fprintf(stderr, "nsfctl: %s\n", error.message.c_str());
        return kFailure;
    } catch (const nlohmann::ordered_json::exception &error) {
        // These come from members of an unexpected JSON type and do not say which file is meant,
        // so the path is added.
        std::fprintf(stderr, "nsfctl: %s: %s\n", descriptionPath.c_str(), error.what());
        return kFailure;
    }
}

} // namespace nsfctl
