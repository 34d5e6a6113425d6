/* Formula.cpp - compiles selection formulas to a small stack-machine program and runs it against a note.
 *
 * The program is parsed once, at compile time; a search then only walks its bytes per note. Layout: "SIFM",
 * a version byte, a WORD program length, then the operations (little-endian operands). & and | jump forward past
 * their right side when the left side already decides, so a failed Form test skips the other item lookups. After
 * the program come the index terms: "SIXT", a count byte, then per term its kind, WORD name length and name, and
 * for a text term a WORD length and the text, for a number term its 8 bytes. The runner never reads them.
 * The runner checks every operand, jump and stack access against the bounds, caps its memory, and answers
 * "not selected" to anything it cannot run; it never throws. */
#include "Formula.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "Text.h"

namespace standin::formula {
namespace {

constexpr char kMagic[4] = {'S', 'I', 'F', 'M'};
constexpr char kTermsMagic[4] = {'S', 'I', 'X', 'T'};
constexpr size_t kMaxTerms = 255;
constexpr unsigned char kVersion = 1;
constexpr size_t kHeaderSize = sizeof kMagic + 1 + 2;
constexpr size_t kMaxCompiled = 0xFFFF;
constexpr int kMaxNesting = 64;

enum Op : unsigned char {
    kOpText = 1, // WORD length, bytes
    kOpNumber,   // 8-byte double
    kOpField,    // WORD length, item name
    kOpNow,
    kOpTrue,
    kOpFalse,
    kOpLowerCase,
    kOpUpperCase,
    kOpDate,
    kOpHour,
    kOpEqual,
    kOpNot,
    kOpAndJump, // WORD distance: left side false -> [false] and jump, else drop it
    kOpOrJump,  // WORD distance: left side true -> [true] and jump, else drop it
    kOpTruth,   // the top value becomes its truth
};

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsNameChar(char c) {
    return IsLetter(c) || IsDigit(c) || c == '$' || c == '_';
}
// ---------------------------------------------------------------------------------------------------------------
// Compiler

enum class Tok { End, String, Number, Name, Function, LeftParen, RightParen, Equal, And, Or, Not };

struct Token {
    Tok kind = Tok::End;
    size_t offset = 0;
    size_t length = 0;
    std::string text; // decoded string literal, name, or function name without '@'
    double number = 0;
};

// What a parsed piece of formula is, as far as index terms care: a field, a literal, @Now, a case or time function
// of a field or of @Now, a usable comparison, or anything else.
struct Shape {
    enum class Kind { Other, Field, Text, Number, Now, LowerOf, UpperOf, DateOf, HourOf, Term };
    Kind kind = Kind::Other;
    std::string name; // Field and the functions of a field; empty for a function of @Now
    std::string text;
    double number = 0;
    IndexTerm term;
};

Shape Of(Shape::Kind kind, const Shape &argument) {
    Shape shape;
    if (argument.kind == Shape::Kind::Field ||
        (argument.kind == Shape::Kind::Now && (kind == Shape::Kind::DateOf || kind == Shape::Kind::HourOf))) {
        shape.kind = kind;
        shape.name = argument.kind == Shape::Kind::Field ? argument.name : std::string();
    }
    return shape;
}

// The index term of "left = right", tried both ways round; Other when there is none.
Shape Comparison(const Shape &left, const Shape &right) {
    using K = Shape::Kind;
    Shape shape;
    for (int turn = 0; turn < 2 && shape.kind == K::Other; ++turn) {
        const Shape &a = turn == 0 ? left : right;
        const Shape &b = turn == 0 ? right : left;
        IndexTerm &term = shape.term;
        if ((a.kind == K::Field || a.kind == K::LowerOf || a.kind == K::UpperOf) && b.kind == K::Text &&
            !b.text.empty() && b.text.size() <= kMaxIndexedText) {
            term.kind = IndexTerm::Kind::Text;
            term.text = b.text;
        } else if (a.kind == K::Field && b.kind == K::Number) {
            term.kind = IndexTerm::Kind::Number;
            term.number = b.number;
        } else if (a.kind == K::DateOf && !a.name.empty() && b.kind == K::DateOf && b.name.empty()) {
            term.kind = IndexTerm::Kind::Day;
        } else if (a.kind == K::HourOf && !a.name.empty() && b.kind == K::HourOf && b.name.empty()) {
            term.kind = IndexTerm::Kind::Hour;
        } else {
            continue;
        }
        term.name = a.name;
        shape.kind = K::Term;
    }
    return shape;
}

class Compiler {
public:
    explicit Compiler(std::string_view text) : text_(text) {}

