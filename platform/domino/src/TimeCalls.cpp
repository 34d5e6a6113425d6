/* TimeCalls.cpp - the stand-in clock, TIMEDATE arithmetic, local time, international settings and the
 * conversions between time texts and TIMEDATE.
 *
 * Texts are local time. A text that does not match the settings' order and separators, or a field out of
 * range, gives ERR_SI_TIME_TEXT; a time outside years 1-9999 cannot be converted to local fields. */
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "domino/os.h"

#include "Controls.h"
#include "Runtime.h"
#include "Text.h"
#include "TimeCodec.h"

namespace standin {

namespace {
// 24 * 60 * 60 * 100: a valid Innards[0] is below this, and Innards[1] counts the days.
constexpr long long kHundredthsPerDay = 8640000;

// The month indexes the table, so it must be 1-12; FromLocal tests it earlier in the same
// condition. February has 29 days in 2000 but 28 in 1900.
int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0))
        return 29;
    return days[month - 1];
}
} // namespace

TIMEDATE TimeFromHundredths(long long unixHundredths) {
    long long days = unixHundredths / kHundredthsPerDay;
    long long rest = unixHundredths % kHundredthsPerDay;
    // Division truncates toward zero, so a time before 1970 leaves a negative rest; borrowing a
    // day makes it valid. For -1, days 0 and rest -1 become day -1 and rest 8639999, the last
    // hundredth of 1969-12-31.
    if (rest < 0) {
        rest += kHundredthsPerDay;
        --days;
    }
    TIMEDATE time;
    time.Innards[0] = static_cast<DWORD>(rest);
    time.Innards[1] = static_cast<DWORD>(static_cast<long long>(kUnixEpochJulianDay) + days);
    return time;
}

// Inverse of TimeFromHundredths. The day is widened to a signed type before the subtraction, so
// days before 1970 come out negative instead of wrapping.
long long HundredthsFromTime(const TIMEDATE &time) {
    return (static_cast<long long>(time.Innards[1]) - kUnixEpochJulianDay) * kHundredthsPerDay + time.Innards[0];
}

TIMEDATE Now() {
    return TimeFromHundredths(Controls::Instance().NowHundredths());
}

// The day goes into the high 32 bits and the hundredths into the low ones, so packed values sort
// by time as long as the day is below 2^31. Unpack takes the halves apart again without loss.
long long Pack(const TIMEDATE &time) {
    return static_cast<long long>((static_cast<unsigned long long>(time.Innards[1]) << 32) | time.Innards[0]);
}

TIMEDATE Unpack(long long packed) {
    TIMEDATE time;
    time.Innards[0] = static_cast<DWORD>(static_cast<unsigned long long>(packed) & 0xFFFFFFFFu);
    time.Innards[1] = static_cast<DWORD>(static_cast<unsigned long long>(packed) >> 32);
    return time;
}

bool IsNoTime(const TIMEDATE &time) {
    return time.Innards[0] == 0 && time.Innards[1] == 0;
}

std::optional<LocalTime> ToLocal(const TIMEDATE &time) {
    // Julian days of 0001-01-01 and 9999-12-31, with a day's margin for the zone offset.
    if (time.Innards[1] < 1721425 || time.Innards[1] > 5373485 || time.Innards[0] >= kHundredthsPerDay)
        return std::nullopt;
    long long hundredths = HundredthsFromTime(time);
    // Rounds down to whole seconds, where plain division would round toward zero: -1 hundredth
    // becomes second -1, and the hundredth computed below becomes 99.
    time_t seconds = static_cast<time_t>(hundredths / 100 - (hundredths % 100 < 0 ? 1 : 0));
    std::tm tm{};
    if (localtime_r(&seconds, &tm) == nullptr)
        return std::nullopt;
    int year = tm.tm_year + 1900;
    // The day's margin in the first check lets times through that fall just outside the years
    // 1-9999 once they are local, so the year is checked again.
    if (year < 1 || year > 9999)
        return std::nullopt;
    LocalTime local;
    local.year = year;
    local.month = tm.tm_mon + 1;
    local.day = tm.tm_mday;
    // tm_wday starts at 0 for Sunday; here Sunday is 1 and Saturday 7.
    local.weekday = tm.tm_wday + 1;
    local.hour = tm.tm_hour;
    local.minute = tm.tm_min;
    local.second = tm.tm_sec;
    local.hundredth = static_cast<int>(((hundredths % 100) + 100) % 100);
    local.dst = tm.tm_isdst > 0 ? 1 : 0;
    // tm_gmtoff is in seconds east of UTC, hence the minus sign: 3600 gives -1. The field holds
    // whole hours, and a fraction is dropped toward zero, so 19800 gives -5.
    local.zone = static_cast<int>(-tm.tm_gmtoff / 3600); // hours west of UTC, our convention
    return local;
}

