// ReportOutput - console first, then the report log, for every text of the report.
#include "tools/rvhealth/ReportOutput.h"

#include <exception>

#include "quarto/console.h"

#include "common/EscapedException.h"
#include "common/Logger.h"
#include "common/TextHelpers.h"

void ReportOutput::Write(const std::wstring &text) const {
    Write([&text] { return text; });
}

void ReportOutput::Write(const std::function<std::wstring()> &build) const {
    if (echo_) {
        WriteConsole(build());
    }
    if (log_.IsNormalLevel()) {
        log_.LogNormal(build());
    }
}

void ReportOutput::WriteConsole(const std::wstring &text) {
    // The same rule as the report log's: the report's own line breaks stay, every other control character is shown.
    Console::WriteLine(EscapeControlCharacters(text, true));
}

void RunSection(const ReportOutput &output, const std::wstring &name, const std::function<void()> &section) {
    try {
        section();
    } catch (...) {
        output.Write(L"Unexpected error in " + name + L": " + EscapedExceptionText(std::current_exception()));
    }
}
