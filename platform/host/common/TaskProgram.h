/* TaskProgram.h - what each task program of the server stand-in (nsmtp.exe, nrouter.exe) does to start and report.
 *
 * A StartReport tells the server that waits for the task whether it could start, once: "ready", or the reason it
 * could not. The server hands its SMTP listener and router the channel for that (NSTANDIN_READY_FD) and waits for the
 * word before it starts the next task; without a waiting server the reason goes to the standard error as
 * "<program>: <reason>", which a server that started the task writes into its console log. StartTask initialises the
 * API for the task and reports a refusal that way. IniValue reads a notes.ini variable as given, IniNumber reads a
 * numeric notes.ini setting whole (a refused value gives the default and a line on the standard error), Ini reads a
 * notes.ini variable with a fallback, StatusText gives a status's text, Log writes one line to the server console. */
#pragma once

#include <optional>
#include <string>

#include "domino/types.h"
#include "support/NumberSetting.h"

#include "StartChannel.h"

namespace host {

// The exit status of a task that could not start.
constexpr int kStartFailed = 1;

class StartReport {
public:
    // `program` names the task in a reason that goes to the standard error.
    explicit StartReport(const char *program);
    StartReport(const StartReport &) = delete;
    StartReport &operator=(const StartReport &) = delete;

    void Ready();
    // Says why the task could not start; answers kStartFailed.
    int Failed(const std::string &reason);

private:
    const char *program_;
    StartChannel channel_; // a task that ends without a word leaves the server an ended channel
};

// False when the API refused to start; the reason has gone to the report then.
bool StartTask(int argc, char **argv, StartReport &report);
// The longest notes.ini value read, with its final NUL; longer ones are cut.
constexpr size_t kIniValueSize = 1024;
// The variable's value as given, nullopt when it is not set at all.
std::optional<std::string> IniValue(const char *name);
// The variable's value, or the fallback when it is unset or empty.
std::string Ini(const char *name, const std::string &fallback);
// The numeric setting read whole; a refused value gives the default and the line that says so on the standard error.
long long IniNumber(const support::NumberSetting &setting);
std::string StatusText(STATUS status);
void Log(const std::string &line);

} // namespace host
