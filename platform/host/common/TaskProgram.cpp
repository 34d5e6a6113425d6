/* TaskProgram.cpp - start-up, start report, notes.ini, status texts and console lines of the stand-in's task
 * programs. */
#include "TaskProgram.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "domino/api.h"
#include "domino/standin.h"

namespace host {

// The value as given, nullopt when the variable is not set at all.
std::optional<std::string> IniValue(const char *name) {
    char value[kIniValueSize] = {0};
    if (!OSGetEnvironmentString(name, value, sizeof value))
        return std::nullopt;
    return std::string(value);
}

StartReport::StartReport(const char *program)
    : program_(program), channel_(StartChannel::ForTask(std::getenv(kStartChannelVariable))) {}

void StartReport::Ready() {
    channel_.Say(kReadyWord);
}

int StartReport::Failed(const std::string &reason) {
    if (!channel_.Waiting())
        std::fprintf(stderr, "%s: %s\n", program_, reason.c_str());
    channel_.Say(reason); // one line, whatever a setting in it holds
    return kStartFailed;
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
