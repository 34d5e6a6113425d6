/* FormulaRunner.cpp - runs a compiled selection formula (FormulaLayout.h) against a note, and reads its index terms
 * back.
 *
 * The runner checks every operand, jump and stack access against the bounds, caps its memory, and answers
 * "not selected" to anything it cannot run; the term reader answers no terms to anything it cannot read. Neither
 * throws. */
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "Formula.h"
#include "FormulaLayout.h"
#include "Text.h"

namespace standin::formula {
namespace {

// Counts the elements of all values on the stack together, not of one value; Add enforces it.
constexpr size_t kMaxElements = size_t{1} << 20;
// The arena only grows during a run, because Pop leaves it alone, so this caps the total text
// whose case was changed, not just what is still on the stack.
constexpr size_t kMaxArena = size_t{64} << 20;
// 24 * 60 * 60 * 100, so a valid time of day runs from 0 to 8639999.
constexpr DWORD kHundredthsPerDay = 8640000;
constexpr DWORD kJulianDayOfUnixEpoch = 2440588;
constexpr DWORD kJulianDayFirstOfYear1 = 1721426;   // 1 January 1
constexpr DWORD kJulianDayLastOfYear9999 = 5373484; // 31 December 9999

// Equal answers false across kinds, so a Date made by @Date never equals a raw Time, and a Truth
// never equals the number 1.
enum class Kind : unsigned char { Text, Number, Time, Date, Truth };

// kind tells which of the value fields counts. The defaults make an empty text, which PushField
// relies on when a field cannot be read.
struct Element {
    Kind kind = Kind::Text;
    bool inArena = false; // text bytes live in the runner's arena at offset, not at data
    // Points into bytes the runner does not own, so those must stay in place until the run ends.
    const char *data = "";
    // An offset rather than a pointer, because appending to the arena may move its bytes.
    size_t offset = 0;
    size_t size = 0;
    double number = 0;
    TIMEDATE time{};
    long date = 0; // local calendar day as yyyymmdd
    bool truth = false;
};

// The local calendar fields of a time; false when the time is not a valid moment of years 1 to 9999.
bool LocalTime(const TIMEDATE &time, std::tm &local) {
    // Innards[0] holds hundredths of a second within the day and Innards[1] the Julian day.
    // Checking both first keeps the arithmetic below within range.
    if (time.Innards[0] >= kHundredthsPerDay || time.Innards[1] < kJulianDayFirstOfYear1 ||
        time.Innards[1] > kJulianDayLastOfYear9999)
        return false;
    // Widened to a signed type first, since days before 1970 must come out negative. Day 2440589
    // with 360000 hundredths gives 1 * 86400 + 3600 = 90000 seconds; odd hundredths are dropped.
    const std::time_t seconds = static_cast<std::time_t>(
        (static_cast<long long>(time.Innards[1]) - kJulianDayOfUnixEpoch) * 86400 + time.Innards[0] / 100);
    if (localtime_r(&seconds, &local) == nullptr)
        return false;
    // The time zone can move a moment near either end of the range into year 0 or 10000, so the
    // year is checked again after the conversion.
    return local.tm_year + 1900 >= 1 && local.tm_year + 1900 <= 9999;
}

// A stack machine whose values are lists of elements. An operation takes its operands from the top
// of the stack and pushes its result there; a helper that answers false ends the run as "not
// selected". A value may have no elements at all, for example after ToLocal dropped them.
class Runner {
public:
    Runner(std::string_view code, const NoteItems &note, const TIMEDATE &now) : code_(code), note_(note), now_(now) {
        elements_.reserve(16);
        starts_.reserve(8);
    }

