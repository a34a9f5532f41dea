// DateTime: a calendar time in whole seconds with the parsers for the date texts users and
// servers write and the formatters for the texts the system prints; DateTimeHighPrecision: a time
// stamp with nanoseconds. Lean on the C library's time conversions and on Error for bad dates.
#pragma once

class Error;
class StrBuf;
class StrPtr;

class DateTime
{
public:
    DateTime() = default;
    DateTime(long long t) : tval(t) {}

    void Set(long long t) { tval = t; }
    long long Value() const { return tval; }
    // 1 when the last parse read a date without a time of day.
    int IsWholeDay() const { return wholeDay; }

    // Parsers; each starts from time 0 and reports a bad text as MsgSupp::InvalidDate.
    void Set(const char *date, Error *e);
    void SetISO8601(const char *date, Error *e);
    void SetRFC5322(const char *date, Error *e);
    void SetGit(const StrPtr &date, Error *e);
    // The zone after a time in Set's form: seconds east of UTC, 0 at the end of the text.
    int ParseOffset(const char *s, const char *odate, Error *e);

    // Formatters into a caller's buffer; 40 bytes hold every form.
    void Fmt(char *buf) const;
    void FmtUTC(char *buf) const;
    void FmtDay(char *buf) const;
    void FmtDayUTC(char *buf) const;
    void FmtTz(char *buf) const;
    void FmtUnifiedDiff(char *buf) const;
    void FmtISO8601(char *buf) const;
    void FmtISO8601Min(char *buf) const;
    void FmtRFC5322(char *buf) const;
    void FmtGit(StrBuf &buf) const;

    // The span from this time to other as hours, minutes and seconds.
    void FmtElapsed(char *buf, const DateTime &other) const;
    void FmtElapsedISO8601(char *buf, const DateTime &other) const;

    static long long Now();
    // The local zone's offset at this time in seconds east of UTC; 0 when it cannot be had.
    int TzOffset(int *isdst = nullptr) const;

    static void UptimeDisplay(long long seconds, StrBuf &text, StrBuf &units);

    // File time stamps between the system's and the central time base.
    static long long Localize(long long t);
    static long long Centralize(long long t);

    static const char *const dayNames[7];
    static const char *const monthNames[12];
    static const int monthDays[12];

private:
    long long tval = 0;
    int wholeDay = 0;
};

class DateTimeHighPrecision
{
public:
    DateTimeHighPrecision(long long seconds = 0, int nanos = 0) : seconds(seconds), nanos(nanos) {}

    void Now();
    long long Seconds() const { return seconds; }
    int Nanos() const { return nanos; }
    long long ToNanos() const { return seconds * 1000000000LL + nanos; }
    long long ToMs() const { return ToNanos() / 1000000; }

    DateTimeHighPrecision &operator+=(const DateTimeHighPrecision &rhs);
    DateTimeHighPrecision &operator-=(const DateTimeHighPrecision &rhs);
    DateTimeHighPrecision &operator=(const DateTimeHighPrecision &rhs);
    DateTimeHighPrecision(const DateTimeHighPrecision &rhs) = default;

    bool operator==(const DateTimeHighPrecision &rhs) const { return Compare(rhs) == 0; }
    bool operator!=(const DateTimeHighPrecision &rhs) const { return Compare(rhs) != 0; }
    bool operator<(const DateTimeHighPrecision &rhs) const { return Compare(rhs) < 0; }
    bool operator<=(const DateTimeHighPrecision &rhs) const { return Compare(rhs) <= 0; }
    bool operator>(const DateTimeHighPrecision &rhs) const { return Compare(rhs) > 0; }
    bool operator>=(const DateTimeHighPrecision &rhs) const { return Compare(rhs) >= 0; }

    // Negative, zero or positive as this is earlier, equal or later.
    int Compare(const DateTimeHighPrecision &rhs) const;
    long long ElapsedNanos(const DateTimeHighPrecision &other) const;

    void Fmt(char *buf) const;
    void FmtISO8601(char *buf) const;
    void FmtElapsed(StrBuf &buf, const DateTimeHighPrecision &other) const;

private:
    long long seconds;
    int nanos;
};
