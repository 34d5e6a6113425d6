// Logger - the writer of the system's log files.
//
// Each program owns one: it opens a file named after its base name and the time of opening, whose first line is
// "STARTING LOG", and writes one line per message at or below its level: time stamp, process and thread id, text.
// Lines are UTF-8 with CR LF ends, written whole under a lock and appended, so threads and processes may share a
// file; at the size limit the file starts over from empty, unless it was made never to wrap. Control characters other
// than tab and line breaks are written as visible escapes; the file is not readable by others and belongs to the owner
// of its folder, whoever writes it (FolderOwner.h). It can echo messages with its label on the console. Nothing leaves
// the writer: a file that cannot be opened is reported on the console and tried again later.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/LogLevel.h"

class Logger {
public:
    // Whether the file starts over at its size limit. A program's running log does; a report that must keep its
    // first sections, however long it grows, does not.
    enum class Wrap { AtSizeLimit, Never };

    Logger(std::wstring directory, std::wstring baseName, std::wstring suffix, std::wstring label,
           std::wstring dateFormat, std::int32_t level, bool echo, Wrap wrap = Wrap::AtSizeLimit);
    ~Logger();
    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;

    // Opens a new file and writes "STARTING LOG"; false when the file could not be opened.
    bool Open();
    void Log(std::wstring text, bool echo, bool toFile, std::int32_t level);
    void LogMinimal(std::wstring text);
    void LogLow(std::wstring text);
    void LogNormal(std::wstring text);
    void LogHigh(std::wstring text);
    void LogDebug(std::wstring text);
    void Close();
    // The path of the last open attempt, also when it failed; empty before the first.
    std::wstring GetFilePath() const;
    bool IsNormalLevel() const;

    // The configured level, one of LogLevel (0 "Minimal" to 4 "Debug"); below 0 nothing is written. Callers read it
    // before they build a long text and set it after a configuration reload.
    std::atomic<std::int32_t> level;
    // When set, every message that passes the level test is also echoed on the console.
    std::atomic<bool> echo;

private:
    bool OpenFile();
    void Stamp();
    void Echo(const std::wstring &text);
    void WriteLine(const std::wstring &text);
    std::wstring FilePath() const;

    const std::wstring directory_;
    const std::wstring label_;
    const std::wstring suffix_;
    const std::wstring baseName_;
    const std::wstring dateFormat_;
    std::wstring filePath_;
    int file_ = -1;
    std::wstring stamp_;
    const std::int32_t sizeLimit_;
    const Wrap wrap_;
    mutable std::mutex mutex_;
};

// The local time of now as 14 digits, "%Y%m%d%H%M%S": the time part of every log file name.
std::wstring FileTimeStamp();
