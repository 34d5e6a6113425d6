// EscapedException - the text of an escaped exception, and where it is reported.
#include "common/EscapedException.h"

#include <string>

#include "quarto/console.h"

#include "common/ErrorBase.h"
#include "common/Logger.h"

// Rethrows the stored exception so that the order of the handlers picks its text: ErrorBase stands
// before std::exception, whose what() would give only the fixed text. The reporter puts the
// entry's name in front and writes to one destination.
std::wstring EscapedExceptionText(std::exception_ptr caught) {
    try {
        std::rethrow_exception(caught);
    } catch (ErrorBase error) {
        return error.Message();
    } catch (const std::exception &error) {
        const std::string text = error.what();
        return std::wstring(text.begin(), text.end());
    } catch (...) {
        return L"Unknown exception";
    }
}

void ReportEscapedException(const wchar_t *entry, std::exception_ptr caught, Logger *logger) noexcept {
    try {
        // Built inside the try, so a failed allocation ends in the empty handler instead of
        // terminating the process through noexcept.
        const std::wstring text = std::wstring(entry) + L": " + EscapedExceptionText(caught);
        if (logger != nullptr) {
            if (logger->level >= LogLevel::Minimal)
                logger->LogMinimal(text);
        } else {
            Console::WriteLine(text);
        }
    } catch (...) {
    }
}
