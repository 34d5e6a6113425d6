// DominoApiTools - small routines over the Domino C API that the whole system shares.
//
// Status texts (wide, and narrow for the console tools), notes.ini variables and the server's name, replica ids of a
// database and of the server's directory, the seconds until a time, and the two flag/text conversions. They keep no
// state and take no lock. Only the replica-id readers throw (DominoApiToolsError); DominoApiError is thrown by
// callers elsewhere around single API calls.
#pragma once

#include <string>

#include "domino/types.h"

#include "common/ErrorBase.h"

class DominoApiTools {
public:
    RV_ERROR_CLASS(DominoApiToolsError);
    RV_ERROR_CLASS(DominoApiError);

    DominoApiTools() = delete;

    // The API's text for the status; the two upper flag bits do not change it. Empty when the API has none.
    static std::wstring GetStatusText(STATUS status);
    // The same text as the API's bytes, unconverted, up to the first NUL.
    static std::string GetStatusTextNarrow(STATUS status);

    // 16 upper-case hexadecimal digits of the database's replica id; output unchanged on failure.
    static void GetReplicaId(const DBHANDLE &database, std::wstring &output);
    // The replica id of the server's directory "names.nsf"; output unchanged on failure.
    static void GetNamesReplicaId(std::wstring &output);

    // Seconds from now until the given time, negative for a time in the past. Null pointers are ignored.
    static void SecondsUntil(const TIMEDATE *time, LONG *output);
};

// Reads a notes.ini variable; output is the value, or empty when the variable is missing. Returns whether it exists.
BOOL ReadIniVariable(std::string name, std::string &output);

// ReadIniVariable of "ServerName".
BOOL GetServerName(std::string &output);

// A copy of textSet when the flag is set, else of textClear.
std::string FlagToText(bool flag, std::string textSet, std::string textClear);

// 1 when value equals textForOne, else 0 when it equals textForZero, else fallback; case counts.
int TextToFlag(std::wstring value, std::wstring textForOne, std::wstring textForZero, int fallback);