    bool Run(std::string &compiled, SyntaxError &error) {
        if (text_.size() > kMaxCompiled)
            return Fail(0, kMaxCompiled, error);
        if (!Formula()) {
            return Fail(failOffset_, failLength_, error);
        }
        if (kHeaderSize + code_.size() > kMaxCompiled) // only pathological texts grow this much
            return Fail(0, text_.size(), error);
        compiled.assign(kMagic, sizeof kMagic);
        compiled.push_back(static_cast<char>(kVersion));
        PutWord(compiled, code_.size());
        compiled += code_;
        const std::string terms = Terms();
        if (compiled.size() + terms.size() <= kMaxCompiled)
            compiled += terms; // else the formula is run against every note, as without terms
        return true;
    }

private:
    bool Fail(size_t offset, size_t length, SyntaxError &error) const {
        WORD line = 1, column = 1;
        for (size_t i = 0; i < offset && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        error = SyntaxError{line, column, static_cast<WORD>(offset), static_cast<WORD>(length)};
        return false;
    }

    // The encoded terms of the top-level conjunction; empty when the formula is a disjunction or has none.
    std::string Terms() const {
        if (disjunction_ || conjunction_.empty() || conjunction_.size() > kMaxTerms)
            return {};
        std::string out(kTermsMagic, sizeof kTermsMagic);
        out.push_back(static_cast<char>(conjunction_.size()));
        for (const IndexTerm &term : conjunction_) {
            if (term.name.size() > 0xFFFF)
                return {};
            out.push_back(static_cast<char>(term.kind));
            PutWord(out, term.name.size());
            out += term.name;
            if (term.kind == IndexTerm::Kind::Text) {
                PutWord(out, term.text.size());
                out += term.text;
            } else if (term.kind == IndexTerm::Kind::Number) {
                char raw[sizeof(double)];
                std::memcpy(raw, &term.number, sizeof raw);
                out.append(raw, sizeof raw);
            }
        }
        return out;
    }

    bool Error(size_t offset, size_t length) {
        failOffset_ = offset;
        failLength_ = length;
        return false;
    }
    bool Unexpected() { return Error(tok_.offset, tok_.length); }

    // Reads the next token into tok_; false on a lexical error.
    bool Next() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r' || text_[pos_] == '\n'))
            ++pos_;
        tok_ = Token{};
        tok_.offset = pos_;
        if (pos_ >= text_.size())
            return true;
        const size_t start = pos_;
        const char c = text_[pos_];
        auto single = [&](Tok kind) {
            tok_.kind = kind;
            tok_.length = 1;
            ++pos_;
            return true;
        };
        switch (c) {
        case '(':
            return single(Tok::LeftParen);
        case ')':
            return single(Tok::RightParen);
        case '=':
            return single(Tok::Equal);
        case '&':
            return single(Tok::And);
        case '|':
            return single(Tok::Or);
        case '!':
            return single(Tok::Not);
        case '"':
            return StringLiteral();
        default:
            break;
        }
        if (IsDigit(c)) {
            while (pos_ < text_.size() && IsDigit(text_[pos_]))
                ++pos_;
            if (pos_ + 1 < text_.size() && text_[pos_] == '.' && IsDigit(text_[pos_ + 1])) {
                ++pos_;
                while (pos_ < text_.size() && IsDigit(text_[pos_]))
                    ++pos_;
            }
            tok_.kind = Tok::Number;
            tok_.length = pos_ - start;
            auto [end, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, tok_.number);
            if (ec != std::errc() || end != text_.data() + pos_)
                return Error(start, tok_.length); // out of range
            return true;
        }
        if (IsLetter(c) || c == '$' || c == '_' || c == '@') {
            ++pos_;
            while (pos_ < text_.size() && IsNameChar(text_[pos_]))
                ++pos_;
            tok_.kind = c == '@' ? Tok::Function : Tok::Name;
            tok_.length = pos_ - start;
            tok_.text.assign(text_.substr(start + (c == '@' ? 1 : 0), pos_ - start - (c == '@' ? 1 : 0)));
            return true;
        }
        // A stray character; a UTF-8 sequence is reported whole.
        size_t length = 1;
        while (static_cast<unsigned char>(c) >= 0xC0 && start + length < text_.size() &&
               (static_cast<unsigned char>(text_[start + length]) & 0xC0) == 0x80 && length < 4)
            ++length;
        return Error(start, length);
    }

