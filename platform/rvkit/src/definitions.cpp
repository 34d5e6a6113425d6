// definitions - parsing of the stand-in's core file and the rating of a message (see definitions.h).
#include "definitions.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "support/AsciiText.h"

namespace rvkit {
namespace {

// Turns the text of a core file into Definitions and rates messages against them. Parse walks the
// lines, lets ParseLine fill a local copy and hands it out only when the whole text has passed.
// Analyse counts the words of a message in one pass, then tests rules and languages against those
// counts or against the raw bytes. NestingDepth works apart from both, through Depth, which calls
// itself for the parts of a multipart body. No state is kept between calls, but the matched rules
// of an Analysis point into the Definitions it was given, so those must outlive it.
constexpr std::string_view kHeader = "RVCORE-STANDIN 1";

// Bytes from 0x80 up count as part of a word, so a UTF-8 letter outside ASCII does not cut a word
// in two.
bool IsWordByte(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Lines of the core file may end in CR LF.
std::string_view Trim(std::string_view s) {
    return support::Trim(s, " \t\r");
}

// Splits off the first blank-separated token of `rest`.
std::string_view NextToken(std::string_view &rest) {
    rest = Trim(rest);
    size_t end = rest.find_first_of(" \t");
    std::string_view token = rest.substr(0, end);
    // The remainder is trimmed again so that callers can test it with empty(). "12  word  free"
    // gives the token "12" and leaves "word  free".
    rest = end == std::string_view::npos ? std::string_view() : Trim(rest.substr(end));
    return token;
}

// The whole text must be the number: from_chars stops at the first foreign character, so "12a" is
// refused by the pointer check, though out may already have been written. Values outside the range
// of T fail too.
template <typename T> bool ToNumber(std::string_view text, T &out) {
    if (text.empty())
        return false;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// Takes one entry into d; false makes Parse refuse the whole file. A repeated single value such as
// version overwrites the earlier one, rules and languages add up, and a repeated account id
// replaces its text.
bool ParseLine(std::string_view keyword, std::string_view rest, Definitions &d, std::set<std::string> &seen) {
    if (keyword == "version") {
        if (rest.empty() || rest.find_first_not_of("0123456789.") != std::string_view::npos)
            return false;
        d.version = std::string(rest);
    } else if (keyword == "build") {
        if (!ToNumber(rest, d.build))
            return false;
    } else if (keyword == "compat") {
        if (!ToNumber(rest, d.compat))
            return false;
    } else if (keyword == "signed") {
        if (rest != "yes" && rest != "no")
            return false;
        d.isSigned = rest == "yes";
    } else if (keyword == "maxdepth") {
        // The upper bound also limits how far Depth can call itself, since this value is the limit
        // it is given.
        if (!ToNumber(rest, d.maxDepth) || d.maxDepth == 0 || d.maxDepth > 1000)
            return false;
    } else if (keyword == "rule") {
        Rule rule;
        std::string_view kind;
        if (!ToNumber(NextToken(rest), rule.weight) || rule.weight < -1000 || rule.weight > 1000)
            return false;
        kind = NextToken(rest);
        if (rest.empty() || (kind != "word" && kind != "phrase"))
            return false;
        rule.wholeWord = kind == "word";
        // Word rules are stored in lower case because Analyse looks them up among lower-case
        // words. Phrases keep their case and inner blanks, as they are searched for in the raw
        // message.
        rule.text = rule.wholeWord ? support::AsciiLower(rest) : std::string(rest);
        // A word rule containing a blank or a hyphen could never equal a word that Analyse cuts
        // out, so it is refused here instead of silently never matching.
        if (rule.wholeWord && !std::all_of(rule.text.begin(), rule.text.end(),
                                           [](char c) { return IsWordByte(static_cast<unsigned char>(c)); }))
            return false;
        d.rules.push_back(std::move(rule));
    } else if (keyword == "lang") {
        Language language;
        if (!ToNumber(NextToken(rest), language.id))
            return false;
        while (!rest.empty())
            language.words.push_back(support::AsciiLower(NextToken(rest)));
        if (language.words.empty())
            return false;
        d.languages.push_back(std::move(language));
    } else if (keyword == "account") {
        int32_t id = 0;
        if (!ToNumber(NextToken(rest), id) || rest.empty())
            return false;
        d.accounts[id] = std::string(rest);
    } else if (keyword == "reject") {
        int32_t id = 0;
        if (!ToNumber(rest, id))
            return false;
        d.rejected.insert(id);
    } else {
        return false;
    }
    // Noted only once the line has been accepted; Parse checks its required keywords against this
    // set.
    seen.insert(std::string(keyword));
    return true;
}

// Splits at the dots so that versions compare as numbers: "1.10" gives 1 and 10, which is later
// than 1 and 9. An empty part, or one too large for 32 bits, stays 0.
std::vector<uint32_t> VersionParts(const std::string &version) {
    std::vector<uint32_t> parts;
    size_t start = 0;
    // The comparison includes the end of the text so that a trailing dot still yields a part: "1."
    // gives 1 and 0.
    while (start <= version.size()) {
        size_t end = version.find('.', start);
        if (end == std::string::npos)
            end = version.size();
        uint32_t part = 0;
        ToNumber(std::string_view(version).substr(start, end - start), part);
        parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

// Counts without overlap: "aa" occurs twice in "aaaa". The needle must not be empty, or the search
// would never move on; words read from a lang line never are.
size_t CountOccurrences(std::string_view haystack, std::string_view needle) {
    size_t count = 0;
    for (size_t at = haystack.find(needle); at != std::string_view::npos;
         at = haystack.find(needle, at + needle.size()))
        ++count;
    return count;
}

// Splits the header block of an entity from its body; folded header lines are joined.
std::string_view ContentType(std::string_view entity, std::string_view &body) {
    size_t pos = 0;
    std::string_view contentType;
    body = {};
    while (pos < entity.size()) {
        size_t eol = entity.find('\n', pos);
        std::string_view line = entity.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        size_t next = eol == std::string_view::npos ? entity.size() : eol + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // The first empty line ends the headers. An entity without one keeps an empty body, so
        // nothing can be nested in it.
        if (line.empty()) {
            body = entity.substr(next);
            break;
        }
        if (support::AsciiLower(line.substr(0, 13)) == "content-type:") {
            // Take the continuation lines along: the boundary often stands on one.
            size_t end = next;
            while (end < entity.size() && (entity[end] == ' ' || entity[end] == '\t')) {
                size_t e = entity.find('\n', end);
                end = e == std::string_view::npos ? entity.size() : e + 1;
            }
            // The value keeps the line breaks of its folded lines; Boundary treats them as blanks.
            contentType = entity.substr(pos + 13, end - pos - 13);
            next = end;
        }
        pos = next;
    }
    return contentType;
}

// Gives an empty string for anything that is not multipart, has no boundary or leaves its quote
// open; Depth then treats the entity as a plain part.
std::string Boundary(std::string_view contentType) {
    std::string lower = support::AsciiLower(contentType);
    size_t start = lower.find_first_not_of(" \t\r\n");
    if (start == std::string::npos || lower.compare(start, 10, "multipart/") != 0)
        return {};
    size_t at = lower.find("boundary=");
    if (at == std::string::npos)
        return {};
    // The search ran on the lower-case copy, but the value is cut from the original, because
    // delimiter lines must match the boundary in its exact case.
    std::string_view value = contentType.substr(at + 9);
    if (!value.empty() && value.front() == '"') {
        size_t close = value.find('"', 1);
        return close == std::string_view::npos ? std::string() : std::string(value.substr(1, close - 1));
    }
    return std::string(value.substr(0, value.find_first_of("; \t\r\n")));
}

// The level is the number of multipart bodies already entered. A plain message gives 0, and a
// multipart inside a multipart gives 2; with a limit of 1 that inner one answers 2, which is limit
// + 1.
uint32_t Depth(std::string_view entity, uint32_t level, uint32_t limit) {
    std::string_view body;
    std::string boundary = Boundary(ContentType(entity, body));
    if (boundary.empty())
        return level;
    // Checked before the body is scanned, which bounds both the recursion and the work on a deeply
    // nested message.
    if (level + 1 > limit)
        return limit + 1;
    const std::string delimiter = "--" + boundary;
    uint32_t deepest = level + 1;
    size_t partStart = std::string_view::npos;
    size_t pos = 0;
    while (pos < body.size()) {
        size_t eol = body.find('\n', pos);
        size_t next = eol == std::string_view::npos ? body.size() : eol + 1;
        std::string_view line = body.substr(pos, next - pos);
        if (line.substr(0, delimiter.size()) == delimiter) {
            // Only blanks may follow a delimiter, or "--" for the last one: "--b1" must not take "--b10".
            std::string_view after = line.substr(delimiter.size());
            const bool last = after.substr(0, 2) == "--";
            if (last)
                after.remove_prefix(2);
            if (after.find_first_not_of(" \t\r\n") != std::string_view::npos) {
                pos = next;
                continue;
            }
            // The first delimiter only opens a part, so text before it is not measured; each later
            // one closes the part before it.
            if (partStart != std::string_view::npos) {
                deepest = std::max(deepest, Depth(body.substr(partStart, pos - partStart), level + 1, limit));
                if (deepest > limit)
                    return deepest;
            }
            // Text after the closing delimiter belongs to no part and is not looked at.
            if (last)
                return deepest;
            partStart = next;
        }
        pos = next;
    }
    if (partStart != std::string_view::npos && partStart < body.size()) // no close delimiter: the rest is a part
        deepest = std::max(deepest, Depth(body.substr(partStart), level + 1, limit));
    return deepest;
}

} // namespace

bool Parse(std::string_view text, Definitions &out) {
    Definitions d;
    std::set<std::string> seen;
    bool headerSeen = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        std::string_view line =
            Trim(text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos));
        pos = eol == std::string_view::npos ? text.size() : eol + 1;
        if (line.empty() || line.front() == '#')
            continue;
        if (!headerSeen) {
            // The header must be the first line that is neither blank nor a comment.
            if (line != kHeader)
                return false;
            headerSeen = true;
            continue;
        }
        std::string_view rest = line;
        std::string_view keyword = NextToken(rest);
        if (!ParseLine(keyword, rest, d, seen))
            return false;
    }
    // Also refuses an empty text, which never reached the header check. Other keywords are
    // optional; without maxdepth the default of 64 stays.
    for (const char *required : {"version", "build", "compat", "signed"})
        if (!seen.count(required))
            return false;
    // Reached only on success, so a refused text leaves the caller's definitions untouched.
    out = std::move(d);
    return true;
}

bool IsNewer(const Definitions &candidate, const Definitions &current) {
    std::vector<uint32_t> a = VersionParts(candidate.version), b = VersionParts(current.version);
    size_t n = std::max(a.size(), b.size());
    // The shorter version is filled up with zeros, so "1.2" and "1.2.0" are equal and the build
    // decides. Equal builds are not newer.
    a.resize(n, 0);
    b.resize(n, 0);
    if (a != b)
        return a > b;
    return candidate.build > current.build;
}

Analysis Analyse(const Definitions &defs, std::string_view message) {
    Analysis result;
    std::unordered_map<std::string, uint32_t> words;
    uint64_t wordCount = 0;
    for (size_t i = 0; i < message.size();) {
        if (!IsWordByte(static_cast<unsigned char>(message[i]))) {
            ++i;
            continue;
        }
        size_t start = i;
        while (i < message.size() && IsWordByte(static_cast<unsigned char>(message[i])))
            ++i;
        ++words[support::AsciiLower(message.substr(start, i - start))];
        ++wordCount;
    }

    int64_t sum = 0;
    for (const Rule &rule : defs.rules) {
        // A rule adds its weight once, however often its text occurs.
        bool hit = rule.wholeWord ? words.count(rule.text) != 0 : message.find(rule.text) != std::string_view::npos;
        if (hit) {
            sum += rule.weight;
            result.matched.push_back(&rule);
        }
    }
    // Weights of 70, 60 and -10 sum to 120 and give 100; a negative sum gives 0.
    result.probability = static_cast<int32_t>(std::clamp<int64_t>(sum, 0, 100));

    for (const Language &language : defs.languages) {
        uint64_t hits = 0;
        for (const std::string &word : language.words) {
            // ASCII words must match whole words. Others are counted anywhere in the raw bytes,
            // because text written without spaces forms one long run of word bytes and would never
            // equal a single stop word.
            if (IsAscii(word)) {
                auto found = words.find(word);
                hits += found == words.end() ? 0 : found->second;
            } else {
                hits += CountOccurrences(message, word);
            }
        }
        if (hits == 0)
            continue;
        // Whole percent of the word count: 3 hits in 40 words give 7. One hit in 500 words would
        // round down to 0 and is raised to 1, so a language that was found never shows as 0.
        uint64_t relevance = 100 * hits / std::max<uint64_t>(wordCount, 1);
        result.languages.push_back({language.id, static_cast<uint32_t>(std::clamp<uint64_t>(relevance, 1, 100))});
    }
    std::stable_sort(result.languages.begin(), result.languages.end(), [](const LanguageHit &a, const LanguageHit &b) {
        // Equal relevance falls back to the lower id, so the result does not hang on the order of
        // the lang lines.
        return a.relevance != b.relevance ? a.relevance > b.relevance : a.id < b.id;
    });
    return result;
}

uint32_t NestingDepth(std::string_view message, uint32_t limit) {
    return Depth(message, 0, limit);
}

} // namespace rvkit
