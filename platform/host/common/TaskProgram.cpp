/* TaskProgram.cpp - start-up, start report, notes.ini, status texts and console lines of the stand-in's task
 * programs. */
#include "TaskProgram.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

#include "domino/api.h"
#include "domino/standin.h"
#include "support/EscapeControls.h"
#include "support/SendAll.h"

namespace host {

namespace {

// The lowest descriptor the server hands a start channel on: 0 to 2 are the standard streams.
constexpr long long kLowestChannel = 3;

} // namespace

std::optional<std::string> IniValue(const char *name) {
    char value[kIniValueSize] = {0};
    if (!OSGetEnvironmentString(name, value, sizeof value))
        return std::nullopt;
    return std::string(value);
}

StartReport::StartReport(const char *program) : program_(program) {
    const char *channel = std::getenv("NSTANDIN_READY_FD");
    const auto fd = support::ParseWholeNumber(channel != nullptr ? channel : "", kLowestChannel, INT_MAX);
    // Nothing this task starts may hold the channel open after the task has ended.
    if (fd && ::fcntl(static_cast<int>(*fd), F_SETFD, FD_CLOEXEC) == 0)
        channel_ = static_cast<int>(*fd);
}

StartReport::~StartReport() {
    if (channel_ >= 0)
        ::close(channel_);
}

void StartReport::Ready() {
    Say(kReadyWord);
}

int StartReport::Failed(const std::string &reason) {
    if (channel_ < 0)
        std::fprintf(stderr, "%s: %s\n", program_, reason.c_str());
    Say(support::EscapeControls(reason)); // one line, whatever a setting in it holds
    return kStartFailed;
}

void StartReport::Say(const std::string &line) {
    if (channel_ < 0)
        return;
    support::SendAll(channel_, line + "\n"); // a server that has gone away misses the word, nothing more
    ::close(channel_);
    channel_ = -1;
}

bool StartTask(int argc, char **argv, StartReport &report) {
    if (const STATUS status = NotesInitExtended(argc, argv); status != NOERROR) {
        report.Failed(StatusText(status));
        return false;
    }
    return true;
}

std::string Ini(const char *name, const std::string &fallback) {
    const std::optional<std::string> value = IniValue(name);
    return value && !value->empty() ? *value : fallback;
}

long long IniNumber(const support::NumberSetting &setting) {
    const support::NumberReading reading = support::ReadNumberSetting(setting, IniValue(setting.name));
    if (!reading.refusal.empty())
        support::SayRefusal(reading.refusal);
    return reading.value;
}

std::string StatusText(STATUS status) {
    char text[256] = {0};
    OSLoadString(NULLHANDLE, status, text, sizeof text);
    return text;
}

void Log(const std::string &line) {
    NSTANDIN_ConsoleLog(line.c_str());
}

} // namespace host