    bool StringLiteral() {
        const size_t start = pos_++;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                tok_.kind = Tok::String;
                tok_.length = pos_ - start;
                if (tok_.text.size() > 0xFFFF)
                    return Error(start, tok_.length);
                return true;
            }
            if (c == '\\') {
                if (pos_ + 1 >= text_.size())
                    break; // unterminated
                const char escaped = text_[pos_ + 1];
                if (escaped != '"' && escaped != '\\')
                    return Error(pos_, 2);
                tok_.text.push_back(escaped);
                pos_ += 2;
                continue;
            }
            tok_.text.push_back(c);
            ++pos_;
        }
        return Error(start, text_.size() - start);
    }

    // formula := [ "SELECT" ] or
    bool Formula() {
        if (!Next())
            return false;
        if (tok_.kind == Tok::Name && AsciiEqualNoCase(tok_.text, "SELECT")) {
            // "SELECT" is the keyword only when a formula follows; otherwise it is an item of that name.
            const size_t savedPos = pos_;
            Token saved = tok_;
            if (!Next())
                return false;
            const bool keyword = tok_.kind == Tok::String || tok_.kind == Tok::Number || tok_.kind == Tok::Name ||
                                 tok_.kind == Tok::Function || tok_.kind == Tok::LeftParen || tok_.kind == Tok::Not;
            if (!keyword) {
                pos_ = savedPos;
                tok_ = std::move(saved);
            }
        }
        Shape shape;
        if (!Or(0, shape))
            return false;
        if (tok_.kind != Tok::End)
            return Unexpected();
        return true;
    }

    // Emits a jump whose distance is filled in by Land.
    size_t Jump(Op op) {
        code_.push_back(static_cast<char>(op));
        PutWord(code_, 0);
        return code_.size();
    }
    void Land(size_t from) {
        const size_t distance = code_.size() - from;
        code_[from - 2] = static_cast<char>(distance & 0xFF);
        code_[from - 1] = static_cast<char>((distance >> 8) & 0xFF);
    }

    // Each parsing step below also answers the shape of what it parsed. Only the conjunction at depth 0 gives
    // index terms: a term nested in a group or under "!" or "|" need not hold for a note to be selected.
    bool Or(int depth, Shape &shape) {
        if (!And(depth, shape))
            return false;
        while (tok_.kind == Tok::Or) {
            const size_t jump = Jump(kOpOrJump);
            Shape right;
            if (!Next() || !And(depth, right))
                return false;
            code_.push_back(static_cast<char>(kOpTruth));
            Land(jump);
            shape = Shape{};
            if (depth == 0)
                disjunction_ = true;
        }
        return true;
    }

    bool And(int depth, Shape &shape) {
        if (!Unary(depth, shape))
            return false;
        if (depth == 0 && shape.kind == Shape::Kind::Term)
            conjunction_.push_back(shape.term);
        while (tok_.kind == Tok::And) {
            const size_t jump = Jump(kOpAndJump);
            Shape right;
            if (!Next() || !Unary(depth, right))
                return false;
            code_.push_back(static_cast<char>(kOpTruth));
            Land(jump);
            if (depth == 0 && right.kind == Shape::Kind::Term)
                conjunction_.push_back(right.term);
            shape = Shape{};
        }
        return true;
    }

    bool Unary(int depth, Shape &shape) {
        size_t nots = 0;
        while (tok_.kind == Tok::Not) {
            ++nots;
            if (!Next())
                return false;
        }
        if (!Compare(depth, shape))
            return false;
        code_.append(nots, static_cast<char>(kOpNot));
        if (nots)
            shape = Shape{};
        return true;
    }

    bool Compare(int depth, Shape &shape) {
        if (!Primary(depth, shape))
            return false;
        if (tok_.kind == Tok::Equal) {
            Shape right;
            if (!Next() || !Primary(depth, right))
                return false;
            code_.push_back(static_cast<char>(kOpEqual));
            shape = Comparison(shape, right);
        }
        return true;
    }

