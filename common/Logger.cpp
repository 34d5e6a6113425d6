// Logger - time-stamped, levelled log lines in a size-limited file.
//
// One mutex covers a whole call (stamp, echo and line), so no call sees another's stamp. The file is opened with
// O_APPEND and each line is one write, so lines of several processes never mix; while open the file carries a
// shared advisory lock, which tells the log export that a writer still holds it.
#include "common/Logger.h"

#include <cerrno>
#include <ctime>
#include <cwchar>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "win/process.h"

#include "quarto/console.h"
#include "quarto/path_join.h"

#include "common/CurrentTime.h"
#include "common/FileWrite.h"
#include "common/FolderOwner.h"
#include "common/TextEncoding.h"
#include "common/TextFile.h"
#include "common/TextHelpers.h"

namespace {

constexpr std::int32_t kSizeLimit = 500000;
constexpr std::int32_t kDebugSizeLimit = 1000000;
constexpr std::size_t kStampBufferSize = 256;
constexpr mode_t kFileMode = 0640;

std::wstring FormatLocalTime(const std::wstring &format) {
    std::time_t now = static_cast<std::time_t>(CurrentUnixTime());
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) {
        return std::wstring();
    }
    wchar_t buffer[kStampBufferSize];
    std::size_t length = std::wcsftime(buffer, kStampBufferSize, format.c_str(), &local);
    return std::wstring(buffer, length);
}

} // namespace

std::wstring FileTimeStamp() {
    return FormatLocalTime(L"%Y%m%d%H%M%S");
}

Logger::Logger(std::wstring directory, std::wstring baseName, std::wstring suffix, std::wstring label,
               std::wstring dateFormat, std::int32_t level, bool echo, Wrap wrap)
    : level(level), echo(echo), directory_(std::move(directory)), label_(std::move(label)), suffix_(std::move(suffix)),
      baseName_(std::move(baseName)), dateFormat_(std::move(dateFormat)),
      sizeLimit_(level == LogLevel::Debug ? kDebugSizeLimit : kSizeLimit), wrap_(wrap) {}

Logger::~Logger() {
    if (file_ >= 0) {
        ::close(file_); // also releases the advisory lock
    }
}

bool Logger::Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    return OpenFile();
}

void Logger::Log(std::wstring text, bool echoThis, bool toFile, std::int32_t messageLevel) {
    if (messageLevel > level.load()) {
        return;
    }
    // Control characters that reach a log from a message are shown, never acted on; the system's own line breaks
    // stay.
    text = EscapeControlCharacters(text, true);
    std::lock_guard<std::mutex> lock(mutex_);
    Stamp();
    if (echoThis || echo.load()) {
        Echo(text);
    }
    if (toFile) {
        WriteLine(text);
    }
}

void Logger::LogMinimal(std::wstring text) {
    Log(std::move(text), false, true, LogLevel::Minimal);
}
void Logger::LogLow(std::wstring text) {
    Log(std::move(text), false, true, LogLevel::Low);
}
void Logger::LogNormal(std::wstring text) {
    Log(std::move(text), false, true, LogLevel::Normal);
}
void Logger::LogHigh(std::wstring text) {
    Log(std::move(text), false, true, LogLevel::High);
}
void Logger::LogDebug(std::wstring text) {
    Log(std::move(text), false, true, LogLevel::Debug);
}

void Logger::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_ >= 0) {
        ::close(file_);
        file_ = -1;
    }
}

std::wstring Logger::GetFilePath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return filePath_;
}

bool Logger::IsNormalLevel() const {
    return level.load() >= LogLevel::Normal;
}

// Runs with the mutex held. An earlier file still open is closed first: the writer holds one file at a time.
bool Logger::OpenFile() {
    filePath_ = FilePath();
    if (file_ >= 0) {
        ::close(file_);
        file_ = -1;
    }
    // Appending, never emptying: a second open within the same second continues the same file. Not readable by
    // others: at the debug level a log holds addresses and profiles.
    int fd = ::open(WideToNarrow(filePath_).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kFileMode);
    if (fd < 0) {
        if (level.load() >= LogLevel::Minimal) {
            Stamp();
            Echo(L"Could not open file: " + filePath_);
        }
        return false;
    }
    // A log that root's run of a tool leaves behind stays the installation's, for the log export to read and remove.
    GiveToFolderOwner(WideToNarrow(directory_), fd);
    ::flock(fd, LOCK_SH);
    file_ = fd;
    if (level.load() >= LogLevel::Minimal) {
        Stamp();
        WriteLine(L"STARTING LOG");
    }
    return true;
}

void Logger::Stamp() {
    stamp_ = FormatLocalTime(dateFormat_);
}

void Logger::Echo(const std::wstring &text) {
    Console::WriteLine(WideToNarrow(stamp_ + L"   " + label_ + L": " + text));
}

void Logger::WriteLine(const std::wstring &text) {
    if (file_ < 0 && !OpenFile()) {
        return; // the text of this call is lost; the next line tries another open
    }
    struct stat status {};
    if (wrap_ == Wrap::AtSizeLimit && ::fstat(file_, &status) == 0 && status.st_size >= sizeLimit_) {
        // Start over from an empty file rather than overwrite in place, which would leave torn and stale lines.
        if (::ftruncate(file_, 0) != 0) {
            return;
        }
    }
    std::wstring line = stamp_ + L"\t(" + std::to_wstring(win::GetCurrentProcessId()) + L":" +
                        std::to_wstring(win::GetCurrentThreadId()) + L")\t" + text + L"\n";
    WriteAll(file_, TextFile::Encode(line));
}

std::wstring Logger::FilePath() const {
    return quarto::path_join(directory_, baseName_ + FileTimeStamp() + suffix_);
}
