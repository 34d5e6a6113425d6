// TextFile - UTF-8 encoding with CR LF line ends and the atomic replacement of a whole text file.
#include "common/TextFile.h"

#include "common/FileWrite.h"
#include "common/TextEncoding.h"

namespace {

// As the logs: the server's group may read them, others not (they name the server, the customer and its contact).
constexpr mode_t kTextFileMode = 0640;

} // namespace

std::string TextFile::Encode(const std::wstring &text) {
    std::string out;
    out.reserve(text.size() + 2);
    const std::wstring_view whole(text);
    std::size_t start = 0;
    for (std::size_t feed = whole.find(L'\n'); feed != std::wstring_view::npos; feed = whole.find(L'\n', start)) {
        // A text that already ends its line with CR LF (the configuration dump does) keeps that one CR.
        const bool hasReturn = feed > 0 && whole[feed - 1] == L'\r';
        out += WideToNarrow(whole.substr(start, feed - start));
        out += hasReturn ? "\n" : "\r\n";
        start = feed + 1;
    }
    out += WideToNarrow(whole.substr(start));
    return out;
}

bool TextFile::Replace(const std::wstring &path, const std::string &bytes) {
    return Replace(WideToNarrow(path), bytes);
}

bool TextFile::Replace(const std::string &path, const std::string &bytes) {
    return ReplaceFileAtomically(path, {bytes}, kTextFileMode);
}
