/* ItemIndex.cpp - rows of the item-value index, their upkeep with each note, the building of a name's rows on
 * first use, and the look-ups of a search.
 *
 * A search walks the rows of the lookup with the fewest, found by counting each lookup's rows up to a growing
 * limit until one runs out, so a selective term is found quickly beside an unselective one; every other
 * equality lookup then drops the notes it lacks. Time terms become ranges of packed TIMEDATEs covering the local
 * day (and hour) of @Now, widened where the zone's offset changes nearby. */
#include "ItemIndex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <tuple>

#include "Storage.h"
#include "Text.h"
#include "TimeCodec.h"

namespace standin {

namespace {

constexpr long long kSecondsPerMinute = 60;
constexpr long long kSecondsPerHour = 60 * kSecondsPerMinute;
constexpr long long kSecondsPerDay = 24 * kSecondsPerHour;
// The largest change of a zone's offset from UTC at once: a range near one is widened by this on each side.
constexpr long long kLargestOffsetChange = 3 * kSecondsPerHour;
// Rows of each lookup counted in turn, until one of them has no more.
constexpr long long kCountLimits[] = {64, 1024, 16384};

long long PackedSeconds(long long seconds) {
    return Pack(TimeFromHundredths(seconds * 100));
}

long long OffsetAt(time_t seconds) {
    std::tm local{};
    return localtime_r(&seconds, &local) ? local.tm_gmtoff : 0;
}

// The packed range [from, to) of the local calendar day of now, or of its hour within that day. Counted back from
// now by the local time already past in the day (or hour), with now's offset: where the offset changes within a day
// of the range that count can be off by the change, and the range is widened to cover it. No mktime: it asks the
// system for the zone file at every call, and this runs at every search with a time term.
std::optional<std::pair<long long, long long>> LocalRange(const TIMEDATE &now, bool hourOnly) {
    if (now.Innards[0] >= 8640000 || !ToLocal(now))
        return std::nullopt;
    const time_t seconds = static_cast<time_t>(HundredthsFromTime(now) / 100);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr)
        return std::nullopt;
    const long long intoHour = local.tm_min * kSecondsPerMinute + local.tm_sec;
    long long from = static_cast<long long>(seconds) - intoHour - (hourOnly ? 0 : local.tm_hour * kSecondsPerHour);
    long long to = from + (hourOnly ? kSecondsPerHour : kSecondsPerDay);
    const long long offset = local.tm_gmtoff;
    if (OffsetAt(static_cast<time_t>(from - kSecondsPerDay)) != offset ||
        OffsetAt(static_cast<time_t>(to + kSecondsPerDay)) != offset) {
        from -= kLargestOffsetChange;
        to += kLargestOffsetChange;
    }
    return std::make_pair(PackedSeconds(from), PackedSeconds(to));
}

void BindKey(Statement &statement, const IndexEntry &entry) {
    statement.Bind(1, entry.name).Bind(2, entry.kind);
    if (entry.kind == IndexEntry::kText)
        statement.BindBlob(3, entry.text);
    else if (entry.kind == IndexEntry::kNumber)
        statement.BindReal(3, entry.number);
    else
        statement.Bind(3, entry.time);
}

} // namespace

bool IndexEntry::operator<(const IndexEntry &other) const {
    return std::tie(name, kind, text, number, time) <
           std::tie(other.name, other.kind, other.text, other.number, other.time);
}

bool IndexEntry::operator==(const IndexEntry &other) const {
    return !(*this < other) && !(other < *this);
}

void ItemIndex::Add(IndexEntries &entries, const std::string &nameKey, WORD type, std::string_view value) {
    IndexEntry entry;
    entry.name = nameKey;
    if (type == TYPE_NUMBER) {
        if (value.size() != sizeof(double))
            return;
        std::memcpy(&entry.number, value.data(), sizeof(double));
        if (std::isnan(entry.number))
            return; // equal to nothing
        entry.kind = IndexEntry::kNumber;
        entries.push_back(std::move(entry));
        return;
    }
    if (type == TYPE_TIME) {
        if (value.size() != sizeof(TIMEDATE))
            return;
        entry.kind = IndexEntry::kTime;
        entry.time = Pack(TIMEDATE{{GetDword(value, 0), GetDword(value, 4)}});
        entries.push_back(std::move(entry));
        return;
    }
    formula::ForEachItemText(type, value, [&](std::string_view text) {
        if (!text.empty() && text.size() <= formula::kMaxIndexedText) {
            entry.text = AsciiLower(text);
            entries.push_back(entry);
        }
        return true;
    });
}

