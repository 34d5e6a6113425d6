// EscapedException - reports an exception that would otherwise leave a library entry into the server.
//
// The product libraries catch everything at each entry the server calls, because an exception must not cross into
// the server. ReportEscapedException writes "<entry>: <text>" for what was caught: an ErrorBase's message, a
// standard exception's what() widened byte by byte, or "Unknown exception". The line goes to the library's logger at
// level 0 and above, or to the console while the library has no logger yet. Reporting itself never throws.
#pragma once

#include <exception>
#include <string>

class Logger;

// The text of a caught exception: an ErrorBase's message, a standard exception's what() widened byte by byte, or
// "Unknown exception".
std::wstring EscapedExceptionText(std::exception_ptr caught);

// logger null: the library has no logger yet.
void ReportEscapedException(const wchar_t *entry, std::exception_ptr caught, Logger *logger) noexcept;
