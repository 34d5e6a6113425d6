// EnvironmentSections - notes.ini listings, the registration check and the profile dumps.
#include "tools/rvhealth/EnvironmentSections.h"

#include <cstdint>

#include "common/CustomerProfile.h"
#include "common/DominoApiTools.h"
#include "common/ServerProfileDocument.h"

namespace {

// The line feed comes first, so each detail line ends the one before it and a section closes
// without a line end.
constexpr char kDetailLine[] = "\n\t\t\t\t\t";
constexpr std::int32_t kProfileIndent = 5;

} // namespace

void PrintSystemEnvironment(const std::vector<std::string> &names, std::string &out) {
    out = "SYSTEM ENVIRONMENT:";
    for (const std::string &name : names) {
        // Declared inside the loop so that an unset variable cannot show the value of the one
        // before it.
        std::string value;
        ReadIniVariable(name, value); // an unset variable is listed with an empty value
        out += kDetailLine + name + "=" + value;
    }
}

void CheckDominoEnvironment(const std::map<std::string, std::string> &expected, std::string &out) {
    out = "DOMINO ENVIRONMENT VARIABLES:";
    // The variable is the map's key, so each variable is checked for one token only.
    for (const auto &[variable, token] : expected) {
        const bool found = FindIniToken(variable, token);
        out += kDetailLine + token + (found ? " was found in " : " was not found in ") + variable + ".";
    }
}

// Compares whole entries: "abc" is not found in "abcd,x". An unset or empty variable has no
// entries, so even an empty token is not found there, while it does match the gap in "a,,b".
bool FindIniToken(const std::string &name, const std::string &token) {
    std::vector<std::string> tokens;
    ReadIniTokens(name, tokens);
    for (const std::string &entry : tokens) {
        if (entry == token) {
            return true;
        }
    }
    return false;
}

// Entries are added behind those already in tokens; the vector is not cleared, so a caller that
// wants only this variable's entries passes an empty one.
void ReadIniTokens(const std::string &name, std::vector<std::string> &tokens) {
    std::string value;
    if (!ReadIniVariable(name, value) || value.empty()) {
        return;
    }
    std::string current;
    // Blanks are dropped inside an entry too: "a b, c" gives "ab" and "c". "a,,b" gives "a", an
    // empty entry and "b"; "a," gives only "a"; a single blank gives one empty entry.
    for (std::size_t position = 0; position < value.size(); ++position) {
        const char character = value[position];
        if (character != ' ' && character != ',') {
            current += character;
        }
        // The last character ends the last entry, also when it is a blank; a final comma adds no further entry.
        if (character == ',' || position + 1 == value.size()) {
            tokens.push_back(current);
            current.clear();
        }
    }
}

std::wstring ReportCustomerProfile() {
    CustomerProfile profile;
    try {
        // A CustomerProfileError raised while loading or formatting becomes the text of the
        // section, so the caller gets something to print either way.
        profile.Load(false);
        return profile.ToString(kProfileIndent);
    } catch (CustomerProfile::CustomerProfileError error) {
        return L"Could not load Customer profile: " + error.Message();
    }
}

std::wstring ReportServerProfile() {
    ServerProfileDocument profile;
    try {
        // Works as in ReportCustomerProfile, but catches the error type of the server profile, so
        // the two handlers are not interchangeable.
        profile.Load();
        return profile.ToString(kProfileIndent);
    } catch (ServerProfileDocument::ServerProfileDocumentError error) {
        return L"Could not load Server profile: " + error.Message();
    }
}
