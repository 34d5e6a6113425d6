// notes_ini - the notes.ini lines the engine stand-in reads, and its line for missing credentials; see notes_ini.h.
#include "notes_ini.h"

#include <atomic>
#include <cstdlib>
#include <optional>

#include "support/IniFile.h"
#include "support/NumberSetting.h"

namespace rvkit {

namespace {

constexpr char kAccount[] = "rvl_community_account";
constexpr char kPassword[] = "rvl_community_password";

// Whether the account reads as a number other than 0 the way the product reads it: blanks, a sign, then the digits
// up to the first other character; none reads as 0. A value too large for the product's range is held to that
// range, which is not 0 either.
bool IsAccountNumber(const std::string &value) {
    size_t at = 0;
    while (at < value.size() && (value[at] == ' ' || (value[at] >= '\t' && value[at] <= '\r')))
        ++at;
    if (at < value.size() && (value[at] == '+' || value[at] == '-'))
        ++at;
    for (; at < value.size() && value[at] >= '0' && value[at] <= '9'; ++at)
        if (value[at] != '0')
            return true;
    return false;
}

} // namespace

bool ReadNotesIni(std::vector<std::string> &lines) {
    const char *path = std::getenv("NSTANDIN_NOTESINI");
    return path != nullptr && *path != '\0' && support::ini::ReadLines(path, lines) == 0;
}

std::string MissingCredentials(const std::vector<std::string> &lines) {
    std::string causes;
    const auto add = [&causes](const std::string &cause) { causes += (causes.empty() ? "" : " and ") + cause; };
    const std::optional<std::string> account = support::ini::FirstValue(lines, kAccount);
    if (!account)
        add(std::string("notes.ini has no ") + kAccount);
    else if (!IsAccountNumber(*account))
        add(std::string(kAccount) + " is 0 or not a number");
    const std::optional<std::string> password = support::ini::FirstValue(lines, kPassword);
    if (!password)
        add(std::string("notes.ini has no ") + kPassword);
    else if (password->empty())
        add(std::string(kPassword) + " is empty");
    return causes;
}

void SayMissingCredentialsOnce() {
    static std::atomic<bool> said{false};
    if (said.exchange(true))
        return;
    std::vector<std::string> lines;
    if (!ReadNotesIni(lines))
        return;
    if (const std::string causes = MissingCredentials(lines); !causes.empty())
        support::SayRefusal("the scanning engine has no community credentials, every message passes unscanned: " +
                            causes);
}

} // namespace rvkit
