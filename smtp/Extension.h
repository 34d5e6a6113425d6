// Extension - the entries of the SMTP extension library: attach and detach, the entry point that the server calls in
// every task, the start-up in the SMTP task and the Extension Manager callback.
//
// The library works only in the configured SMTP task ("nsmtp.exe", case ignored) and returns at once elsewhere.
// There it opens its log, makes the engine (with the community credentials of notes.ini), the profiles and the sender
// filter, and registers its callback only once all of them exist. At detach it withdraws the registration, waits for
// the calls still inside and only then frees. No entry lets an exception out; the callback always answers 725.
#pragma once

#include <string>

#include "domino/types.h"

extern "C" {
int DllMain(void *module, DWORD reason, void *reserved);
STATUS MainEntryPoint(void);
STATUS EMHandlerProc(EMRECORD *record);
}

// MainEntryPoint's work for a task whose program has this file name.
STATUS StartInTask(const std::wstring &executableName);
bool LoadConfiguration();
bool IsServerTask(std::wstring executableName);
STATUS StartExtension();
STATUS StopExtension();