    bool Bytes(Op op, std::string_view bytes) {
        if (bytes.size() > 0xFFFF)
            return Unexpected();
        code_.push_back(static_cast<char>(op));
        PutWord(code_, bytes.size());
        code_ += bytes;
        return Next();
    }

    // or ")" after a function's or a group's "(", which the caller has consumed.
    bool Enclosed(int depth, Shape &shape) {
        if (!Or(depth + 1, shape))
            return false;
        if (tok_.kind != Tok::RightParen)
            return Unexpected();
        return Next();
    }

    bool Primary(int depth, Shape &shape) {
        shape = Shape{};
        switch (tok_.kind) {
        case Tok::String:
            shape.kind = Shape::Kind::Text;
            shape.text = tok_.text;
            return Bytes(kOpText, tok_.text);
        case Tok::Name:
            shape.kind = Shape::Kind::Field;
            shape.name = tok_.text;
            return Bytes(kOpField, tok_.text);
        case Tok::Number: {
            shape.kind = Shape::Kind::Number;
            shape.number = tok_.number;
            char raw[sizeof(double)];
            std::memcpy(raw, &tok_.number, sizeof raw);
            code_.push_back(static_cast<char>(kOpNumber));
            code_.append(raw, sizeof raw);
            return Next();
        }
        case Tok::LeftParen:
            if (depth >= kMaxNesting)
                return Unexpected();
            return Next() && Enclosed(depth, shape); // "(x)" is x
        case Tok::Function:
            return Function(depth, shape);
        default:
            return Unexpected();
        }
    }

    bool Function(int depth, Shape &shape) {
        struct Known {
            const char *name;
            Op op;
            bool argument;
            Shape::Kind of; // the shape of this function of a field (or of @Now)
        };
        static constexpr Known kKnown[] = {
            {"LowerCase", kOpLowerCase, true, Shape::Kind::LowerOf},
            {"UpperCase", kOpUpperCase, true, Shape::Kind::UpperOf},
            {"Date", kOpDate, true, Shape::Kind::DateOf},
            {"Hour", kOpHour, true, Shape::Kind::HourOf},
            {"Now", kOpNow, false, Shape::Kind::Now},
            {"All", kOpTrue, false, Shape::Kind::Other},
            {"True", kOpTrue, false, Shape::Kind::Other},
            {"False", kOpFalse, false, Shape::Kind::Other},
        };
        for (const Known &known : kKnown) {
            if (!AsciiEqualNoCase(tok_.text, known.name))
                continue;
            if (known.argument && depth >= kMaxNesting)
                return Unexpected();
            if (!Next())
                return false;
            if (known.argument) {
                if (tok_.kind != Tok::LeftParen)
                    return Unexpected();
                Shape argument;
                if (!Next() || !Enclosed(depth, argument))
                    return false;
                shape = Of(known.of, argument);
            } else {
                shape = Shape{};
                shape.kind = known.of;
            }
            code_.push_back(static_cast<char>(known.op));
            return true;
        }
        return Unexpected();
    }

    std::string_view text_;
    size_t pos_ = 0;
    Token tok_;
    std::string code_;
    size_t failOffset_ = 0;
    size_t failLength_ = 0;
    std::vector<IndexTerm> conjunction_; // the usable comparisons joined by "&" at depth 0
    bool disjunction_ = false;           // a "|" at depth 0: no comparison needs to hold
};

// ---------------------------------------------------------------------------------------------------------------
// Runner

constexpr size_t kMaxElements = size_t{1} << 20;
constexpr size_t kMaxArena = size_t{64} << 20;
constexpr DWORD kHundredthsPerDay = 8640000;
constexpr DWORD kJulianDayOfUnixEpoch = 2440588;
constexpr DWORD kJulianDayFirstOfYear1 = 1721426;   // 1 January 1
constexpr DWORD kJulianDayLastOfYear9999 = 5373484; // 31 December 9999

enum class Kind : unsigned char { Text, Number, Time, Date, Truth };

struct Element {
    Kind kind = Kind::Text;
    bool inArena = false; // text bytes live in the runner's arena at offset, not at data
    const char *data = "";
    size_t offset = 0;
    size_t size = 0;
    double number = 0;
    TIMEDATE time{};
    long date = 0; // local calendar day as yyyymmdd
    bool truth = false;
};