    // The truth of the program's value; false when the program cannot be run.
    bool Run() {
        size_t ip = 0;
        while (ip < code_.size()) {
            const auto op = static_cast<unsigned char>(code_[ip++]);
            switch (op) {
            case kOpText:
            case kOpField: {
                // ip never passes the end of the code, so this subtraction cannot wrap. Comparing
                // what is left, rather than adding to ip, keeps the other bounds checks free of
                // overflow too.
                if (code_.size() - ip < 2)
                    return false;
                const size_t length = GetWord(code_, ip);
                ip += 2;
                if (code_.size() - ip < length)
                    return false;
                const std::string_view bytes = code_.substr(ip, length);
                ip += length;
                if (!(op == kOpText ? PushText(bytes) : PushField(bytes)))
                    return false;
                break;
            }
            case kOpNumber: {
                if (code_.size() - ip < sizeof(double))
                    return false;
                Element e;
                e.kind = Kind::Number;
                // Copied bytewise because the operand may lie at an unaligned address.
                std::memcpy(&e.number, code_.data() + ip, sizeof(double));
                ip += sizeof(double);
                if (!PushOne(e))
                    return false;
                break;
            }
            case kOpNow: {
                Element e;
                e.kind = Kind::Time;
                e.time = now_;
                if (!PushOne(e))
                    return false;
                break;
            }
            case kOpTrue:
            case kOpFalse:
                if (!PushTruth(op == kOpTrue))
                    return false;
                break;
            case kOpLowerCase:
            case kOpUpperCase:
                if (starts_.empty() || !ChangeCase(op == kOpUpperCase))
                    return false;
                break;
            case kOpDate:
            case kOpHour:
                if (starts_.empty())
                    return false;
                ToLocal(op == kOpDate);
                break;
            case kOpEqual: {
                if (starts_.size() < 2)
                    return false;
                // Must be worked out before the two Pops, which discard the elements it compares.
                const bool equal = AnyEqual();
                Pop();
                Pop();
                PushTruth(equal);
                break;
            }
            case kOpNot:
            case kOpTruth: {
                if (starts_.empty())
                    return false;
                // Text, times, dates and an empty value count as false here, so kOpNot turns them
                // into true.
                const bool truth = TopTruth();
                Pop();
                PushTruth(op == kOpNot ? !truth : truth);
                break;
            }
            case kOpAndJump:
            case kOpOrJump: {
                if (starts_.empty() || code_.size() - ip < 2)
                    return false;
                // Counted from the byte after the operand. A distance equal to the remaining
                // length is allowed and ends the program; jumps only go forward, so the loop
                // always finishes.
                const size_t distance = GetWord(code_, ip);
                ip += 2;
                if (code_.size() - ip < distance)
                    return false;
                const bool truth = TopTruth();
                Pop();
                // For kOpAndJump the right-hand side is false, so a false left side jumps; for
                // kOpOrJump a true one does. Otherwise the left value stays dropped and the right
                // side's value becomes the result, so both paths leave one value in its place.
                if (truth == (op == kOpOrJump)) {
                    PushTruth(truth);
                    ip += distance;
                }
                break;
            }
            default:
                return false;
            }
        }
        // Exactly one value must remain; a program that leaves none or several is treated as one
        // that cannot run.
        return starts_.size() == 1 && TopTruth();
    }

private:
    std::string_view TextOf(const Element &e) const {
        return e.inArena ? std::string_view(arena_).substr(e.offset, e.size) : std::string_view(e.data, e.size);
    }

    // Begins a new, still empty value on top; the Adds that follow fill it.
    bool Open() {
        starts_.push_back(elements_.size());
        return true;
    }
    bool Add(const Element &e) {
        if (elements_.size() >= kMaxElements)
            return false;
        elements_.push_back(e);
        return true;
    }
    bool PushOne(const Element &e) { return Open() && Add(e); }
    bool PushText(std::string_view bytes) {
        Element e;
        e.data = bytes.data();
        e.size = bytes.size();
        return PushOne(e);
    }
    bool PushTruth(bool truth) {
        Element e;
        e.kind = Kind::Truth;
        e.truth = truth;
        return PushOne(e);
    }
    // Needs a non-empty stack, which the callers check or ensure first.
    void Pop() {
        elements_.resize(starts_.back());
        starts_.pop_back();
    }

