// UpdateSettings - reads the three update settings from notes.ini.
#include "common/UpdateSettings.h"

#include "quarto/coding.h"
#include "quarto/exception.h"

#include "common/DominoApiTools.h"

namespace {

constexpr std::size_t kThumbprintBytes = 20;
constexpr std::chrono::seconds kDefaultQueryDeadline{120};
constexpr std::chrono::seconds kDefaultDownloadDeadline{3600};
constexpr std::chrono::seconds kLongestDeadline{86400};

std::string TrimmedSetting(const char *name) {
    std::string value;
    ReadIniVariable(name, value);
    const std::size_t first = value.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const std::size_t last = value.find_last_not_of(" \t");
    return value.substr(first, last - first + 1);
}

// Whole seconds from 1 to kLongestDeadline; anything else gives the default.
std::chrono::seconds DeadlineSetting(const char *name, std::chrono::seconds fallback) {
    const std::string text = TrimmedSetting(name);
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return fallback;
    const std::chrono::seconds value{std::stol(text)};
    return value.count() < 1 || value > kLongestDeadline ? fallback : value;
}

} // namespace

namespace UpdateSettings {

std::string Host() {
    return TrimmedSetting("rvl_update_host");
}

std::string CheckValue() {
    return TrimmedSetting("rvl_update_check");
}

std::string SignerThumbprint() {
    const std::string text = TrimmedSetting("rvl_update_signer_sha1");
    if (text.size() != 2 * kThumbprintBytes)
        return {};
    try {
        return quarto::coding::hex_decode(text);
    } catch (const quarto::coding::translate::invalid_codeword &) {
        return {}; // a character that is no hexadecimal digit
    }
}

std::chrono::seconds QueryDeadline() {
    return DeadlineSetting("rvl_update_query_deadline", kDefaultQueryDeadline);
}

std::chrono::seconds DownloadDeadline() {
    return DeadlineSetting("rvl_update_download_deadline", kDefaultDownloadDeadline);
}

} // namespace UpdateSettings
