// TextHelpers - case folding, list texts, file names and control-character escapes.
#include "common/TextHelpers.h"

#include <cwchar>

void LowerCase(std::wstring &text) {
    // An ASCII capital and its small letter lie 32 apart: 'A' (65) becomes 'a' (97).
    for (wchar_t &character : text) {
        if (character >= L'A' && character <= L'Z') {
            character = static_cast<wchar_t>(character + 32);
        }
    }
}

std::wstring JoinTexts(std::vector<std::wstring> texts) {
    std::wstring joined;
    for (std::size_t index = 0; index < texts.size(); ++index) {
        if (index > 0) {
            joined += L", ";
        }
        joined += texts[index];
    }
    return joined;
}

void AppendTextList(const std::vector<std::wstring> &list, std::wstring &out, const std::wstring &prefix,
                    bool lineBreak, bool separator) {
    // Both flags may be set: {"a", "b"} with the prefix "- " gives "\n- a, \n- b", the comma
    // ending the earlier line. An empty list leaves out as it was.
    for (std::size_t index = 0; index < list.size(); ++index) {
        if (lineBreak) {
            out += L"\n";
        }
        out += prefix;
        out += list[index];
        if (separator && index + 1 < list.size()) {
            out += L", ";
        }
    }
}

std::wstring FileNameFromPath(std::wstring path) {
    // Whichever separator comes last decides, so a path that ends in one gives an empty name.
    std::size_t cut = path.find_last_of(L"\\/");
    if (cut == std::wstring::npos) {
        return path;
    }
    return path.substr(cut + 1);
}

std::wstring EscapeControlCharacters(std::wstring_view text, bool keepLineBreaks) {
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        const wchar_t character = text[index];
        // A CR belongs to a line break only right before an LF: in "a\r\r\n" the first CR is
        // escaped and the second stays.
        const bool lineBreak =
            keepLineBreaks &&
            (character == L'\n' || (character == L'\r' && index + 1 < text.size() && text[index + 1] == L'\n'));
        const bool control = (character < 0x20 && character != L'\t') || (character >= 0x7F && character <= 0x9F);
        if (!control || lineBreak) {
            out += character;
            continue;
        }
        wchar_t escape[8];
        std::swprintf(escape, 8, character < 0x80 ? L"\\x%02X" : L"\\u%04X", static_cast<unsigned>(character));
        out += escape;
    }
    return out;
}