// The local calendar fields of a time; false when the time is not a valid moment of years 1 to 9999.
bool LocalTime(const TIMEDATE &time, std::tm &local) {
    if (time.Innards[0] >= kHundredthsPerDay || time.Innards[1] < kJulianDayFirstOfYear1 ||
        time.Innards[1] > kJulianDayLastOfYear9999)
        return false;
    const std::time_t seconds = static_cast<std::time_t>(
        (static_cast<long long>(time.Innards[1]) - kJulianDayOfUnixEpoch) * 86400 + time.Innards[0] / 100);
    if (localtime_r(&seconds, &local) == nullptr)
        return false;
    return local.tm_year + 1900 >= 1 && local.tm_year + 1900 <= 9999;
}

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
                const bool truth = TopTruth();
                Pop();
                PushTruth(op == kOpNot ? !truth : truth);
                break;
            }
            case kOpAndJump:
            case kOpOrJump: {
                if (starts_.empty() || code_.size() - ip < 2)
                    return false;
                const size_t distance = GetWord(code_, ip);
                ip += 2;
                if (code_.size() - ip < distance)
                    return false;
                const bool truth = TopTruth();
                Pop();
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
        return starts_.size() == 1 && TopTruth();
    }

private:
    std::string_view TextOf(const Element &e) const {
        return e.inArena ? std::string_view(arena_).substr(e.offset, e.size) : std::string_view(e.data, e.size);
    }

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
        size_t kept = starts_.back();
        for (size_t i = starts_.back(); i < elements_.size(); ++i) {
            std::tm local{};
            if (elements_[i].kind != Kind::Time || !LocalTime(elements_[i].time, local))
                continue;
            Element e;
            if (date) {
                e.kind = Kind::Date;
                e.date = (local.tm_year + 1900L) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
            } else {
                e.kind = Kind::Number;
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
    std::vector<size_t> starts_;    // where each value of the stack begins in elements_
    std::string arena_;             // text made by @LowerCase / @UpperCase
};

} // namespace

bool Compile(std::string_view text, std::string &compiled, SyntaxError &error) {
    try {
        return Compiler(text).Run(compiled, error);
    } catch (...) { // only memory exhaustion can get here
        error = SyntaxError{1, 1, 0, 0};
        return false;
    }
}

bool Selects(std::string_view compiled, const NoteItems &note, const TIMEDATE &now) {
    try {
        if (compiled.size() < kHeaderSize || std::memcmp(compiled.data(), kMagic, sizeof kMagic) != 0 ||
            static_cast<unsigned char>(compiled[sizeof kMagic]) != kVersion)
            return false;
        const size_t length = GetWord(compiled, sizeof kMagic + 1);
        if (compiled.size() - kHeaderSize < length || length == 0)
            return false;
        return Runner(compiled.substr(kHeaderSize, length), note, now).Run();
    } catch (...) {
        return false;
    }
}

namespace {

std::vector<IndexTerm> ReadTerms(std::string_view compiled) {
    if (compiled.size() < kHeaderSize || std::memcmp(compiled.data(), kMagic, sizeof kMagic) != 0 ||
        static_cast<unsigned char>(compiled[sizeof kMagic]) != kVersion)
        return {};
    const size_t length = GetWord(compiled, sizeof kMagic + 1);
    if (compiled.size() - kHeaderSize < length)
        return {};
    std::string_view rest = compiled.substr(kHeaderSize + length);
    if (rest.size() < sizeof kTermsMagic + 1 || std::memcmp(rest.data(), kTermsMagic, sizeof kTermsMagic) != 0)
        return {};
    const size_t count = static_cast<unsigned char>(rest[sizeof kTermsMagic]);
    rest.remove_prefix(sizeof kTermsMagic + 1);
    // Takes n bytes off the front of rest into out; false when there are fewer.
    auto take = [&rest](size_t n, std::string_view &out) {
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
        if (!take(1, kind) || !takeWord(size) || !take(size, name))
            return {};
        IndexTerm term;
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

std::vector<IndexTerm> IndexTerms(std::string_view compiled) {
    try {
        return ReadTerms(compiled);
    } catch (...) { // only memory exhaustion can get here
        return {};
    }
}

} // namespace standin::formula
