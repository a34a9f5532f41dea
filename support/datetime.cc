// DateTime and DateTimeHighPrecision: parsing with mktime or plain UTC arithmetic, formatting
// with the reentrant conversions. Lean on Error and MsgSupp::InvalidDate.
#include "support/datetime.h"

#include "msgs/msgsupp.h"
#include "support/error.h"
#include "support/strbuf.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/time.h>

// Turns date texts into seconds since 1970 and back. The Set parsers first reset tval and
// wholeDay, then read the seconds directly, build them with mktime for local time, or compute them
// with DaysFromCivil for UTC. The calendar formatters split tval with Local or Utc and print the
// fields, writing a fixed text when the split fails. TzOffset serves both sides: Set uses it to
// move a local reading into the zone the text names, and the formatters that print a zone number
// take it from there. The high precision class shares the splitting helpers and joins seconds and
// nanoseconds only for arithmetic.
const char *const DateTime::dayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed by tm_mon, so January is 0; SetRFC5322 adds 1 to a found index before calling
// DaysFromCivil.
const char *const DateTime::monthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// February has its common-year length; SetISO8601 adds the leap day itself.
const int DateTime::monthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

namespace {

// Room for every form the formatters write (an abbreviation is clipped to fit).
constexpr int fmtRoom = 40; // what the header promises callers; a year past 9999 is clipped
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wformat-truncation" // clipping is what fmtRoom is for
#endif
// The parsers accept instants from 1970-01-01 up to before 3001-01-01, UTC.
constexpr long long parseLimit = 32535216000LL;

int Year(const tm &t)
{
    return t.tm_year >= 1900 ? t.tm_year : t.tm_year + 1900;
}

// False when the year does not fit tm; callers must then leave out unread and write their
// fallback.
bool Local(long long t, tm &out)
{
    time_t tt = static_cast<time_t>(t);
    return localtime_r(&tt, &out) != nullptr;
}

bool Utc(long long t, tm &out)
{
    time_t tt = static_cast<time_t>(t);
    return gmtime_r(&tt, &out) != nullptr;
}

// Minutes east of UTC as hours and minutes in one number: -480 is -800, 330 is 530.
// to minus from; a span past the range of long long (two parsed texts can be that far apart)
// is clipped to it.
long long Span(long long from, long long to)
{
    long long d;
    // The builtin reports overflow instead of running into undefined signed arithmetic; the order
    // of the operands then tells which end was passed.
    if (__builtin_sub_overflow(to, from, &d))
        d = to < from ? LLONG_MIN : LLONG_MAX;
    return d;
}

int HoursMinutes(int offsetSeconds)
{
    int m = offsetSeconds / 60;
    // Adding 40 for every full hour stretches its 60 minutes to 100. Division truncates toward
    // zero, so west works alike: -210 minutes is -3 full hours, and -210 - 120 gives -330.
    return m + (m / 60) * 40;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads n digits; false unless all n are there.
bool Digits(const char *&p, int n, int &value)
{
    value = 0;
    // Stops at the first character that is not a digit, so a short text is never read past its
    // terminating nul. On failure p stays where it was, but value may hold a partial number.
    for (int i = 0; i < n; i++) {
        if (!IsDigit(p[i]))
            return false;
        value = value * 10 + (p[i] - '0');
    }
    p += n;
    return true;
}

bool IsLeap(long long y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Days from 1970-01-01 to a proleptic Gregorian date (month 1-12).
long long DaysFromCivil(long long y, int m, int d)
{
    // Years are counted from March, which puts the leap day at the very end; January and February
    // belong to the year before.
    y -= m <= 2;
    // Rounds down for negative years too, so that yoe stays within 0 to 399: year -1 falls in era
    // -1, not 0.
    long long era = (y >= 0 ? y : y - 399) / 400;
    long long yoe = y - era * 400;
    // Days since 1 March: with March as 0, the formula gives 0 for March, 31 for April and 61 for
    // May before the day is added.
    long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 moves the origin to 1970. For 1970-01-01: y
    // is 1969, era 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080 - 719468 is 0.
    return era * 146097 + doe - 719468;
}

// An ASCII name of a table, any case; the index or -1.
int FindName(const char *p, const char *const *names, int n)
{
    // Only three characters are compared, so whatever follows the name is for the caller to check.
    for (int i = 0; i < n; i++)
        if (!StrPtr::CCompareN(p, names[i], 3))
            return i;
    return -1;
}

void Invalid(Error *e, const char *text)
{
    if (e)
        e->Set(MsgSupp::InvalidDate) << text;
}

// One field of Set's general form: digits, then the separator when it follows.
long long Field(const char *&p, const char *seps, bool &bad, Error *e)
{
    long long v = 0;
    // A missing field counts as 0 and consumes nothing, not even a separator.
    if (!IsDigit(*p))
        return 0;
    for (; IsDigit(*p); p++) {
        int d = *p - '0';
        // Tested before multiplying, because v * 10 + d must not overflow.
        if (v > (0x7FFFFFFFFFFFFFFFLL - d) / 10) {
            Invalid(e, p);
            bad = true;
            // The rest of the digits are skipped so that the next field starts in the right place
            // and the same number is not reported again. The flag lets Set give up later even when
            // e is null.
            while (IsDigit(*p))
                p++;
            v = 0;
            break;
        }
        v = v * 10 + d;
    }
    // The test for the nul is needed because strchr also finds the terminator of seps, and p would
    // then step past the end of the text.
    if (*p && std::strchr(seps, *p))
        p++;
    return v;
}

} // namespace

// Parsing.

void DateTime::Set(const char *date, Error *e)
{
    tval = 0;
    wholeDay = 0;
    if (!date)
        return;
    if (!std::strcmp(date, "now")) {
        tval = Now();
        return;
    }

    bool bad = false;
    const char *p = date;
    long long first = Field(p, "/-", bad, e);
    // A bare number is already a count of seconds and needs no calendar work.
    if (!*p) {
        tval = first;
        return;
    }
    long long second = Field(p, "/-", bad, e);
    long long third = Field(p, " ", bad, e);
    // A space before the time was consumed with the third field; a colon, as in
    // 2024/03/05:10:20:30, is still here.
    if (*p == ':')
        p++;

    tm t{};
    long long year;
    // The third field decides the order, since no day exceeds 31: 2024/03/05 has 5 there and
    // starts with the year, while 03/05/2024 has 2024 there and starts with the month.
    if (third < 32) {
        year = first;
        t.tm_mon = static_cast<int>(second - 1);
        t.tm_mday = static_cast<int>(third);
    } else {
        t.tm_mon = static_cast<int>(first - 1);
        t.tm_mday = static_cast<int>(second);
        year = third;
    }
    // mktime counts years from 1900: 2024 becomes 124, while a short 99 is left alone and means
    // 1999.
    t.tm_year = static_cast<int>(year > 1900 ? year - 1900 : year);

    if (!*p) {
        wholeDay = 1;
    } else {
        t.tm_hour = static_cast<int>(Field(p, ":", bad, e));
        t.tm_min = static_cast<int>(Field(p, ":", bad, e));
        t.tm_sec = static_cast<int>(Field(p, "", bad, e));
    }

    // A separate Error is needed because ParseOffset returns 0 both for no zone and for a bad one,
    // and e may be null or already hold an earlier report.
    Error zoneError;
    int zone = ParseOffset(p, date, &zoneError);
    if (zoneError.Test()) {
        Invalid(e, date);
        return;
    }
    if (bad)
        return;

    // Lets mktime work out whether daylight saving applies on that date. It also normalizes fields
    // out of range, so 2024/02/30 becomes 1 March.
    t.tm_isdst = -1;
    time_t made = mktime(&t);
    if (made == static_cast<time_t>(-1)) {
        Invalid(e, date);
        return;
    }
    tval = made;
    // mktime took the fields as local time. Adding the local offset gives them as if they were
    // UTC, and subtracting the named zone gives the true instant. With local time at -28800 and a
    // zone of +3600, the result moves back by 32400 seconds.
    if (zone)
        tval = tval + TzOffset() - zone;
    if (tval < 0)
        Invalid(e, date);
}

int DateTime::ParseOffset(const char *s, const char *odate, Error *e)
{
    if (!*s)
        return 0;
    if (*s == ' ')
        s++;
    int sign = 1;
    // '+' too, so that what FmtTz writes east of UTC reads back.
    if (*s == '-' || *s == '+')
        sign = *s++ == '-' ? -1 : 1;
    int hh, mm;
    // Four digits and then a space are required, as in "-0800 PST"; what follows the space is not
    // examined.
    if (!Digits(s, 2, hh) || !Digits(s, 2, mm) || *s != ' ') {
        Invalid(e, odate);
        return 0;
    }
    // For +0530 this is 5 * 3600 + 30 * 60, or 19800.
    return sign * (hh * 3600 + mm * 60);
}

void DateTime::SetISO8601(const char *date, Error *e)
{
    tval = 0;
    wholeDay = 0;
    const char *p = date;
    int year, month, day, hour = 0, minute = 0, second = 0;
    auto fail = [&] {
        tval = 0;
        wholeDay = 0;
        Invalid(e, date);
    };

    if (!Digits(p, 4, year))
        return fail();
    // A dash after the year commits the text to the form with dashes, so one must also stand
    // between month and day; without it the digits must run together, as in 20240305.
    bool extended = *p == '-';
    if (extended)
        p++;
    if (!Digits(p, 2, month) || (extended && *p++ != '-') || !Digits(p, 2, day))
        return fail();
    if (month < 1 || month > 12 || day < 1)
        return fail();
    // The leap test adds 0 or 1, giving 29 for February 2024. The day has to be checked here,
    // because mktime would silently roll an excess day into the next month.
    int last = monthDays[month - 1] + (month == 2 && IsLeap(year));
    if (day > last)
        return fail();

    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_isdst = -1;

    // A date alone means local midnight. The lower bound therefore depends on the zone: an hour
    // east of UTC, 1970-01-01 starts at -3600 and is refused.
    if (!*p) {
        time_t made = mktime(&t);
        if (made == static_cast<time_t>(-1) || made < 0 || made >= parseLimit)
            return fail();
        tval = made;
        wholeDay = 1;
        return;
    }

    if (*p != ' ' && *p != 'T' && *p != 't')
        return fail();
    p++;
    if (!Digits(p, 2, hour))
        return fail();
    // The form of the time is independent of the form of the date. With colons, minutes must
    // follow a colon and seconds may be left out; without colons, hours and minutes are both
    // required.
    if (*p == ':') {
        p++;
        if (!Digits(p, 2, minute))
            return fail();
        if (*p == ':') {
            p++;
            if (!Digits(p, 2, second))
                return fail();
            // Fraction digits are read and dropped, so the time is cut to the whole second. A dot
            // without a digit after it is left in place and fails as a zone below.
            if ((*p == '.' || *p == ',') && IsDigit(p[1]))
                for (p++; IsDigit(*p); p++) {
                }
        }
    } else {
        if (!Digits(p, 2, minute))
            return fail();
        if (IsDigit(*p)) {
            if (!Digits(p, 2, second))
                return fail();
            if ((*p == '.' || *p == ',') && IsDigit(p[1]))
                for (p++; IsDigit(*p); p++) {
                }
        }
    }
    // Second 60 admits a leap second; both ways of computing the result carry it into the next
    // minute.
    if (hour > 23 || minute > 59 || second > 60)
        return fail();

    long long result;
    // Without a zone the time is local and needs the system's rules; with one, plain arithmetic
    // avoids them altogether.
    if (!*p) {
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        time_t made = mktime(&t);
        if (made == static_cast<time_t>(-1))
            return fail();
        result = made;
    } else {
        int offset = 0;
        if ((*p == 'Z' || *p == 'z') && !p[1]) {
            offset = 0;
        } else if (*p == '+' || *p == '-') {
            int sign = *p++ == '-' ? -1 : 1;
            int oh, om = 0;
            if (!Digits(p, 2, oh))
                return fail();
            // Accepts +05:30, +0530 and +05, and nothing may follow.
            if (*p == ':') {
                p++;
                if (!Digits(p, 2, om))
                    return fail();
            } else if (*p && !Digits(p, 2, om)) {
                return fail();
            }
            if (*p || oh > 23 || om > 59)
                return fail();
            offset = sign * (oh * 3600 + om * 60);
        } else {
            return fail();
        }
        // The offset is subtracted because clocks east of UTC run ahead: 1970-01-02T01:00+01:00 is
        // 86400 + 3600 - 3600, or 86400.
        result =
            DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
    }
    // Checked after the offset is applied, since it can carry a time over either limit.
    if (result < 0 || result >= parseLimit)
        return fail();
    tval = result;
}

void DateTime::SetRFC5322(const char *date, Error *e)
{
    tval = 0;
    wholeDay = 0;
    const char *p = date;
    int day, year, hour, minute, second, month;
    const char *q;
    // Matches fixed columns, as in "Tue, 05 Mar 2024 10:20:30 GMT". The length test must come
    // first: it guarantees columns 0 to 24, and column 25 is then at worst the nul. Digits
    // advances its pointer, so q is set anew for each number.
    bool ok = std::strlen(p) > 24 && FindName(p, dayNames, 7) >= 0 && p[3] == ',' && p[4] == ' ' &&
              (q = p + 5, Digits(q, 2, day)) && p[7] == ' ' &&
              (month = FindName(p + 8, monthNames, 12)) >= 0 && p[11] == ' ' &&
              (q = p + 12, Digits(q, 4, year)) && p[16] == ' ' &&
              (q = p + 17, Digits(q, 2, hour)) && p[19] == ':' &&
              (q = p + 20, Digits(q, 2, minute)) && p[22] == ':' &&
              (q = p + 23, Digits(q, 2, second)) && !IsDigit(p[25]);
    if (ok) {
        long long t =
            DaysFromCivil(year, month + 1, day) * 86400 + hour * 3600 + minute * 60 + second;
        if (t >= 0 && t < parseLimit) {
            tval = t;
            return;
        }
    }
    Invalid(e, date);
}

void DateTime::SetGit(const StrPtr &date, Error *e)
{
    tval = 0;
    wholeDay = 0;
    const char *p = date.Text();
    unsigned long long v = 0;
    for (; IsDigit(*p); p++)
        v = v * 10 + static_cast<unsigned>(*p - '0');
    tval = static_cast<long long>(v);
    bool ok = p != date.Text() && *p == ' ';
    if (ok) {
        // The seconds already count from 1970 in UTC, so the zone is only checked for its form and
        // does not change the value.
        p++;
        if (*p == '+' || *p == '-')
            p++;
        int zone;
        ok = Digits(p, 4, zone);
    }
    if (!ok)
        Invalid(e, date.Text());
}

// Formatting.

namespace {

// The buffer must have fmtRoom bytes, since that is the only bound snprintf is given.
void FmtFields(char *buf, const tm &t)
{
    std::snprintf(buf, fmtRoom, "%04d/%02d/%02d %02d:%02d:%02d", Year(t), t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
}

void FmtDayFields(char *buf, const tm &t)
{
    std::snprintf(buf, fmtRoom, "%04d/%02d/%02d", Year(t), t.tm_mon + 1, t.tm_mday);
}

} // namespace

void DateTime::Fmt(char *buf) const
{
    tm t;
    if (Local(tval, t))
        FmtFields(buf, t);
    else
        std::strcpy(buf, "1970/01/01");
}

void DateTime::FmtUTC(char *buf) const
{
    tm t;
    if (Utc(tval, t))
        FmtFields(buf, t);
    else
        std::strcpy(buf, "1970/01/01");
}

// Can name a different day than FmtDayUTC for the same value, when local midnight and UTC midnight
// lie on either side of it.
void DateTime::FmtDay(char *buf) const
{
    tm t;
    if (Local(tval, t))
        FmtDayFields(buf, t);
    else
        std::strcpy(buf, "1970/01/01");
}

void DateTime::FmtDayUTC(char *buf) const
{
    tm t;
    if (Utc(tval, t))
        FmtDayFields(buf, t);
    else
        std::strcpy(buf, "1970/01/01");
}

void DateTime::FmtTz(char *buf) const
{
    tm t;
    if (!Local(tval, t)) {
        std::strcpy(buf, "+0000");
        return;
    }
    // Written first, so the number stands even when the zone name is dropped below.
    int n = std::snprintf(buf, fmtRoom, "%+05d", HoursMinutes(TzOffset()));
    const char *zone = t.tm_zone;
    if (!zone || !*zone)
        return;
    // One byte outside printable ASCII drops the whole name. Bytes above 0x7F are caught whether
    // char is signed or not.
    for (const char *z = zone; *z; z++)
        if (*z < 0x20 || *z > 0x7E)
            return;
    // A zone name from the environment can be of any length; the buffer cannot.
    std::snprintf(buf + n, static_cast<size_t>(fmtRoom - n), " %s", zone);
}

void DateTime::FmtUnifiedDiff(char *buf) const
{
    tm t;
    if (!Utc(tval, t)) {
        std::strcpy(buf, "1970/01/01 00:00:01.000000000 -0000");
        return;
    }
    std::snprintf(buf, fmtRoom, "%04d-%02d-%02d %02d:%02d:%02d.000000000 %-.4d", Year(t),
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, HoursMinutes(TzOffset()));
}

void DateTime::FmtISO8601(char *buf) const
{
    tm t;
    if (!Utc(tval, t)) {
        std::strcpy(buf, "1970-01-01T00:00:01+00:00");
        return;
    }
    std::snprintf(buf, fmtRoom, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", Year(t), t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

void DateTime::FmtISO8601Min(char *buf) const
{
    tm t;
    if (!Utc(tval, t)) {
        std::strcpy(buf, "19700101T000001Z");
        return;
    }
    std::snprintf(buf, fmtRoom, "%04d%02d%02dT%02d%02d%02dZ", Year(t), t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
}

void DateTime::FmtRFC5322(char *buf) const
{
    tm t;
    if (!Utc(tval, t)) {
        std::strcpy(buf, "Thu, 01 Jan 1970 00:00:01 GMT");
        return;
    }
    std::snprintf(buf, fmtRoom, "%s, %02d %s %04d %02d:%02d:%02d GMT", dayNames[t.tm_wday],
                  t.tm_mday, monthNames[t.tm_mon], Year(t), t.tm_hour, t.tm_min, t.tm_sec);
}

// Appends to buf instead of replacing it. In a zone an hour east, 86400 gives "86400 +0100", a
// form SetGit reads.
void DateTime::FmtGit(StrBuf &buf) const
{
    char text[fmtRoom];
    std::snprintf(text, sizeof(text), "%lld %+05d", tval, HoursMinutes(TzOffset()));
    buf.Append(text);
}

void DateTime::FmtElapsed(char *buf, const DateTime &other) const
{
    long long d = Span(tval, other.tval);
    // Hours are not folded into days: 3725 seconds give 01:02:05 and 90000 give 25:00:00.
    std::snprintf(buf, fmtRoom, "%02lld:%02lld:%02lld", d / 3600, d / 60 % 60, d % 60);
}

void DateTime::FmtElapsedISO8601(char *buf, const DateTime &other) const
{
    long long d = Span(tval, other.tval);
    std::snprintf(buf, fmtRoom, "PT%02lldH%02lldM%02lldS", d / 3600, d / 60 % 60, d % 60);
}

// The rest.

long long DateTime::Now()
{
    return static_cast<long long>(time(nullptr));
}

// Splits the instant into UTC fields and lets mktime read them as local time; the error this makes
// is the offset. Eight hours west, the UTC fields read as local give tval + 28800, so the result
// is -28800.
int DateTime::TzOffset(int *isdst) const
{
    tm local, utc;
    if (!Local(tval, local) || !Utc(tval, utc))
        return 0;
    // gmtime_r leaves the flag at 0, and in summer mktime would then shift the result by the
    // daylight saving hour.
    utc.tm_isdst = local.tm_isdst;
    if (isdst)
        *isdst = local.tm_isdst;
    time_t made = mktime(&utc);
    if (made == static_cast<time_t>(-1))
        return 0;
    return static_cast<int>(tval - made);
}

void DateTime::UptimeDisplay(long long seconds, StrBuf &text, StrBuf &units)
{
    char num[fmtRoom];
    // Up to two days inclusive the time is shown as a clock, so 172800 gives 48:00:00; beyond that
    // whole days are given, 259200 as 3, and units is left as the caller had it.
    if (seconds <= 172800) {
        std::snprintf(num, sizeof(num), "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                      seconds % 60);
        text.Set(num);
        units.Append(" ");
    } else {
        text << seconds / 86400;
    }
}

namespace {

// Fixed by the first caller; threads that move files at once may all ask first together.
int CentralOffset()
{
    static const int centralOffset = [] {
        tm local{};
        local.tm_year = 70;
        local.tm_mday = 2;
        local.tm_isdst = 0;
        tm utc;
        time_t day = 86400;
        gmtime_r(&day, &utc);
        return static_cast<int>(mktime(&local) - mktime(&utc));
    }();
    return centralOffset;
}

} // namespace

// Subtracts exactly what Centralize adds, so each undoes the other.
long long DateTime::Localize(long long t)
{
    return t - CentralOffset();
}

long long DateTime::Centralize(long long t)
{
    return t + CentralOffset();
}

// DateTimeHighPrecision.

void DateTimeHighPrecision::Now()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    seconds = tv.tv_sec;
    // The clock delivers microseconds, so nanos is a multiple of 1000.
    nanos = static_cast<int>(tv.tv_usec * 1000);
}

DateTimeHighPrecision &DateTimeHighPrecision::operator+=(const DateTimeHighPrecision &rhs)
{
    // Going through one total carries the nanoseconds: 1 s 700000000 plus 0 s 500000000 gives 2 s
    // 200000000.
    long long total = ToNanos() + rhs.ToNanos();
    seconds = total / 1000000000LL;
    nanos = static_cast<int>(total % 1000000000LL);
    return *this;
}

DateTimeHighPrecision &DateTimeHighPrecision::operator-=(const DateTimeHighPrecision &rhs)
{
    long long total = ToNanos() - rhs.ToNanos();
    seconds = total / 1000000000LL;
    // Both parts take the sign of the total, because division truncates toward zero: 1 s minus 1.5
    // s leaves 0 seconds and -500000000 nanoseconds.
    nanos = static_cast<int>(total % 1000000000LL);
    return *this;
}

DateTimeHighPrecision &DateTimeHighPrecision::operator=(const DateTimeHighPrecision &rhs)
{
    if (this != &rhs) {
        seconds = rhs.seconds;
        nanos = rhs.nanos;
    }
    return *this;
}

// Expects nanos below one second on both sides, since nothing is carried here: 1 s 0 ns and 0 s
// 1000000000 ns compare as different. Within that range the difference of the nanos fits an int.
int DateTimeHighPrecision::Compare(const DateTimeHighPrecision &rhs) const
{
    if (seconds < rhs.seconds)
        return -1;
    if (seconds > rhs.seconds)
        return 1;
    return nanos - rhs.nanos;
}

// Positive when other is the later one, the reverse of the sign of Compare.
long long DateTimeHighPrecision::ElapsedNanos(const DateTimeHighPrecision &other) const
{
    return other.ToNanos() - ToNanos();
}

void DateTimeHighPrecision::Fmt(char *buf) const
{
    tm t;
    if (!Local(seconds, t)) {
        std::strcpy(buf, "1970/01/01");
        return;
    }
    std::snprintf(buf, fmtRoom, "%04d/%02d/%02d %02d:%02d:%02d %09d", Year(t), t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, nanos);
}

void DateTimeHighPrecision::FmtISO8601(char *buf) const
{
    tm t;
    if (!Utc(seconds, t)) {
        std::strcpy(buf, "1970-01-01T00:00:01.000000000Z");
        return;
    }
    std::snprintf(buf, fmtRoom, "%04d-%02d-%02dT%02d:%02d:%02d.%09dZ", Year(t), t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, nanos);
}

void DateTimeHighPrecision::FmtElapsed(StrBuf &buf, const DateTimeHighPrecision &other) const
{
    long long d = ElapsedNanos(other);
    char text[fmtRoom];
    // Longer spans are cut to whole seconds and shorter ones to milliseconds: 2900000000 gives
    // "2s" and 45600000 gives "45ms".
    if (d > 1000000000LL || d < -1000000000LL)
        std::snprintf(text, sizeof(text), "%llds", d / 1000000000LL);
    else
        std::snprintf(text, sizeof(text), "%lldms", d % 1000000000LL / 1000000);
    buf.Set(text);
}
