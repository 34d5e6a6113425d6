/* ConsoleText.cpp - escaping and tagging console lines; see ConsoleText.h. */
#include "ConsoleText.h"

#include "domino/standin.h"

namespace host {

namespace {

// The longest escape of one byte.
constexpr std::size_t kLongestEscape = 6;

} // namespace

std::string ConsoleText(std::string_view text) {
    std::string shown(text.size() * kLongestEscape + 1, '\0');
    shown.resize(NSTANDIN_ConsoleText(text.data(), static_cast<DWORD>(text.size()), shown.data(),
                                      static_cast<DWORD>(shown.size())));
    return shown;
}

void ConsoleLine(const std::string &tag, const std::string &text) {
    NSTANDIN_ConsoleLog(ConsoleText("[" + tag + "] " + text).c_str());
}

} // namespace host
