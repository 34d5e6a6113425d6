// ProcessAndTextHelpers - flag words, text pieces and the running program's name.
#include "common/ProcessAndTextHelpers.h"

#include <vector>

#include "win/process.h"

#include "common/TextHelpers.h"

std::wstring YesNoText(bool flag) {
    return flag ? L"Yes" : L"No";
}

bool SplitText(const std::string &text, std::vector<std::string> &pieces) {
    std::size_t start = 0;
    std::size_t length = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ',' || c == '\n' || c == '\r') {
            if (length > 3)
                pieces.push_back(text.substr(start, length));
            start = i + 1;
            length = 0;
        } else {
            ++length;
        }
    }
    return true;
}

std::wstring ExecutablePath() {
    std::vector<wchar_t> buffer(65536, L'\0');
    // A failed query leaves the zeroed buffer: the path is then empty.
    win::GetModuleFileNameW(nullptr, buffer.data(), 65535);
    return std::wstring(buffer.data());
}

std::wstring ExecutableFileName() {
    return FileNameFromPath(ExecutablePath());
}