void ItemIndex::Finish(IndexEntries &entries) {
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
}

std::set<std::string> ItemIndex::Names() {
    std::lock_guard lock(connection_.Mutex());
    Statement list = connection_.Prepare("SELECT name_key FROM indexed_items");
    std::set<std::string> names;
    while (list.Step())
        names.emplace(list.Blob(0));
    return names;
}

void ItemIndex::Replace(NOTEID id, const IndexEntries &before, const IndexEntries &after) {
    std::lock_guard lock(connection_.Mutex());
    IndexEntries gone, added;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(gone));
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    for (const IndexEntry &entry : gone) {
        Statement remove =
            connection_.Prepare("DELETE FROM item_values WHERE name_key=? AND kind=? AND value=? AND note_id=?");
        BindKey(remove, entry);
        remove.Bind(4, id).Step();
    }
    for (const IndexEntry &entry : added) {
        Statement insert =
            connection_.Prepare("INSERT OR IGNORE INTO item_values(name_key, kind, value, note_id) VALUES(?,?,?,?)");
        BindKey(insert, entry);
        insert.Bind(4, id).Step();
    }
}

bool ItemIndex::Ensure(const std::string &name) {
    std::lock_guard lock(connection_.Mutex());
    try {
        WriteTransaction transaction(connection_);
        {
            Statement known = connection_.Prepare("SELECT 1 FROM indexed_items WHERE name_key=?");
            if (known.Bind(1, name).Step())
                return true; // another connection was first
        }
        connection_.Prepare("INSERT INTO indexed_items(name_key) VALUES(?)").Bind(1, name).Step();
        IndexEntries entries;
        NOTEID current = 0;
        auto flush = [&] {
            Finish(entries);
            Replace(current, {}, entries);
            entries.clear();
        };
        {
            Statement items =
                connection_.Prepare("SELECT note_id, type, value FROM items WHERE name_key=? ORDER BY note_id, ord");
            items.Bind(1, name);
            bool first = false;
            while (items.Step()) {
                const NOTEID id = static_cast<NOTEID>(items.Int(0));
                if (id != current) {
                    if (current != 0)
                        flush();
                    current = id;
                    first = true;
                }
                if (first)
                    Add(entries, name, static_cast<WORD>(items.Int(1)), items.Blob(2));
                first = false; // only the first item of a name counts
            }
        }
        if (current != 0)
            flush();
        transaction.Commit();
        return true;
    } catch (const DbError &) {
        return false; // busy or read-only: this search reads every note
    }
}

std::optional<std::vector<ItemIndex::Lookup>> ItemIndex::Plan(const std::vector<formula::IndexTerm> &terms,
                                                              const TIMEDATE &now) {
    using Kind = formula::IndexTerm::Kind;
    std::vector<Lookup> plan;
    for (const formula::IndexTerm &term : terms) {
        Lookup lookup;
        lookup.key.name = AsciiLower(term.name);
        if (term.kind == Kind::Text) {
            lookup.key.kind = IndexEntry::kText;
            lookup.key.text = AsciiLower(term.text);
        } else if (term.kind == Kind::Number) {
            if (std::isnan(term.number))
                continue;
            lookup.key.kind = IndexEntry::kNumber;
            lookup.key.number = term.number;
        } else if (term.kind == Kind::Day) {
            // With an hour term on the same item, the range is that hour of the day.
            const bool hour = std::any_of(terms.begin(), terms.end(), [&](const formula::IndexTerm &other) {
                return other.kind == Kind::Hour && AsciiEqualNoCase(other.name, term.name);
            });
            auto range = LocalRange(now, hour);
            if (!range)
                continue;
            lookup.key.kind = IndexEntry::kTime;
            std::tie(lookup.key.time, lookup.to) = *range;
        } else {
            continue; // an hour alone is no range: that hour of every day
        }
        plan.push_back(std::move(lookup));
    }
    if (plan.empty())
        return std::nullopt;
    return plan;
}

bool ItemIndex::Indexed(const std::vector<Lookup> &plan) {
    const std::set<std::string> indexed = Names();
    return std::all_of(plan.begin(), plan.end(), [&](const Lookup &lookup) { return indexed.count(lookup.key.name); });
}

