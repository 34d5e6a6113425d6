// quarto::unicode code-page lookups - table look-ups, prefix numbers and the conversion round trip.
#include "quarto/codepage_lookup.h"

#include <initializer_list>

#include "quarto/codepage_tables.h"
#include "quarto/exception.h"
#include "quarto/text.h"
#include "quarto/unicode.h"

namespace quarto::unicode {

namespace {

// Translates between character-set names and code-page numbers, and tests whether text survives a
// code page. A name is normalised, looked up in the table, then tried against the prefixes, and
// ends as -1 if nothing fits.
constexpr std::int32_t kIdentityPage = -1;
constexpr std::int32_t kIsoBase = 28590;

struct prefix_group {
    std::initializer_list<const char *> prefixes;
    std::int32_t base;
};

// Prefixes must be in normalised form, lower case without hyphens or underscores, since they are
// compared with the normalised key.
const prefix_group kPrefixGroups[] = {
    {{"iso8859", "latin", "csisolatin"}, kIsoBase},
    {{"windows", "dos", "ibm", "cp"}, 0},
};

} // namespace

std::int32_t codepage_from_name(const std::string &name) {
    const std::string key = normalise_charset_name(name);
    // The table goes first because csisolatingreek also begins with a known prefix but has no
    // number after it.
    if (auto found = codepage_numbers.find(key); found != codepage_numbers.end()) {
        return found->second;
    }
    for (const prefix_group &group : kPrefixGroups) {
        for (const char *prefix : group.prefixes) {
            if (text::starts_with(key, prefix)) {
                // A number near the 32-bit limit wraps rather than overflows; real pages have up to five digits.
                std::int64_t number = text::parse_int32(key.c_str() + std::char_traits<char>::length(prefix));
                // ISO-8859-2 becomes iso88592, parses as 2 and gives 28592; cp1251 gives 0 + 1251.
                return static_cast<std::int32_t>(group.base + number);
            }
        }
    }
    return kIdentityPage;
}

std::string codepage_name(std::int32_t code_page) {
    if (auto found = codepage_names.find(code_page); found != codepage_names.end()) {
        return found->second;
    }
    throw invalid_codepage(text::format("codepage %d is not supported", code_page));
}

bool is_representable(const std::wstring &text, std::int32_t code_page) {
    try {
        // The comparison catches text that converts without an exception yet comes back different.
        return to_wide(to_multibyte(text, code_page), code_page) == text;
    } catch (const invalid_codepage &) {
        return false;
    } catch (const unmappable_character &) {
        return false;
    }
}

} // namespace quarto::unicode
