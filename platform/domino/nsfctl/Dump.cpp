/* Dump.cpp - the nsfctl command dump: every note of a database as text or JSON.
 *
 * For each note: id, class, UNID, profile key, design name, folder membership and the items (name, type
 * name, flags, value; attachments by name, size and MD5). Values that are not valid UTF-8 are shown with
 * replacement characters in JSON. Reads the file directly, so it needs no notes.ini. */
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "../src/Storage.h"
#include "../src/Text.h"
#include "Md5.h"
#include "Nsfctl.h"

namespace nsfctl {

namespace {

using Json = nlohmann::ordered_json;

// Collects a database's notes into one JSON document and prints it either whole or as lines of
// text. Dump reads through standin::Connection, first working out which folders hold each note and
// then loading the notes the class mask selects. TypeName and ItemValue describe each item; a
// value that does not fit its type's layout is shown as hex instead of failing. The text form is
// produced by walking the finished JSON, so both outputs rest on the same data. Printing starts
// only after reading has ended, so a database error leaves no partial dump on standard output.
const char *TypeName(WORD type) {
    switch (type) {
    case TYPE_TEXT:
        return "TEXT";
    case TYPE_TEXT_LIST:
        return "TEXT_LIST";
    case TYPE_RFC822_TEXT:
        return "RFC822_TEXT";
    case TYPE_NUMBER:
        return "NUMBER";
    case TYPE_NUMBER_RANGE:
        return "NUMBER_RANGE";
    case TYPE_TIME:
        return "TIME";
    case TYPE_TIME_RANGE:
        return "TIME_RANGE";
    case TYPE_OBJECT:
        return "OBJECT";
    case TYPE_SIGNATURE:
        return "SIGNATURE";
    case TYPE_MIME_PART:
        return "MIME_PART";
    case TYPE_ERROR:
        return "ERROR";
    case TYPE_UNAVAILABLE:
        return "UNAVAILABLE";
    // The number of such a type is not lost: ItemValue puts it beside the hex bytes.
    default:
        return "OTHER";
    }
}

std::string Hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The bytes must be unsigned: a negative char would shift to a negative index. 0xE9 gives 14
    // and 9, hence "e9".
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Mirrors the value forms that AddItem accepts for text, lists, numbers, times and rfc822. Each
// case first checks that the value is long enough for its layout; a break leads to the type and
// hex form at the end.
Json ItemValue(const standin::NoteItem &item, const standin::Note &note) {
    std::string_view v = item.value;
    switch (item.type) {
    case TYPE_TEXT:
        return std::string(v);
    case TYPE_TEXT_LIST: {
        auto entries = standin::TextEntries(item.type, v);
        if (!entries)
            break;
        // Created as an array explicitly, so that a list without entries prints as [] and not as
        // null.
        Json list = Json::array();
        for (const auto &entry : *entries)
            list.push_back(entry);
        return list;
    }
    case TYPE_NUMBER:
        if (v.size() == 8) {
            double number;
            // Copied because the bytes inside the item need not be aligned for a double.
            std::memcpy(&number, v.data(), 8);
            return number;
        }
        break;
    case TYPE_TIME:
        if (v.size() == 8)
            return Json{{"time", IsoTime(standin::GetDword(v, 0), standin::GetDword(v, 4))}};
        break;
    case TYPE_RFC822_TEXT:
        if (v.size() >= 14) {
            // Four lengths follow the first six bytes. The part measured by n comes first and is
            // skipped; the name, delimiter and body lie behind it.
            size_t n = standin::GetWord(v, 6), a = standin::GetWord(v, 8), d = standin::GetWord(v, 10),
                   b = standin::GetWord(v, 12);
            // The lengths come from the file, so their sum is tested before anything is cut out. A
            // 25-byte value with lengths 0, 7, 2 and 2 just fits: 14 + 11 = 25.
            if (14 + n + a + d + b <= v.size())
                return Json{{"rfc822",
                             {std::string(v.substr(14 + n, a)), std::string(v.substr(14 + n + a, d)),
                              std::string(v.substr(14 + n + a + d, b))}}};
        }
        break;
    case TYPE_OBJECT:
        if (v.size() >= 14) {
            // The item holds only the size, the object id and the file name; the content is kept
            // in the note's objects under that id.
            DWORD size = standin::GetDword(v, 4), objectId = standin::GetDword(v, 8);
            size_t nameLength = standin::GetWord(v, 12);
            auto object = note.objects.find(objectId);
            // If the note has no object with this id, the MD5 is that of empty data, while the
            // size still shows what the item states.
            std::string data = object == note.objects.end() ? std::string() : object->second;
            // substr stops at the end of the value, so a name length that is too large shortens
            // the name and does not read beyond it.
            return Json{{"file", std::string(v.substr(14, nameLength))}, {"size", size}, {"md5", Md5Hex(data)}};
        }
        break;
    default:
        break;
    }
    return Json{{"type", item.type}, {"hex", Hex(v)}};
}

int Dump(const Arguments &args) {
    auto options = ParseOptions(args, {"class"}, {"json"});
    if (!options)
        return Usage("dump", "bad options");
    if (options->positional.size() != 1)
        return Usage("dump", "one database path expected");
    // All class bits are set, so every class is selected unless --class narrows it.
    WORD mask = 0xFFFF;
    if (auto text = options->One("class")) {
        char *end = nullptr;
        // Base 0 accepts decimal, hexadecimal and octal: "512", "0x200" and "01000" are the same
        // mask. Trailing characters, as in "4x", are refused.
        unsigned long value = std::strtoul(text->c_str(), &end, 0);
        if (end == nullptr || *end != '\0' || value > 0xFFFF)
            return Usage("dump", "the class mask must be a number up to 0xFFFF: " + *text);
        mask = static_cast<WORD>(value);
    }
    std::string path = AbsolutePath(options->positional[0]);
    Json dump;
    try {
        auto connection = standin::Connection::Open(path);
        // Turns the lists around, from the notes of each folder to the folders of each note. If
        // folders 0x10 and 0x14 both hold note 0x20, its entry is [0x10, 0x14]. The class mask is
        // not applied here, so membership is shown even when the folders themselves are filtered
        // out.
        std::map<NOTEID, std::vector<NOTEID>> folders;
        for (NOTEID id : connection->NoteIds(NOTE_CLASS_VIEW, false))
            if (connection->DesignKind(id) == "folder")
                for (NOTEID doc : connection->FolderDocs(id))
                    folders[doc].push_back(id);
        TIMEDATE replica = connection->ReplicaId();
        dump["path"] = path;
        dump["replicaId"] = FormatReplicaId(replica);
        Json notes = Json::array();
        for (NOTEID id : connection->NoteIds(mask, true)) {
            auto note = connection->LoadNote(id);
            // An id that yields no note is left out and the dump goes on.
            if (!note)
                continue;
            Json entry;
            entry["id"] = id;
            entry["class"] = note->noteClass;
            std::string unid;
            // The UNID is 32 digits, the File half before the Note half, each with Innards[1]
            // first, as FormatReplicaId does.
            for (DWORD part : {note->oid.File.Innards[1], note->oid.File.Innards[0], note->oid.Note.Innards[1],
                               note->oid.Note.Innards[0]}) {
                char text[9];
                std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(part));
                unid += text;
            }
            entry["unid"] = unid;
            if (note->profile)
                entry["profile"] = Json{{"name", note->profile->name}, {"user", note->profile->user}};
            // Documents get no design name, and other notes only when they have one.
            if (note->noteClass != NOTE_CLASS_DOCUMENT && !note->DesignName().empty()) {
                entry["design"] = note->DesignName();
                std::string kind = connection->DesignKind(id);
                if (!kind.empty())
                    entry["kind"] = kind;
            }
            // Tested with count because indexing alone would add an empty entry for a note that is
            // in no folder.
            if (folders.count(id))
                entry["folders"] = folders[id];
            Json items = Json::array();
            for (const auto &item : note->items)
                items.push_back(Json{{"name", item.name},
                                     {"type", TypeName(item.type)},
                                     {"flags", item.flags},
                                     {"value", ItemValue(item, *note)}});
            entry["items"] = items;
            notes.push_back(entry);
        }
        dump["notes"] = notes;
    } catch (const standin::DbError &error) {
        return Fail("dump " + path, error.status);
    }
    if (options->flags.count("json")) {
        // Item texts can hold bytes that are not UTF-8, on which dump() throws by default; the
        // replace handler puts a replacement character there.
        std::printf("%s\n", dump.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
        return kSuccess;
    }
    std::printf("database %s replica %s\n", path.c_str(), dump["replicaId"].get<std::string>().c_str());
    // Names and values are printed through dump() with indent -1, which quotes them and escapes
    // line breaks, so each note and each item keeps to one line.
    for (const Json &note : dump["notes"]) {
        std::printf("note 0x%08X class 0x%04X unid %s", note["id"].get<unsigned>(), note["class"].get<unsigned>(),
                    note["unid"].get<std::string>().c_str());
        if (note.contains("profile"))
            std::printf(" profile %s user %s",
                        note["profile"]["name"].dump(-1, ' ', false, Json::error_handler_t::replace).c_str(),
                        note["profile"]["user"].dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
        if (note.contains("design"))
            std::printf(" design %s", note["design"].dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
        if (note.contains("kind"))
            std::printf(" kind %s", note["kind"].get<std::string>().c_str());
        if (note.contains("folders"))
            for (const Json &folder : note["folders"])
                std::printf(" in-folder 0x%08X", folder.get<unsigned>());
        // Ends the note's line only after the optional parts, which are appended to it when
        // present.
        std::printf("\n");
        for (const Json &item : note["items"])
            std::printf("  %s %s 0x%04X %s\n",
                        item["name"].dump(-1, ' ', false, Json::error_handler_t::replace).c_str(),
                        item["type"].get<std::string>().c_str(), item["flags"].get<unsigned>(),
                        item["value"].dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
    }
    return kSuccess;
}

// Dump passes this same name to Usage, which finds the synopsis under it.
const CommandRegistration dumpCommand("dump", "dump DB [--json] [--class MASK]",
                                      "prints every note of a database with its items", Dump);

} // namespace

} // namespace nsfctl