// Takes local fields and refuses those out of range, since mktime would silently carry them over,
// turning 31 April into 1 May. The parsers rely on this check, as they only read digits.
std::optional<TIMEDATE> FromLocal(int year, int month, int day, int hour, int minute, int second, int hundredth) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || hundredth < 0 || hundredth > 99)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value has mktime work out itself whether daylight saving time applies on that
    // date.
    tm.tm_isdst = -1;
    time_t seconds = mktime(&tm);
    if (seconds == static_cast<time_t>(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31))
        return std::nullopt;
    return TimeFromHundredths(static_cast<long long>(seconds) * 100 + hundredth);
}

// The struct starts zeroed and the strings are copied without their terminators, so shorter ones
// end at the zeros behind them. INTL_YMD is not set, which makes dates day first.
INTLFORMAT MachineIntlSettings() {
    INTLFORMAT settings{};
    settings.Flags = INTL_24HOUR | INTL_ZERO_PAD;
    std::string sep = Controls::Instance().DateSeparator();
    std::memcpy(settings.DateSep, sep.data(), sep.size() < 4 ? sep.size() : 4);
    std::memcpy(settings.TimeSep, ":", 1);
    std::memcpy(settings.DecimalSep, ".", 1);
    std::memcpy(settings.ThousandSep, ",", 1);
    std::memcpy(settings.AMString, "AM", 2);
    std::memcpy(settings.PMString, "PM", 2);
    return settings;
}