    // A field's value: the first item of the name, read according to its type; [""] when it cannot be read.
    bool PushField(std::string_view name) {
        Open();
        const std::optional<Item> item = note_.First(name);
        if (item && ReadItem(*item))
            return true;
        // Drops elements a partly read item may already have added, so the value becomes [""]
        // alone. Unlike an empty list, [""] still equals an empty text.
        elements_.resize(starts_.back());
        return Add(Element{});
    }

    bool ReadItem(const Item &item) {
        const std::string_view v = item.value;
        Element e;
        switch (item.type) {
        case TYPE_TEXT:
        case TYPE_TEXT_LIST:
        case TYPE_RFC822_TEXT:
            return ForEachItemText(item.type, v, [&](std::string_view text) {
                e.data = text.data();
                e.size = text.size();
                return Add(e);
            });
        case TYPE_NUMBER:
            // A number item of another size is not read in part; PushField then falls back to
            // [""].
            if (v.size() != sizeof(double))
                return false;
            e.kind = Kind::Number;
            std::memcpy(&e.number, v.data(), sizeof(double));
            return Add(e);
        case TYPE_TIME:
            if (v.size() != sizeof(TIMEDATE))
                return false;
            e.kind = Kind::Time;
            e.time.Innards[0] = GetDword(v, 0);
            e.time.Innards[1] = GetDword(v, 4);
            return Add(e);
        default:
            return false;
        }
    }

    // The first change copies the text into the arena, leaving the source bytes untouched; a later
    // one rewrites that copy in place. No operation duplicates an element, so no other element
    // shares the range.
    bool ChangeCase(bool upper) {
        for (size_t i = starts_.back(); i < elements_.size(); ++i) {
            Element &e = elements_[i];
            if (e.kind != Kind::Text)
                continue;
            if (!e.inArena) {
                if (arena_.size() + e.size > kMaxArena)
                    return false;
                const size_t offset = arena_.size();
                arena_.append(e.data, e.size);
                e.inArena = true;
                e.offset = offset;
            }
            for (size_t k = e.offset; k < e.offset + e.size; ++k)
                arena_[k] = upper ? support::AsciiUpper(arena_[k]) : support::AsciiLower(arena_[k]);
        }
        return true;
    }

    // @Date and @Hour: each time element becomes its local day or hour; every other element is dropped.
    void ToLocal(bool date) {
        // Compacts in place: kept never runs ahead of i, so no unread element is overwritten.
        size_t kept = starts_.back();
        for (size_t i = starts_.back(); i < elements_.size(); ++i) {
            std::tm local{};
            if (elements_[i].kind != Kind::Time || !LocalTime(elements_[i].time, local))
                continue;
            Element e;
            if (date) {
                e.kind = Kind::Date;
                // tm_year counts from 1900 and tm_mon from 0: 5 March 2024 gives 2024 * 10000 + 3
                // * 100 + 5 = 20240305.
                e.date = (local.tm_year + 1900L) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
            } else {
                e.kind = Kind::Number;
                // Midnight gives 0, which TopTruth counts as false.
                e.number = local.tm_hour;
            }
            elements_[kept++] = e;
        }
        elements_.resize(kept);
    }

    bool Equal(const Element &a, const Element &b) const {
        if (a.kind != b.kind)
            return false;
        switch (a.kind) {
        case Kind::Text:
            return TextOf(a) == TextOf(b);
        case Kind::Number:
            // An exact comparison without tolerance; a NaN equals nothing, not even itself.
            return a.number == b.number;
        case Kind::Time:
            return a.time.Innards[0] == b.time.Innards[0] && a.time.Innards[1] == b.time.Innards[1];
        case Kind::Date:
            return a.date == b.date;
        case Kind::Truth:
            return a.truth == b.truth;
        }
        return false;
    }

    // "Any element": some element of the left value equals some element of the right one.
    bool AnyEqual() const {
        // The left value ends where the right one starts. With starts_ {0, 2} and three elements,
        // elements 0 and 1 are compared with element 2. If either side is empty, the answer is
        // false.
        const size_t left = starts_[starts_.size() - 2];
        const size_t right = starts_.back();
        for (size_t i = left; i < right; ++i)
            for (size_t k = right; k < elements_.size(); ++k)
                if (Equal(elements_[i], elements_[k]))
                    return true;
        return false;
    }

