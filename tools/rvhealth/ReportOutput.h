// ReportOutput - the two channels of the diagnostics report: the report log and, on request, standard output.
//
// Every text of the report becomes one entry of the report log (time stamp, ids, the text with its line ends) when
// the log's level lets normal messages through, and, when the tool was started with "stdout", the same text on
// standard output without a time stamp. A text that is read from the databases can be built once per channel, so
// each channel shows what its own read found. RunSection keeps one failing section from ending the report: whatever
// escapes it is written as one line and the report goes on. Nothing here throws but what the builders throw.
#pragma once

#include <functional>
#include <string>

class Logger;

class ReportOutput {
public:
    ReportOutput(Logger &log, bool echo) : log_(log), echo_(echo) {}

    void Write(const std::wstring &text) const;
    // Calls build for each channel that is active.
    void Write(const std::function<std::wstring()> &build) const;
    // Standard output only, whatever the echo flag.
    static void WriteConsole(const std::wstring &text);

    bool Echo() const { return echo_; }
    Logger &Log() const { return log_; }

private:
    Logger &log_;
    bool echo_;
};

// Runs one section; an exception that leaves it is written as "Unexpected error in " + name + ": " + its text.
void RunSection(const ReportOutput &output, const std::wstring &name, const std::function<void()> &section);
