// HookLibrary - the exports of the mail-file hook library and its library-wide objects.
//
// The server calls MainEntryPoint once per task with its hook vector; the library fills the vector with RavelinTerm
// and RavelinNoteUpdate only in the router task and only once its configuration loaded, its log opened and its locks
// and statistics object exist. RavelinTerm waits for the note updates still running on other threads before it
// frees what they use. No exception leaves an export: each logs what it caught and answers 0.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "domino/hook.h"
#include "domino/types.h"

class Logger;
class ProfileNoteLockReport;
class RavelinStatistic;
class SharedConfiguration;
class UserCache;

extern "C" {
int DllMain(void *module, DWORD reason, void *reserved);
STATUS MainEntryPoint(DBHOOKVEC *vector);
STATUS RavelinNoteUpdate(DBHOOKVEC *vector, const char *userName, void *groups, DBHANDLE database, NOTEID noteId,
                         NOTEHANDLE note, WORD *updateFlags);
STATUS RavelinTerm(DBHOOKVEC *vector);
}

// The start-up of MainEntryPoint for a program of the given file name.
STATUS StartHook(DBHOOKVEC *vector, const std::wstring &executableFileName);
// Whether the file name is the configured router program's, compared without regard to the case of A to Z.
bool IsHookedProcess(std::wstring fileName);

extern UserCache HookUserCache;
extern SharedConfiguration HookConfiguration;
extern std::unique_ptr<Logger> HookLogger;
extern std::mutex UserLookupMutex;
extern ProfileNoteLockReport HookProfileLockReport;
extern std::unique_ptr<RavelinStatistic> HookStatistic;
