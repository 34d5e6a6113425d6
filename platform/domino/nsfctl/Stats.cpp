/* Stats.cpp - nsfctl stats RURIZI.zor [--server NAME]: the statistics and the per-user counters as tables.
 *
 * The mail-file hook counts every delivered message twice: on the server's statistic note of the hour (a document
 * of form "Statistic" with the items ServerName, Date and one number per kind of event) and on the recipient's
 * profile note "rvProfile", keyed by the replica id of the mail file (numbers named stat_…). The first table
 * lists the statistic notes by server and hour with a total line, the second the users with their counters,
 * named by the user document of form "rvProfile" with the same REPLICAID (its NAME, else its FULLNAME, and the
 * mail file the user import wrote into FilePath). A counter a note does not hold shows as
 * 0. Names come from the database and are shown printable, so a stored line feed cannot add a row. A --server
 * that has no statistic note is a failure naming the servers that have one, not an empty table. Reads the file
 * directly, so it needs no notes.ini. */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "support/AsciiText.h"

#include "../src/Storage.h"
#include "../src/Text.h"
#include "Nsfctl.h"

namespace nsfctl {

namespace {

// The counters of a statistic note in the order the hook records them for one message.
const std::vector<std::string> kServerCounters = {"incoming",
                                                  "scanned",
                                                  "identified_spam",
                                                  "marked_spam",
                                                  "sender_filter",
                                                  "id_sender_filter",
                                                  "identified_infected",
                                                  "marked_infected",
                                                  "identified_language",
                                                  "marked_language"};
// The counters of a user's profile note.
const std::vector<std::string> kUserCounters = {"stat_incoming", "stat_spam", "stat_infected", "stat_language"};
constexpr const char *kProfileName = "rvprofile"; // profile names are kept lower-cased
constexpr size_t kColumnGap = 2;

using Row = std::vector<std::string>;

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

std::optional<std::string> TextOf(const standin::Note &note, std::string_view name) {
    int at = note.Find(name);
    if (at < 0)
        return std::nullopt;
    auto entries =
        standin::TextEntries(note.items[static_cast<size_t>(at)].type, note.items[static_cast<size_t>(at)].value);
    if (!entries || entries->empty())
        return std::nullopt;
    return (*entries)[0];
}

// The number items of a note by name (names as stored).
std::map<std::string, double> NumbersOf(const standin::Note &note) {
    std::map<std::string, double> numbers;
    for (const standin::NoteItem &item : note.items)
        if (item.type == TYPE_NUMBER && item.value.size() == sizeof(double)) {
            double value;
            std::memcpy(&value, item.value.data(), sizeof value);
            numbers[item.name] = value;
        }
    return numbers;
}

double Counter(const std::map<std::string, double> &numbers, const std::string &name) {
    for (const auto &[item, value] : numbers)
        if (support::AsciiEqualNoCase(item, name))
            return value;
    return 0;
}

// Counter columns: the known ones, then any other number item found on the notes (sorted).
std::vector<std::string> Columns(const std::vector<std::string> &known,
                                 const std::vector<std::map<std::string, double>> &notes) {
    std::vector<std::string> columns = known;
    std::vector<std::string> others;
    for (const auto &numbers : notes)
        for (const auto &entry : numbers) {
            const std::string &name = entry.first;
            auto same = [&](const std::string &column) { return support::AsciiEqualNoCase(column, name); };
            if (std::none_of(columns.begin(), columns.end(), same) && std::none_of(others.begin(), others.end(), same))
                others.push_back(name);
        }
    std::sort(others.begin(), others.end());
    columns.insert(columns.end(), others.begin(), others.end());
    return columns;
}

// Prints the rows under the header in columns; the cells from firstNumber on are numbers, aligned right.
void PrintTable(const Row &header, const std::vector<Row> &rows, size_t firstNumber) {
    std::vector<size_t> widths(header.size());
    for (size_t i = 0; i < header.size(); ++i)
        widths[i] = header[i].size();
    for (const Row &row : rows)
        for (size_t i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    auto print = [&](const Row &row) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            const bool number = i >= firstNumber && !row[i].empty();
            std::string cell = number ? std::string(widths[i] - row[i].size(), ' ') + row[i] : row[i];
            if (!number && i + 1 < row.size())
                cell += std::string(widths[i] - row[i].size(), ' ');
            line += (i == 0 ? "" : std::string(kColumnGap, ' ')) + cell;
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        std::printf("%s\n", line.c_str());
    };
    print(header);
    for (const Row &row : rows)
        print(row);
}

int Stats(const Arguments &args) {
    auto options = ParseOptions(args, {"server"}, {});
    if (!options)
        return Usage("stats", "bad options");
    if (options->positional.size() != 1)
        return Usage("stats", "the path of RURizi.zor expected");
    const std::string path = AbsolutePath(options->positional[0]);
    const auto onlyServer = options->One("server");

    struct Hour {
        std::string server, hour;
        std::map<std::string, double> numbers;
    };
    struct User {
        std::string replicaId;
        std::map<std::string, double> numbers;
    };
    std::vector<Hour> hours;
    std::vector<User> users;
    struct UserDocument {
        std::string name, mailFile;
    };
    std::map<std::string, UserDocument> userDocuments; // by REPLICAID
    std::set<std::string> servers;                     // of every statistic note, as shown
    try {
        auto connection = standin::Connection::Open(path);
        for (NOTEID id : connection->NoteIds(NOTE_CLASS_DOCUMENT, true)) {
            auto note = connection->LoadNote(id);
            if (!note)
                continue;
            if (note->profile) {
                if (note->profile->name == kProfileName)
                    users.push_back({note->profile->user, NumbersOf(*note)});
                continue;
            }
            const std::string form = TextOf(*note, "Form").value_or("");
            if (support::AsciiEqualNoCase(form, "Statistic")) {
                const std::string server = TextOf(*note, "ServerName").value_or("");
                servers.insert(Printable(server));
                if (onlyServer && !support::AsciiEqualNoCase(server, *onlyServer))
                    continue;
                std::string hour = "?";
                int date = note->Find("Date");
                if (date >= 0 && note->items[static_cast<size_t>(date)].type == TYPE_TIME &&
                    note->items[static_cast<size_t>(date)].value.size() == 8) {
                    std::string_view value = note->items[static_cast<size_t>(date)].value;
                    std::string iso = IsoTime(standin::GetDword(value, 0), standin::GetDword(value, 4));
                    hour = iso.substr(0, 10) + " " + iso.substr(11, 2) + ":00";
                }
                hours.push_back({server, hour, NumbersOf(*note)});
            } else if (support::AsciiEqualNoCase(form, "rvProfile")) {
                if (auto replicaId = TextOf(*note, "REPLICAID")) {
                    std::string name = TextOf(*note, "NAME").value_or("");
                    if (name.empty())
                        name = TextOf(*note, "FULLNAME").value_or("");
                    userDocuments[*replicaId] = {name, TextOf(*note, "FilePath").value_or("")};
                }
            }
        }
    } catch (const standin::DbError &error) {
        return Fail("read " + path, error.status);
    }
    if (onlyServer && hours.empty()) {
        std::string known;
        for (const std::string &server : servers)
            known += (known.empty() ? "" : ", ") + server;
        std::fprintf(stderr, "nsfctl: %s holds no statistics of server %s (statistics are there for: %s)\n",
                     path.c_str(), Printable(*onlyServer).c_str(), known.empty() ? "no server" : known.c_str());
        return kFailure;
    }
    std::sort(hours.begin(), hours.end(),
              [](const Hour &a, const Hour &b) { return std::tie(a.server, a.hour) < std::tie(b.server, b.hour); });

    std::vector<std::map<std::string, double>> numbers;
    numbers.reserve(hours.size());
    for (const Hour &hour : hours)
        numbers.push_back(hour.numbers);
    std::vector<std::string> columns = Columns(kServerCounters, numbers);
    Row header = {"Server", "Hour (UTC)"};
    header.insert(header.end(), columns.begin(), columns.end());
    std::vector<Row> rows;
    std::vector<double> totals(columns.size());
    for (const Hour &hour : hours) {
        Row row = {Printable(hour.server), hour.hour};
        for (size_t i = 0; i < columns.size(); ++i) {
            double value = Counter(hour.numbers, columns[i]);
            totals[i] += value;
            row.push_back(Number(value));
        }
        rows.push_back(row);
    }
    Row total = {"Total", ""};
    for (double value : totals)
        total.push_back(Number(value));
    rows.push_back(total);
    std::printf("Server statistics of %s (statistic notes, one per server and hour)\n", path.c_str());
    PrintTable(header, rows, 2);

    numbers.clear();
    for (const User &user : users)
        numbers.push_back(user.numbers);
    columns = Columns(kUserCounters, numbers);
    header = {"User", "Mail file", "Replica id"};
    header.insert(header.end(), columns.begin(), columns.end());
    rows.clear();
    // A cell is never empty, so each row splits into the same fields.
    auto cell = [](const std::string &text) { return text.empty() ? std::string("-") : Printable(text); };
    auto nameOf = [&](const User &user) {
        auto document = userDocuments.find(user.replicaId);
        return document == userDocuments.end() ? std::string("(no user document)") : cell(document->second.name);
    };
    auto mailFileOf = [&](const User &user) {
        auto document = userDocuments.find(user.replicaId);
        return document == userDocuments.end() ? std::string("-") : cell(document->second.mailFile);
    };
    std::sort(users.begin(), users.end(), [&](const User &a, const User &b) {
        return std::make_pair(nameOf(a), a.replicaId) < std::make_pair(nameOf(b), b.replicaId);
    });
    for (const User &user : users) {
        Row row = {nameOf(user), mailFileOf(user), Printable(user.replicaId)};
        for (const std::string &column : columns)
            row.push_back(Number(Counter(user.numbers, column)));
        rows.push_back(row);
    }
    std::printf("\nPer-user counters of %s (profile notes rvProfile, by mail file replica id)\n", path.c_str());
    PrintTable(header, rows, 3);
    return kSuccess;
}

const CommandRegistration statsCommand("stats", "stats RURIZI.zor [--server NAME]",
                                       "prints the server statistics and the per-user counters as tables", Stats);

} // namespace

} // namespace nsfctl
