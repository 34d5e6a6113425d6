// DominoApiTools extensions - item-type tests, time conversions, database titles and the flag texts of traces.
//
// Each member is a thin layer over one or two API calls; a failed call becomes DominoApiTools::DominoApiError with
// the API's status text. The flag texts and type tests cannot fail. Nothing keeps state, so every member may run on
// several threads at once.
#include <cstring>

#include "domino/api.h"

#include "common/DominoApiTools.h"
#include "common/NsfDbConnection.h"
#include "common/TextEncoding.h"

namespace {

struct FlagRow {
    const wchar_t *label;
    WORD bit;
};

const FlagRow kUpdateFlagRows[] = {
    {L"Force(", 0x0001},   {L"NameKey Warning(", 0x0002}, {L"No commit(", 0x0004}, {L"No Revision(", 0x0100},
    {L"No stub(", 0x0200}, {L"Incremental(", 0x4000},     {L"Deleted(", 0x8000},
};

const FlagRow kNoteFlagRows[] = {
    {L"Read only (", 0x0001},      {L"Abstracted(", 0x0002}, {L"Incremental(", 0x0004},
    {L"IncrementalFull(", 0x0040}, {L"Linked(", 0x0020},     {L"Canonical(", 0x4000},
};

template <std::size_t Rows>
std::wstring FlagsText(const wchar_t *header, const FlagRow (&rows)[Rows], WORD flags, std::int32_t indent) {
    std::wstring text = L"\n";
    text.append(indent > 0 ? static_cast<std::size_t>(indent) : 0, L'\t');
    text += header;
    for (std::size_t row = 0; row < Rows; ++row) {
        if (row > 0) {
            text += L"), ";
        }
        text += rows[row].label;
        text += (flags & rows[row].bit) != 0 ? L"Yes" : L"No";
    }
    text += L").";
    return text;
}

// The title of the database behind a handle the caller owns; the status text alone on failure.
void ReadTitle(DBHANDLE database, std::string &title) {
    char info[NSF_INFO_SIZE] = {};
    const STATUS status = NSFDbInfoGet(database, info);
    if (status != NOERROR) {
        throw DominoApiTools::DominoApiError(DominoApiTools::GetStatusText(status));
    }
    char buffer[NSF_INFO_SIZE] = {};
    NSFDbInfoParse(info, INFOPARSE_TITLE, buffer, NSF_INFO_SIZE - 1);
    buffer[NSF_INFO_SIZE - 1] = '\0';
    title = buffer;
}

} // namespace

bool DominoApiTools::IsTextListType(WORD type) {
    return type == TYPE_TEXT_LIST;
}

bool DominoApiTools::IsTextType(WORD type) {
    return type == TYPE_TEXT;
}

void DominoApiTools::GmtToLocal(const TIMEDATE &time, std::int32_t &year, std::int32_t &month, std::int32_t &day,
                                std::int32_t &hour, std::int32_t &minute, std::int32_t &second) {
    year = month = day = hour = minute = second = 0;
    TIME parts{};
    parts.GM = time;
    if (TimeGMToLocal(&parts)) {
        throw DominoApiError(L"TimeGMTolocal failed.");
    }
    year = parts.year;
    month = parts.month;
    day = parts.day;
    hour = parts.hour;
    minute = parts.minute;
    second = parts.second;
}

void DominoApiTools::HourToTimeDate(TIMEDATE &result, const std::string &hour) {
    std::string text = "1978-11-03 " + hour + ":00:00";
    INTLFORMAT settings{};
    OSGetIntlSettings(&settings, sizeof(settings));
    // Year-month-day order and a 24-hour clock, whatever the server's own settings say.
    settings.Flags = INTL_YMD | INTL_24HOUR | INTL_ZERO_PAD;
    std::strncpy(settings.DateSep, "-", sizeof(settings.DateSep));
    std::strncpy(settings.TimeSep, ":", sizeof(settings.TimeSep));
    const TFMT format{0, 2, 0, 1};
    char *cursor = text.data();
    const STATUS status = ConvertTextToTIMEDATE(&settings, &format, &cursor, 80, &result);
    if (status != NOERROR) {
        throw DominoApiError(L"Could not create TIMEDATE: " + GetStatusText(status));
    }
}

void DominoApiTools::GetDbTitle(NsfDbConnection &database, std::string &title) {
    ReadTitle(database.GetHandle(), title);
}

void DominoApiTools::GetDbTitle(NsfDbConnection &database, std::wstring &title) {
    GetDbTitle(database.GetHandle(), title);
}

void DominoApiTools::GetDbTitle(DBHANDLE database, std::wstring &title) {
    std::string narrow;
    try {
        ReadTitle(database, narrow);
    } catch (DominoApiError error) {
        throw DominoApiError(L"Wide GetDbTitle failed: " + error.Message());
    }
    title = NarrowToWide(narrow);
}

std::wstring DominoApiTools::UpdateFlagsText(WORD flags, std::int32_t indent) {
    return FlagsText(L"Updateflags: ", kUpdateFlagRows, flags, indent);
}

std::wstring DominoApiTools::NoteFlagsText(NOTEHANDLE note, std::int32_t indent) {
    WORD flags = 0;
    NSFNoteGetInfo(note, _NOTE_FLAGS, &flags);
    return FlagsText(L"Noteflags: ", kNoteFlagRows, flags, indent);
}