bool ItemIndex::Build(const std::vector<Lookup> &plan) {
    const std::set<std::string> indexed = Names();
    return std::all_of(plan.begin(), plan.end(),
                       [&](const Lookup &lookup) { return indexed.count(lookup.key.name) || Ensure(lookup.key.name); });
}

long long ItemIndex::Count(const Lookup &lookup, NOTEID after, NOTEID bound, long long limit) {
    std::lock_guard lock(connection_.Mutex());
    const bool range = lookup.key.kind == IndexEntry::kTime;
    Statement count = connection_.Prepare(
        range ? "SELECT count(*) FROM (SELECT 1 FROM item_values WHERE name_key=?1 AND kind=?2 AND value>=?3 "
                "AND value<?7 AND note_id>?4 AND note_id<=?5 LIMIT ?6)"
              : "SELECT count(*) FROM (SELECT 1 FROM item_values WHERE name_key=?1 AND kind=?2 AND value=?3 "
                "AND note_id>?4 AND note_id<=?5 LIMIT ?6)");
    BindKey(count, lookup.key);
    count.Bind(4, after).Bind(5, bound).Bind(6, limit);
    if (range)
        count.Bind(7, lookup.to);
    return count.Step() ? count.Int(0) : 0;
}

std::vector<NOTEID> ItemIndex::Find(const Lookup &lookup, NOTEID after, NOTEID bound, WORD classMask) {
    std::lock_guard lock(connection_.Mutex());
    const bool range = lookup.key.kind == IndexEntry::kTime;
    Statement find = connection_.Prepare(
        range ? "SELECT v.note_id FROM item_values v JOIN notes n ON n.note_id=v.note_id "
                "WHERE v.name_key=?1 AND v.kind=?2 AND v.value>=?3 AND v.value<?7 AND v.note_id>?4 AND v.note_id<=?5 "
                "AND (n.note_class & ?6)!=0 AND n.profile_name IS NULL ORDER BY v.note_id"
              : "SELECT v.note_id FROM item_values v JOIN notes n ON n.note_id=v.note_id "
                "WHERE v.name_key=?1 AND v.kind=?2 AND v.value=?3 AND v.note_id>?4 AND v.note_id<=?5 "
                "AND (n.note_class & ?6)!=0 AND n.profile_name IS NULL ORDER BY v.note_id");
    BindKey(find, lookup.key);
    find.Bind(4, after).Bind(5, bound).Bind(6, classMask);
    if (range)
        find.Bind(7, lookup.to);
    std::vector<NOTEID> ids;
    while (find.Step())
        ids.push_back(static_cast<NOTEID>(find.Int(0)));
    return ids;
}

bool ItemIndex::Has(const Lookup &lookup, NOTEID id) {
    std::lock_guard lock(connection_.Mutex());
    Statement has =
        connection_.Prepare("SELECT 1 FROM item_values WHERE name_key=?1 AND kind=?2 AND value=?3 AND note_id=?4");
    BindKey(has, lookup.key);
    return has.Bind(4, id).Step();
}

std::vector<NOTEID> ItemIndex::Candidates(const std::vector<Lookup> &plan, NOTEID after, NOTEID bound, WORD classMask) {
    size_t fewest = 0;
    long long limit = 0;
    std::vector<long long> counts(plan.size());
    for (long long level : kCountLimits) {
        if (plan.size() == 1)
            break; // nothing to choose from
        limit = level;
        long long least = limit + 1;
        for (size_t i = 0; i < plan.size(); ++i) {
            counts[i] = Count(plan[i], after, bound, limit + 1);
            if (counts[i] < least) {
                least = counts[i];
                fewest = i;
            }
        }
        if (least <= limit)
            break;
    }
    std::vector<NOTEID> ids = Find(plan[fewest], after, bound, classMask);
    for (size_t i = 0; i < plan.size(); ++i) {
        // A range cannot be asked about one note cheaply, and a lookup with rows beyond the count would likely keep
        // every note: for those the formula alone decides.
        if (i == fewest || plan[i].key.kind == IndexEntry::kTime || counts[i] > limit)
            continue;
        ids.erase(std::remove_if(ids.begin(), ids.end(), [&](NOTEID id) { return !Has(plan[i], id); }), ids.end());
    }
    return ids;
}

} // namespace standin
