// UpdateSettings - reads the update settings from notes.ini.
#include "common/UpdateSettings.h"

#include <charconv>

#include "quarto/coding.h"
#include "quarto/exception.h"

#include "common/DominoApiTools.h"

namespace {

constexpr std::size_t kThumbprintBytes = 20;

// A setting that holds a whole number from lowest to highest; anything else gives the default.
struct WholeNumberSetting {
    const char *name;
    std::uint32_t fallback;
    std::uint32_t lowest;
    std::uint32_t highest;
};

constexpr std::uint32_t kLongestDeadlineSeconds = 86400;
constexpr WholeNumberSetting kQueryDeadline{"rvl_update_query_deadline", 120, 1, kLongestDeadlineSeconds};
constexpr WholeNumberSetting kDownloadDeadline{"rvl_update_download_deadline", 3600, 1, kLongestDeadlineSeconds};
constexpr WholeNumberSetting kMinimumRate{"rvl_update_min_rate", 1024, 1, 1024 * 1024};

std::string Trimmed(const std::string &value) {
    const std::size_t first = value.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const std::size_t last = value.find_last_not_of(" \t");
    return value.substr(first, last - first + 1);
}

std::string TrimmedSetting(const char *name) {
    std::string value;
    ReadIniVariable(name, value);
    return Trimmed(value);
}

// The setting's value, or its default when it is unset, blank or not a whole number in its range; for a value that
// was given but is not used, fallback (when asked for) receives the sentence that says so.
std::uint32_t ReadWholeNumber(const WholeNumberSetting &setting, std::string *fallback = nullptr) {
    std::string given;
    ReadIniVariable(setting.name, given);
    const std::string text = Trimmed(given);
    if (text.empty())
        return setting.fallback;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size() && value >= setting.lowest && value <= setting.highest)
        return static_cast<std::uint32_t>(value);
    if (fallback != nullptr)
        *fallback = "The notes.ini setting " + std::string(setting.name) + " \"" + given +
                    "\" is not a whole number from " + std::to_string(setting.lowest) + " to " +
                    std::to_string(setting.highest) + "; the default " + std::to_string(setting.fallback) +
                    " is used instead.";
    return setting.fallback;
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
    return std::chrono::seconds(ReadWholeNumber(kQueryDeadline));
}

std::chrono::seconds DownloadDeadline() {
    return std::chrono::seconds(ReadWholeNumber(kDownloadDeadline));
}

std::uint32_t MinimumRate() {
    return ReadWholeNumber(kMinimumRate);
}

std::vector<std::string> ExchangeFallbacks() {
    std::vector<std::string> sentences;
    for (const WholeNumberSetting *setting : {&kQueryDeadline, &kDownloadDeadline, &kMinimumRate}) {
        std::string sentence;
        ReadWholeNumber(*setting, &sentence);
        if (!sentence.empty())
            sentences.push_back(std::move(sentence));
    }
    return sentences;
}

} // namespace UpdateSettings
