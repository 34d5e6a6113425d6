// DominoApiTools - small routines over the Domino C API that the whole system shares.
//
// Status texts (wide, and narrow for the console tools), notes.ini variables and the server's name, replica ids of a
// database and of the server's directory, the server's release and its comparison with a minimum, the data
// directory, the seconds until a time, and the two flag/text conversions. They keep no state and take no lock. The
// replica-id readers and the release texts throw DominoApiToolsError, the release query itself DominoApiError;
// callers elsewhere also throw DominoApiError around single API calls.
#pragma once

#include <cstdint>
#include <string>

#include "domino/types.h"

#include "common/ErrorBase.h"

class NsfDbConnection;

class DominoApiTools {
public:
    RV_ERROR_CLASS(DominoApiToolsError);
    RV_ERROR_CLASS(DominoApiError);

    DominoApiTools() = delete;

    // The API's text for the status; the two upper flag bits do not change it. When the API gives no text (it could
    // not load one), "Status 0x" and the code in four hexadecimal digits; empty for NOERROR.
    static std::wstring GetStatusText(STATUS status);
    // The same text as the API's bytes, unconverted, up to the first NUL.
    static std::string GetStatusTextNarrow(STATUS status);

    // 16 upper-case hexadecimal digits of the database's replica id; output unchanged on failure.
    static void GetReplicaId(const DBHANDLE &database, std::wstring &output);
    // The replica id of the server's directory "names.nsf"; output unchanged on failure.
    static void GetNamesReplicaId(std::wstring &output);

    // The running release (major, minor, maintenance) as the server reports it for names.nsf; the three outputs are
    // written only when the query succeeded. Failure: DominoApiError.
    static void GetDominoVersion(std::int32_t &major, std::int32_t &minor, std::int32_t &maintenance);
    // "major.minor.maintenance"; failure: DominoApiToolsError with the query's message.
    static std::string GetDominoVersionText();
    static std::wstring GetDominoVersionTextW();
    // Up to four "."-separated parts, 16 bits each, the first in the highest bits; missing parts are 0.
    static std::uint64_t ParseVersion(const std::string &version);
    // Whether the running release reaches the minimum (equal counts); failure: DominoApiToolsError.
    static bool IsDominoVersionAtLeast(const std::string &minimum);

    // Seconds from now until the given time, negative for a time in the past. Null pointers are ignored.
    static void SecondsUntil(const TIMEDATE *time, LONG *output);

    static bool IsTextListType(WORD type);
    static bool IsTextType(WORD type);
    // Local calendar parts of a TIMEDATE; all six are 0 when the conversion fails.
    static void GmtToLocal(const TIMEDATE &time, std::int32_t &year, std::int32_t &month, std::int32_t &day,
                           std::int32_t &hour, std::int32_t &minute, std::int32_t &second);
    // The given hour ("03") of 3 November 1978, local time.
    static void HourToTimeDate(TIMEDATE &result, const std::string &hour);
    static void GetDbTitle(NsfDbConnection &database, std::string &title);
    static void GetDbTitle(NsfDbConnection &database, std::wstring &title);
    // For a handle the caller owns and keeps.
    static void GetDbTitle(DBHANDLE database, std::wstring &title);
    // One-line flag texts for traces: a line feed, indent tabs, the header and each flag's Yes or No.
    static std::wstring UpdateFlagsText(WORD flags, std::int32_t indent);
    static std::wstring NoteFlagsText(NOTEHANDLE note, std::int32_t indent);
};

// Reads a notes.ini variable; output is the value, or empty when the variable is missing. Returns whether it exists.
BOOL ReadIniVariable(const std::string &name, std::string &output);

// ReadIniVariable of "ServerName".
BOOL GetServerName(std::string &output);

// A copy of textSet when the flag is set, else of textClear.
std::string FlagToText(bool flag, const std::string &textSet, const std::string &textClear);

// 1 when value equals textForOne, else 0 when it equals textForZero, else fallback; case counts.
int TextToFlag(const std::wstring &value, const std::wstring &textForOne, const std::wstring &textForZero,
               int fallback);

// The Domino data directory exactly as the API gives it.
std::string GetDataDirectory();
