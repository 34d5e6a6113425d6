// definitions - the stand-in engine's core file: its rules, stop-word lists and accounts, and the rating of one
// message against them.
//
// Parse() reads the UTF-8 text of a core file ("RVCORE-STANDIN 1" first) and fails on any line it does not know,
// so a truncated or foreign file is refused whole. Analyse() rates a message as given (nothing decoded): the sum of
// the weights of the matched rules clamped to 0..100, the languages by stop-word hits. NestingDepth() measures how
// deep multipart bodies nest, stopping once the limit is passed.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace rvkit {

struct Rule {
    int32_t weight = 0;
    bool wholeWord = false; // word rule (case-insensitive whole word) or phrase rule (exact bytes)
    std::string text;
};

struct Language {
    int32_t id = 0;
    std::vector<std::string> words;
};

struct Definitions {
    std::string version;
    uint32_t build = 0;
    uint32_t compat = 0;
    bool isSigned = false;
    uint32_t maxDepth = 64;
    std::vector<Rule> rules;
    std::vector<Language> languages;
    std::map<int32_t, std::string> accounts; // when not empty, credentials must match one
    std::set<int32_t> rejected;
};

struct LanguageHit {
    int32_t id = 0;
    uint32_t relevance = 0;
};

struct Analysis {
    int32_t probability = 0;
    std::vector<const Rule *> matched;  // in the order of the definitions
    std::vector<LanguageHit> languages; // by relevance, then id
};

bool Parse(std::string_view text, Definitions &out);

// True when `candidate` has a later version, or the same version and a later build.
bool IsNewer(const Definitions &candidate, const Definitions &current);

Analysis Analyse(const Definitions &defs, std::string_view message);

// Depth of multipart nesting of a message (0: no multipart body); answers limit + 1 as soon as it is passed.
uint32_t NestingDepth(std::string_view message, uint32_t limit);

} // namespace rvkit
