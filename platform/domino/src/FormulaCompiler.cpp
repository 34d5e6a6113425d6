/* FormulaCompiler.cpp - compiles selection formulas to the small stack-machine program of FormulaLayout.h.
 *
 * The program is parsed once, at compile time; a search then only walks its bytes per note. A text that does not
 * parse is answered with the line, column, offset and length where it stops making sense; a text or program too
 * large for the layout is refused the same way. Nothing is thrown out of Compile. */
#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Formula.h"
#include "FormulaLayout.h"
#include "Text.h"

namespace standin::formula {
namespace {

constexpr int kMaxNesting = 64;

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsNameChar(char c) {
    return IsLetter(c) || IsDigit(c) || c == '$' || c == '_';
}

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

} // namespace

bool Compile(std::string_view text, std::string &compiled, SyntaxError &error) {
    try {
        return Compiler(text).Run(compiled, error);
    } catch (...) { // only memory exhaustion can get here
        error = SyntaxError{1, 1, 0, 0};
        return false;
    }
}

} // namespace standin::formula