    // A value counts as true when one of its elements is a truth that holds or a number other than 0.
    bool TopTruth() const {
        for (size_t i = starts_.back(); i < elements_.size(); ++i) {
            const Element &e = elements_[i];
            if ((e.kind == Kind::Truth && e.truth) || (e.kind == Kind::Number && e.number != 0))
                return true;
        }
        return false;
    }

    std::string_view code_;
    const NoteItems &note_;
    const TIMEDATE &now_;
    std::vector<Element> elements_; // the values of the stack, one after another
    // A value ends at the next start, the top one at the end of elements_.
    std::vector<size_t> starts_;    // where each value of the stack begins in elements_
    std::string arena_;             // text made by @LowerCase / @UpperCase
};

// All or nothing: one malformed term discards those already read, so a caller never gets a partial
// list.
std::vector<IndexTerm> ReadTerms(std::string_view compiled) {
    size_t length = 0;
    if (!ProgramLength(compiled, length))
        return {};
    // Cannot go out of range, because ProgramLength has checked that header and program fit.
    std::string_view rest = compiled.substr(kHeaderSize + length);
    if (rest.size() < sizeof kTermsMagic + 1 || std::memcmp(rest.data(), kTermsMagic, sizeof kTermsMagic) != 0)
        return {};
    const size_t count = static_cast<unsigned char>(rest[sizeof kTermsMagic]);
    rest.remove_prefix(sizeof kTermsMagic + 1);
    // Takes n bytes off the front of rest into out; false when there are fewer.
    auto take = [&rest](size_t n, std::string_view &out) {
        // On failure rest and out stay as they were.
        if (rest.size() < n)
            return false;
        out = rest.substr(0, n);
        rest.remove_prefix(n);
        return true;
    };
    auto takeWord = [&](size_t &out) {
        std::string_view bytes;
        if (!take(2, bytes))
            return false;
        out = GetWord(bytes, 0);
        return true;
    };
    std::vector<IndexTerm> terms;
    for (size_t i = 0; i < count; ++i) {
        std::string_view kind, name, value;
        size_t size = 0;
        // The order matters: takeWord must fill size before take uses it for the name.
        if (!take(1, kind) || !takeWord(size) || !take(size, name))
            return {};
        IndexTerm term;
        // The byte may match no enumerator; the default branch below rejects it.
        term.kind = static_cast<IndexTerm::Kind>(kind[0]);
        term.name.assign(name);
        switch (term.kind) {
        case IndexTerm::Kind::Text:
            if (!takeWord(size) || !take(size, value) || value.empty() || value.size() > kMaxIndexedText)
                return {};
            term.text.assign(value);
            break;
        case IndexTerm::Kind::Number:
            if (!take(sizeof(double), value))
                return {};
            std::memcpy(&term.number, value.data(), sizeof(double));
            break;
        case IndexTerm::Kind::Day:
        // These kinds carry no value, so the next term follows the name directly.
        case IndexTerm::Kind::Hour:
            break;
        default:
            return {};
        }
        terms.push_back(std::move(term));
    }
    return terms;
}

} // namespace

bool Selects(std::string_view compiled, const NoteItems &note, const TIMEDATE &now) {
    try {
        size_t length = 0;
        // An empty program has no value to test, so it selects nothing.
        if (!ProgramLength(compiled, length) || length == 0)
            return false;
        // The runner sees only the program bytes, so no operand or jump can reach into the index
        // terms behind them.
        return Runner(compiled.substr(kHeaderSize, length), note, now).Run();
    } catch (...) {
        return false;
    }
}

// An empty answer can mean a formula without terms or bytes that could not be read; the two look
// the same to the caller.
std::vector<IndexTerm> IndexTerms(std::string_view compiled) {
    try {
        return ReadTerms(compiled);
    } catch (...) { // only memory exhaustion can get here
        return {};
    }
}

} // namespace standin::formula
