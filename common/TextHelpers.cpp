// TextHelpers - case folding, list texts, file names and sender-list names.
#include "common/TextHelpers.h"

#include "common/SenderColor.h"

void LowerCase(std::wstring &text) {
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

void AppendTextList(const std::vector<std::wstring> &list, std::wstring &out, std::wstring prefix, bool lineBreak,
                    bool separator) {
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
    std::size_t cut = path.find_last_of(L"\\/");
    if (cut == std::wstring::npos) {
        return path;
    }
    return path.substr(cut + 1);
}

std::wstring SenderListTypeName(std::uint32_t type) {
    switch (type) {
    case kSenderBlack:
        return L"Black";
    case kSenderWhite:
        return L"White";
    default:
        return L"None";
    }
}
