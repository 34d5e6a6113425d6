// ImportResult - counters, messages and their report.
#include "import/ImportResult.h"

#include "common/NumberToWString.h"
#include "common/TextHelpers.h"

#include "import/ReportLine.h"

void ImportResult::Clear() {
    processed = 0;
    created = 0;
    updated = 0;
    failed = 0;
    messages.clear();
}

void ImportResult::AddMessage(std::wstring message) {
    // A message is one line of the report, whatever the directory or a mail file put into it.
    messages.push_back(EscapeControlCharacters(message));
}

std::wstring ImportResult::GetReport(std::int32_t indent) const {
    const std::wstring line = ReportLine(indent);
    std::wstring report = L"\n" + line + L"IMPORT RESULT:" + NumberToWString(processed);
    report += line + L"Processed.: " + NumberToWString(processed);
    report += line + L"Failed....: " + NumberToWString(failed);
    report += line + L"Updated...: " + NumberToWString(updated);
    report += line + L"Created...: " + NumberToWString(created);
    report += line + L"MESSAGES:";
    // Each message stands one tab deeper than the headings.
    const std::wstring messageLine = L"\n\t" + line.substr(1);
    for (const std::wstring &message : messages)
        report += messageLine + message;
    return report;
}