namespace {

// A settings string may fill its array with no NUL at the end, so the length is bounded by the
// array's size.
std::string_view Field(const char *field, size_t size) {
    return std::string_view(field, strnlen(field, size));
}

std::string FormatDate(const INTLFORMAT &settings, const LocalTime &local) {
    std::string_view sep = Field(settings.DateSep, sizeof settings.DateSep);
    bool pad = (settings.Flags & INTL_ZERO_PAD) != 0;
    char day[8], month[8], year[8];
    std::snprintf(day, sizeof day, pad ? "%02d" : "%d", local.day);
    std::snprintf(month, sizeof month, pad ? "%02d" : "%d", local.month);
    std::snprintf(year, sizeof year, "%04d", local.year);
    std::string out;
    // With zero padding and "." as separator, 7 March 2024 becomes 2024.03.07 with INTL_YMD and
    // 07.03.2024 without it.
    if (settings.Flags & INTL_YMD)
        out.append(year).append(sep).append(month).append(sep).append(day);
    else
        out.append(day).append(sep).append(month).append(sep).append(year);
    return out;
}

std::string FormatClock(const INTLFORMAT &settings, const LocalTime &local) {
    std::string_view sep = Field(settings.TimeSep, sizeof settings.TimeSep);
    bool pad = (settings.Flags & INTL_ZERO_PAD) != 0;
    bool h24 = (settings.Flags & INTL_24HOUR) != 0;
    int hour = local.hour;
    // On a 12-hour clock both 0 and 12 show as 12, and 13 shows as 1. The AM or PM text below is
    // therefore chosen from local.hour, not from this changed value.
    if (!h24)
        hour = hour % 12 == 0 ? 12 : hour % 12;
    char hh[8], mm[8], ss[8];
    std::snprintf(hh, sizeof hh, pad ? "%02d" : "%d", hour);
    std::snprintf(mm, sizeof mm, "%02d", local.minute);
    std::snprintf(ss, sizeof ss, "%02d", local.second);
    std::string out;
    out.append(hh).append(sep).append(mm).append(sep).append(ss);
    if (!h24) {
        out.push_back(' ');
        out.append(local.hour < 12 ? Field(settings.AMString, sizeof settings.AMString)
                                   : Field(settings.PMString, sizeof settings.PMString));
    }
    return out;
}

// A reader over the at most maxLen bytes of a time text.
class TextReader {
public:
    // Only a view is kept, so the text must outlive the reader. Copying a reader saves its
    // position, which the parsers use to step back.
    TextReader(const char *text, size_t size) : text_(text, size) {}
    size_t Position() const { return pos_; }
    bool AtEnd() const { return pos_ >= text_.size(); }
    bool SkipBlanks() {
        size_t start = pos_;
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t'))
            ++pos_;
        return pos_ > start;
    }
    // Reads up to maxDigits digits and leaves further ones unread: "123" with a limit of 2 gives
    // 12, and the "3" then fails to match a separator. The limits in use, 2 and 4, keep value from
    // overflowing. Without a digit it answers false and does not move.
    bool Number(int maxDigits, int &value) {
        size_t start = pos_;
        value = 0;
        while (pos_ < text_.size() && pos_ - start < static_cast<size_t>(maxDigits) && text_[pos_] >= '0' &&
               text_[pos_] <= '9')
            value = value * 10 + (text_[pos_++] - '0');
        return pos_ > start;
    }
    bool Literal(std::string_view literal) {
        // An empty literal never matches. Otherwise an empty AM string in the settings would match
        // every clock text; an empty date separator makes ParseDate fail instead. pos_ does not
        // pass the end of the text, so substr cannot throw.
        if (literal.empty() || text_.substr(pos_, literal.size()) != literal)
            return false;
        pos_ += literal.size();
        return true;
    }
    bool LiteralNoCase(std::string_view literal) {
        if (literal.empty() || !AsciiEqualNoCase(text_.substr(pos_, literal.size()), literal))
            return false;
        pos_ += literal.size();
        return true;
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

// Reads three numbers in the settings' order and leaves their ranges to FromLocal. The year is
// taken as written, so "24" is the year 24. The results are set only on success.
bool ParseDate(TextReader &in, const INTLFORMAT &settings, int &year, int &month, int &day) {
    std::string_view sep = Field(settings.DateSep, sizeof settings.DateSep);
    int a, b, c;
    bool ymd = (settings.Flags & INTL_YMD) != 0;
    if (!in.Number(ymd ? 4 : 2, a) || !in.Literal(sep) || !in.Number(2, b) || !in.Literal(sep) ||
        !in.Number(ymd ? 2 : 4, c))
        return false;
    if (ymd) {
        year = a, month = b, day = c;
    } else {
        day = a, month = b, year = c;
    }
    return true;
}

bool ParseClock(TextReader &in, const INTLFORMAT &settings, int &hour, int &minute, int &second) {
    std::string_view sep = Field(settings.TimeSep, sizeof settings.TimeSep);
    second = 0;
    if (!in.Number(2, hour) || !in.Literal(sep) || !in.Number(2, minute))
        return false;
    // Seconds may be left out, but a separator after the minutes commits to them: "10:30" is read,
    // "10:30:" is refused.
    if (in.Literal(sep) && !in.Number(2, second))
        return false;
    // The blanks belong to the time only when an AM or PM text follows; otherwise the reader
    // returns to just behind the digits, so that the caller's end position is right.
    TextReader save = in;
    in.SkipBlanks();
    // The marker is accepted whatever INTL_24HOUR says, but only with an hour of 1-12, so "13:00
    // PM" is refused. 12 AM becomes hour 0, 12 PM stays 12 and 1 PM becomes 13.
    if (in.LiteralNoCase(Field(settings.AMString, sizeof settings.AMString))) {
        if (hour < 1 || hour > 12)
            return false;
        if (hour == 12)
            hour = 0;
    } else if (in.LiteralNoCase(Field(settings.PMString, sizeof settings.PMString))) {
        if (hour < 1 || hour > 12)
            return false;
        if (hour != 12)
            hour += 12;
    } else {
        in = save;
    }
    return true;
}

} // namespace

// Empty text stands both for no time and for a time that ToLocal cannot convert; a caller that
// must tell them apart checks first, as ConvertTIMEDATEToText does.
std::string FormatTime(const INTLFORMAT &settings, const TFMT *format, const TIMEDATE &time) {
    if (IsNoTime(time))
        return {};
    auto local = ToLocal(time);
    if (!local)
        return {};
    // Without a format both date and time are written, as for Structure 1; 0 gives the date alone
    // and 2 the time alone.
    BYTE structure = format ? format->Structure : 1;
    if (structure == 0)
        return FormatDate(settings, *local);
    if (structure == 2)
        return FormatClock(settings, *local);
    return FormatDate(settings, *local) + " " + FormatClock(settings, *local);
}

} // namespace standin

using standin::Call;

DOMINO_API void OSCurrentTIMEDATE(TIMEDATE *now) {
    Call call("OSCurrentTIMEDATE");
    if (now == nullptr)
        return;
    // On failure the caller gets the zero TIMEDATE, which IsNoTime recognizes, rather than
    // uninitialized memory.
    if (call.Enter() != NOERROR) {
        *now = TIMEDATE{};
        return;
    }
    *now = standin::Now();
}

DOMINO_API LONG TimeDateDifference(const TIMEDATE *a, const TIMEDATE *b) {
    Call call("TimeDateDifference");
    if (call.Enter() != NOERROR || a == nullptr || b == nullptr)
        return 0;
    // The difference is taken in hundredths and only then cut to seconds, toward zero: 150
    // hundredths give 1, and -150 give -1.
    long long diff = (standin::HundredthsFromTime(*a) - standin::HundredthsFromTime(*b)) / 100;
    // LONG's range covers about 68 years either way; a larger difference is clamped rather than
    // wrapped to the wrong sign.
    if (diff > INT32_MAX)
        return INT32_MAX;
    if (diff < INT32_MIN)
        return INT32_MIN;
    return static_cast<LONG>(diff);
}

// Answers 1, -1 or 0 by day first and by hundredths within the day second. 0 also comes back for a
// null argument or a failed entry, so it does not prove equality.
DOMINO_API int TimeDateCompare(const TIMEDATE *a, const TIMEDATE *b) {
    Call call("TimeDateCompare");
    if (call.Enter() != NOERROR || a == nullptr || b == nullptr)
        return 0;
    if (a->Innards[1] != b->Innards[1])
        return a->Innards[1] > b->Innards[1] ? 1 : -1;
    if (a->Innards[0] != b->Innards[0])
        return a->Innards[0] > b->Innards[0] ? 1 : -1;
    return 0;
}

// The result is inverted from what one may expect: TRUE means failure, with the fields left
// untouched, and FALSE means they were filled in from GM.
DOMINO_API BOOL TimeGMToLocal(TIME *time) {
    Call call("TimeGMToLocal");
    if (call.Enter() != NOERROR || time == nullptr)
        return TRUE;
    auto local = standin::ToLocal(time->GM);
    // The return value has no room for a status, so the comma expression passes it to call.Result
    // and still returns TRUE.
    if (!local)
        return call.Result(ERR_SI_TIME_TEXT), TRUE;
    time->year = local->year;
    time->month = local->month;
    time->day = local->day;
    time->weekday = local->weekday;
    time->hour = local->hour;
    time->minute = local->minute;
    time->second = local->second;
    time->hundredth = local->hundredth;
    time->dst = local->dst;
    time->zone = local->zone;
    return FALSE;
}

DOMINO_API void OSGetIntlSettings(INTLFORMAT *settings, WORD size) {
    Call call("OSGetIntlSettings");
    if (settings == nullptr || size == 0)
        return;
    INTLFORMAT machine = call.Enter() == NOERROR ? standin::MachineIntlSettings() : INTLFORMAT{};
    // Copies no more than the caller's size, so a smaller buffer gets the leading part, and bytes
    // beyond the struct in a larger one stay as they were.
    std::memcpy(settings, &machine, size < sizeof machine ? size : sizeof machine);
}

DOMINO_API STATUS ConvertTextToTIMEDATE(const INTLFORMAT *settings, const TFMT *format, char **text, WORD maxLen,
                                        TIMEDATE *out) {
    Call call("ConvertTextToTIMEDATE");
    // Enter is given the text, so the pointers must be checked before it; a status from Ready
    // takes precedence over the argument error.
    if (text == nullptr || *text == nullptr || out == nullptr)
        return call.Result(call.Ready() ? call.Ready() : ERR_SI_ARGUMENT);
    if (STATUS status = call.Enter(standin::CText(*text, maxLen)))
        return status;
    INTLFORMAT machine = standin::MachineIntlSettings();
    const INTLFORMAT &use = settings ? *settings : machine;
    standin::TextReader in(*text, strnlen(*text, maxLen));
    BYTE structure = format ? format->Structure : 1;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    in.SkipBlanks();
    if (structure == 2) {
        // FromLocal needs a full date, so a time alone is placed on today's local date.
        auto today = standin::ToLocal(standin::Now());
        if (!today)
            return call.Result(ERR_SI_TIME_TEXT);
        year = today->year, month = today->month, day = today->day;
        if (!standin::ParseClock(in, use, hour, minute, second))
            return call.Result(ERR_SI_TIME_TEXT);
    } else {
        if (!standin::ParseDate(in, use, year, month, day))
            return call.Result(ERR_SI_TIME_TEXT);
        if (structure == 1) {
            standin::TextReader save = in;
            bool blank = in.SkipBlanks();
            // Without an explicit format the time may be left out.
            if (blank && !in.AtEnd()) {
                if (!standin::ParseClock(in, use, hour, minute, second))
                    return call.Result(ERR_SI_TIME_TEXT);
            } else if (format != nullptr) {
                // A format with Structure 1 asks for both parts, so a date alone is refused; with
                // no format it stands for midnight.
                return call.Result(ERR_SI_TIME_TEXT);
            } else {
                in = save;
            }
        }
    }
    // Taken before the trailing blanks are skipped, so *text moves to just behind the time.
    // Leading blanks count: two blanks and "07.03.2024" advance it by 12.
    size_t end = in.Position();
    in.SkipBlanks();
    // Only blanks may follow within maxLen; other trailing text refuses the whole conversion. *out
    // and *text are written only after the last check, so a failure leaves both unchanged.
    if (!in.AtEnd())
        return call.Result(ERR_SI_TIME_TEXT);
    auto time = standin::FromLocal(year, month, day, hour, minute, second, 0);
    if (!time)
        return call.Result(ERR_SI_TIME_TEXT);
    *out = *time;
    *text += end;
    return NOERROR;
}

DOMINO_API STATUS ConvertTIMEDATEToText(const INTLFORMAT *settings, const TFMT *format, const TIMEDATE *in, char *buf,
                                        WORD len, WORD *outLen) {
    Call call("ConvertTIMEDATEToText");
    // Both outputs are emptied before the first check, so each failure return leaves a length of 0
    // and, given a buffer, an empty string.
    if (outLen)
        *outLen = 0;
    standin::CopyOut({}, buf, len);
    if (STATUS status = call.Enter())
        return status;
    if (in == nullptr || buf == nullptr)
        return call.Result(ERR_SI_ARGUMENT);
    // FormatTime would give empty text for an unconvertible time too, so that case is turned into
    // an error here, while no time stays a success with empty text.
    if (!standin::IsNoTime(*in) && !standin::ToLocal(*in))
        return call.Result(ERR_SI_TIME_TEXT);
    INTLFORMAT machine = standin::MachineIntlSettings();
    std::string text = standin::FormatTime(settings ? *settings : machine, format, *in);
    // A text too long for the buffer is cut without an error; *outLen is the number of bytes
    // written, not counting the terminator.
    WORD n = standin::CopyOut(text, buf, len);
    if (outLen)
        *outLen = n;
    return NOERROR;
}
