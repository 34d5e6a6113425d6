// DominoApiTools - status texts, notes.ini variables, replica ids, flag texts and the release over the Domino C API.
#include "common/DominoApiTools.h"

#include <cinttypes>
#include <cstdio>

#include "domino/api.h"

#include "quarto/text.h"
#include "quarto/tokens.h"

#include "common/NsfDbConnection.h"
#include "common/TextEncoding.h"

namespace {

constexpr WORD kStatusTextSize = 200;
constexpr WORD kIniValueSize = 256;
// Two 32-bit halves at 8 hex digits each make 16 characters; the terminator brings that to 17.
constexpr std::size_t kReplicaIdSize = 18;

} // namespace

std::string DominoApiTools::GetStatusTextNarrow(STATUS status) {
    // The mask drops the flag bits that a STATUS can carry above its code, so the text look-up and
    // the hexadecimal fallback both work on the bare code.
    const STATUS code = static_cast<STATUS>(status & ERR_MASK);
    char buffer[kStatusTextSize] = {};
    OSLoadString(NULLHANDLE, code, buffer, kStatusTextSize);
    buffer[kStatusTextSize - 1] = '\0';
    if (buffer[0] == '\0' && code != NOERROR) {
        // The API could not give the text either: the code at least still names the cause of the refusal.
        std::snprintf(buffer, sizeof buffer, "Status 0x%04X", static_cast<unsigned>(code));
    }
    return std::string(buffer);
}

std::wstring DominoApiTools::GetStatusText(STATUS status) {
    std::wstring text;
    NarrowToWide(GetStatusTextNarrow(status).c_str(), text);
    return text;
}

void DominoApiTools::GetReplicaId(const DBHANDLE &database, std::wstring &output) {
    DBREPLICAINFO info{};
    const STATUS status = NSFDbReplicaInfoGet(database, &info);
    if (status != NOERROR) {
        throw DominoApiToolsError(L"Could not retrieve replica information: " + GetStatusText(status));
    }
    // The high half, Innards[1], goes first, and zero padding keeps the length at 16 digits:
    // halves 0x80256D10 and 0x1234 give "80256D1000001234".
    char buffer[kReplicaIdSize] = {};
    std::snprintf(buffer, sizeof buffer, "%08" PRIX32 "%08" PRIX32, static_cast<std::uint32_t>(info.ID.Innards[1]),
                  static_cast<std::uint32_t>(info.ID.Innards[0]));
    NarrowToWide(buffer, output);
}

void DominoApiTools::GetNamesReplicaId(std::wstring &output) {
    static const std::wstring prefix = L"Could not get replicaid from names.nsf: ";
    try {
        NsfDbConnection names("names.nsf");
        std::wstring replicaId;
        GetReplicaId(names.CheckOpen(), replicaId);
        names.Close();
        // Assigned only after the close succeeded, so a failure at any step leaves the caller's
        // text as it was.
        output = replicaId;
    } catch (DominoApiToolsError error) {
        throw DominoApiToolsError(prefix + error.Message());
    } catch (NsfDbConnection::DbConnectionError error) {
        throw DominoApiToolsError(prefix + error.Message());
    }
}

void DominoApiTools::SecondsUntil(const TIMEDATE *time, LONG *output) {
    // With either pointer null nothing is written, so a caller's variable keeps its earlier value.
    if (time == nullptr || output == nullptr)
        return;
    // The difference is the given time minus now in seconds: positive while it lies ahead,
    // negative once it has passed.
    TIMEDATE now{};
    OSCurrentTIMEDATE(&now);
    *output = TimeDateDifference(time, &now);
}

BOOL ReadIniVariable(const std::string &name, std::string &output) {
    char buffer[kIniValueSize] = {};
    const BOOL found = OSGetEnvironmentString(name.c_str(), buffer, kIniValueSize);
    buffer[kIniValueSize - 1] = '\0';
    // A variable that is not found empties output, so no earlier value survives; at most 255 bytes
    // of a found value fit the buffer beside its terminator.
    output = found ? std::string(buffer) : std::string();
    return found;
}

BOOL GetServerName(std::string &output) {
    return ReadIniVariable("ServerName", output);
}

std::string FlagToText(bool flag, const std::string &textSet, const std::string &textClear) {
    return flag ? textSet : textClear;
}

int TextToFlag(const std::wstring &value, const std::wstring &textForOne, const std::wstring &textForZero,
               int fallback) {
    // The comparison is exact, letter case included; text matching neither word, empty text for
    // instance, yields the fallback unless one of the words is itself empty.
    if (value == textForOne)
        return 1;
    if (value == textForZero)
        return 0;
    return fallback;
}

void DominoApiTools::GetDominoVersion(std::int32_t &major, std::int32_t &minor, std::int32_t &maintenance) {
    try {
        NsfDbConnection names("names.nsf");
        BUILDVERSION version{};
        const STATUS status = NSFDbGetMajMinVersion(names.GetHandle(), &version);
        if (status != NOERROR)
            throw DominoApiError(L"Version call failed." + GetStatusText(status));
        names.Close();
        // The three results are set only after the version call and the close both succeeded, so a
        // throw leaves the caller's numbers untouched.
        major = version.MajorVersion;
        minor = version.MinorVersion;
        maintenance = version.MaintenanceVersion;
    } catch (NsfDbConnection::DbConnectionError error) {
        throw DominoApiError(L"NsfDbConnection failed names.nsf: " + error.Message());
    } catch (DominoApiError error) {
        // Catches the failed version call thrown inside the try; a connection error converted by
        // the handler above does not pass through here and keeps its own wording.
        throw DominoApiError(L"GetDominoVersion failed: " + error.Message());
    }
}

std::string DominoApiTools::GetDominoVersionText() {
    std::int32_t major = 0;
    std::int32_t minor = 0;
    std::int32_t maintenance = 0;
    try {
        GetDominoVersion(major, minor, maintenance);
    } catch (DominoApiError error) {
        // Converted so that callers of the text and comparison functions meet a single error type.
        throw DominoApiToolsError(error.Message());
    }
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(maintenance);
}

std::wstring DominoApiTools::GetDominoVersionTextW() {
    const std::string text = GetDominoVersionText();
    return std::wstring(text.begin(), text.end()); // digits, '-' and '.' only
}

// Packs up to four parts into 16 bits each, first part highest, so versions compare as plain
// integers. "9.0.1" becomes 0x0009000000010000; a part that is absent counts as 0, and parts after
// the fourth are ignored.
std::uint64_t DominoApiTools::ParseVersion(const std::string &version) {
    const quarto::text::tokens parts(version, ".");
    std::uint64_t value = 0;
    for (std::size_t index = 0; index < 4; ++index) {
        value <<= 16;
        if (index < parts.size()) {
            // The cast confines a part to its own 16 bits, so a large or negative number cannot
            // carry into the part above.
            value += static_cast<std::uint16_t>(quarto::text::parse_int32(parts[index].c_str()));
        }
    }
    return value;
}

bool DominoApiTools::IsDominoVersionAtLeast(const std::string &minimum) {
    const std::uint64_t running = ParseVersion(GetDominoVersionText());
    // Comparing numbers ranks 10.0.0 above 9.0.1, which a comparison of the texts would reverse.
    return running >= ParseVersion(minimum);
}

std::string GetDataDirectory() {
    char buffer[MAXPATH] = {};
    OSGetDataDirectory(buffer);
    // Forces an end inside the buffer before the string is built from it.
    buffer[MAXPATH - 1] = '\0';
    return std::string(buffer);
}
