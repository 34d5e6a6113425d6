// ReportLine - line feed and tabs.
#include "import/ReportLine.h"

std::wstring ReportLine(std::int32_t indent) {
    return L"\n" + std::wstring(indent > 0 ? static_cast<std::size_t>(indent) : 0, L'\t');
}
