// Tests of DateTime and DateTimeHighPrecision: the parsers' accepted and rejected texts, the
// fixed formats, and every format and read-back under several time zones in child processes,
// checked against Python's zoneinfo.
#include "support/datetime.h"

#include "common/hermetic.h"
#include "support/error.h"
#include "support/strbuf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The process runs in UTC (the hermetic set-up); make sure the C library has read it.
void InUtc()
{
    // Setting the variable alone is not enough: localtime_r need not look at TZ again, while tzset
    // always does.
    setenv("TZ", "UTC", 1);
    tzset();
}

std::string Message(const Error &e)
{
    StrBuf text;
    e.Fmt(text);
    return text.Text();
}

// One text with what a parser must make of it. A wholeDay of 1 goes with texts that give a date
// and no time of day.
struct ParseCase
{
    const char *text;
    long long value; // expected time when it parses; the time left behind when it does not
    int wholeDay;
    bool ok;
};

enum Parser
{
    GENERAL,
    ISO8601,
    RFC5322,
    GIT
};

// Sends the text to the chosen parser, so that CheckCases can run the same checks on all four.
// Only SetGit takes a StrRef. A null Error is passed through as it is.
void Parse(DateTime &d, Parser p, const char *text, Error *e)
{
    switch (p) {
    case GENERAL:
        d.Set(text, e);
        break;
    case ISO8601:
        d.SetISO8601(text, e);
        break;
    case RFC5322:
        d.SetRFC5322(text, e);
        break;
    case GIT:
        d.SetGit(StrRef(text), e);
        break;
    }
}

void CheckCases(Parser p, const std::vector<ParseCase> &cases)
{
    InUtc();
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.text);
        // Starts from 999, a time that no case expects, so a parser that leaves the old value
        // untouched is caught.
        DateTime d(999);
        Error e;
        Parse(d, p, c.text, &e);
        EXPECT_EQ(d.Value(), c.value);
        EXPECT_EQ(d.IsWholeDay(), c.wholeDay);
        if (c.ok) {
            // Stricter than a test for errors: not even a warning may be set.
            EXPECT_EQ(e.GetSeverity(), E_EMPTY) << Message(e);
        } else {
            // The message has to quote the text in full, not just the part where parsing stopped.
            EXPECT_EQ(Message(e), std::string("Invalid date '") + c.text + "'.");
            EXPECT_TRUE(e.IsError());
        }
        // Without an Error the parse gives the same time.
        DateTime quiet;
        Parse(quiet, p, c.text, nullptr);
        // Holds for rejected texts as well: a caller without an Error sees the same leftover time.
        EXPECT_EQ(quiet.Value(), c.value);
    }
}

} // namespace

TEST(DateTime, SetGeneralForm)
{
    // The offset is subtracted to reach UTC: 10:20:30 is 1705314030, so -0800 adds 28800 and gives
    // 1705342830. Offset and zone name have to come together; either one alone is refused. A
    // two-digit year 99 is 1999. The last case shows that a rejected text can leave a time other
    // than 0: -86400 was worked out before it was refused.
    CheckCases(GENERAL, {
                            {"12345", 12345, 0, true},
                            {"2024/01/15", 1705276800, 1, true},
                            {"01/15/2024", 1705276800, 1, true},
                            {"2024-01-15", 1705276800, 1, true},
                            {"99/01/15", 916358400, 1, true},
                            {"2024/01/15 10:20:30", 1705314030, 0, true},
                            {"2024/01/15:10:20:30", 1705314030, 0, true},
                            {"01/15/2024 10:20", 1705314000, 0, true},
                            {"2024/01/15 10:20:30 -0800 PST", 1705342830, 0, true},
                            {"2024/01/15 10:20:30 +0530 IST", 1705294230, 0, true},
                            {"2024/01/15 10:20:30 +0000 UTC", 1705314030, 0, true},
                            {"2024/01/15 10:20:30 -0800", 0, 0, false},
                            {"2024/01/15 10:20:30 PST", 0, 0, false},
                            {"2024/01/15 10:20:30 -08000 PST", 0, 0, false},
                            {"2024/01/15x", 0, 0, false},
                            {"1969/12/31 00:00:00", -86400, 0, false},
                        });

    // "now" is the current time; a null text is time 0.
    InUtc();
    DateTime d;
    // The clock is read on both sides of the call, so the test holds even if a second passes in
    // between.
    long long before = DateTime::Now();
    d.Set("now", nullptr);
    EXPECT_GE(d.Value(), before);
    EXPECT_LE(d.Value(), DateTime::Now());
    d.Set(nullptr, nullptr);
    EXPECT_EQ(d.Value(), 0);

    // An overflowing field is reported from its offending digit on.
    Error e;
    // Eighteen nines still fit a long long and the nineteenth does not, so the message quotes the
    // last two of the twenty.
    d.Set("99999999999999999999", &e);
    EXPECT_EQ(d.Value(), 0);
    EXPECT_EQ(Message(e), "Invalid date '99'.");
}

TEST(DateTime, SetISO8601)
{
    // An offset moves the time and a fraction is dropped: 12:00 at +0100 is 11:00 UTC. Second 60
    // is accepted as a leap second and runs into the next minute, so 12:00:60 equals 12:01:00. Day
    // numbers are checked against the calendar, which makes 2000 a leap year but not 1900. The
    // range is judged after the offset is applied: midnight on 1970-01-01 at +01:00 is an hour
    // before time 0 and is refused. Without a zone the text is local time, here UTC.
    CheckCases(ISO8601, {
                            {"2024-02-29T12:00:00Z", 1709208000, 0, true},
                            {"20240229T120000+0100", 1709204400, 0, true},
                            {"2024-02-29T12:00:00.123+01:00", 1709204400, 0, true},
                            {"2024-02-29 12:00:00,5z", 1709208000, 0, true},
                            {"2024-02-29t12:00Z", 1709208000, 0, true},
                            {"20240229T1200-05", 1709226000, 0, true},
                            {"2024-01-01T12:00:60Z", 1704110460, 0, true},
                            {"2000-02-29", 951782400, 1, true},
                            {"2024-02-29T12:00:00", 1709208000, 0, true},
                            {"3000-12-31T23:59:59Z", 32535215999, 0, true},
                            {"2023-02-29", 0, 0, false},
                            {"1900-02-29", 0, 0, false},
                            {"2024-13-01", 0, 0, false},
                            {"2024-04-31", 0, 0, false},
                            {"2024-01-01T24:00:00Z", 0, 0, false},
                            {"2024-01-01T12:60:00Z", 0, 0, false},
                            {"2024-01-01T12:00:00Z ", 0, 0, false},
                            {"2024-01-01T12:00:00+24:00", 0, 0, false},
                            {"2024-01-01T12:00:00+05:60", 0, 0, false},
                            {"2024-01-01T12:00:00.Z", 0, 0, false},
                            {"2024-01-01X12:00:00Z", 0, 0, false},
                            {"3001-01-01T00:00:00Z", 0, 0, false},
                            {"1970-01-01T00:00:00+01:00", 0, 0, false},
                            {"1969-12-31", 0, 0, false},
                        });
}

TEST(DateTime, SetRFC5322)
{
    // More lenient than ISO 8601 about the calendar: 31 Feb 2024 runs on to 2 March, which gives
    // 1709337600. That day was a Saturday, so the weekday has to be a known name but need not fit
    // the date. Day and month names match in either case, while the seconds need exactly two
    // digits.
    CheckCases(RFC5322, {
                            {"Thu, 01 Jan 1970 00:00:01 GMT", 1, 0, true},
                            {"mon, 15 JAN 2024 18:20:30 +0000", 1705342830, 0, true},
                            {"Mon, 15 Jan 2024 18:20:30", 1705342830, 0, true},
                            {"Fri, 31 Feb 2024 00:00:00 GMT", 1709337600, 0, true},
                            {"Mon, 15 Jan 2024 18:20:3", 0, 0, false},
                            {"Mon, 15 Jan 2024 18:20:301 GMT", 0, 0, false},
                            {"Mon, 15 Foo 2024 18:20:30 GMT", 0, 0, false},
                            {"Xyz, 15 Jan 2024 18:20:30 GMT", 0, 0, false},
                            {"Mon 15 Jan 2024 18:20:30 GMT", 0, 0, false},
                            {"Mon, 15 Jan 3001 00:00:00 GMT", 0, 0, false},
                        });
}

TEST(DateTime, SetGit)
{
    // The number is already UTC, so the offset is checked for its form and does not move the time.
    // It needs one space before it and four digits; the sign may be missing, and text after it is
    // ignored. When the offset is bad, the number read before it stays as the value.
    CheckCases(GIT, {
                        {"1705342830 -0800", 1705342830, 0, true},
                        {"1705342830 +0530 trailing", 1705342830, 0, true},
                        {"1705342830 0000", 1705342830, 0, true},
                        {"1705342830", 1705342830, 0, false},
                        {"1705342830 -08", 1705342830, 0, false},
                        {"1705342830  -0800", 1705342830, 0, false},
                        {" -0800", 0, 0, false},
                    });
}

TEST(DateTime, ElapsedAndUptime)
{
    char buf[64];
    DateTime(1000).FmtElapsed(buf, DateTime(1000 + 3725));
    // 3725 seconds are 1 * 3600 + 2 * 60 + 5.
    EXPECT_STREQ(buf, "01:02:05");
    DateTime(0).FmtElapsed(buf, DateTime(400 * 3600 + 59));
    // Hours are not folded into days and grow past two digits.
    EXPECT_STREQ(buf, "400:00:59");
    DateTime(1000).FmtElapsedISO8601(buf, DateTime(1000 + 3725));
    EXPECT_STREQ(buf, "PT01H02M05S");
    // Two parsed texts can lie further apart than a long long holds: the span is clipped.
    DateTime(-9000000000000000000LL).FmtElapsed(buf, DateTime(9000000000000000000LL));
    // The true span is 18000000000000000000, so it is clipped to 9223372036854775807 seconds.
    // Dividing by 3600 leaves 1807, which is 30 minutes and 7 seconds.
    EXPECT_STREQ(buf, "2562047788015215:30:07");
    DateTime(9000000000000000000LL).FmtElapsedISO8601(buf, DateTime(-9000000000000000000LL));
    // The other way round it is clipped to the lowest long long, one further from zero, hence 8
    // seconds. Division in C++ truncates towards zero, so hours, minutes and seconds each carry
    // the minus sign.
    EXPECT_STREQ(buf, "PT-2562047788015215H-30M-8S");

    StrBuf text("old"), units("u");
    DateTime::UptimeDisplay(172800, text, units);
    EXPECT_EQ(text, StrRef("48:00:00"));
    EXPECT_EQ(units, StrRef("u "));
    DateTime::UptimeDisplay(172801, text, units);
    EXPECT_EQ(text, StrRef("48:00:002"));
    EXPECT_EQ(units, StrRef("u "));
}

TEST(DateTime, FormatsWhenTheConversionFails)
{
    InUtc();
    // Beyond any year a broken-down time can hold.
    DateTime far(1LL << 60);
    DateTimeHighPrecision farHP(1LL << 60, 5);
    char buf[64];
    struct Case
    {
        // A pointer to member, so one loop can run every formatter with this signature.
        void (DateTime::*fmt)(char *) const;
        const char *text;
    };
    const Case cases[] = {
        {&DateTime::Fmt, "1970/01/01"},
        {&DateTime::FmtUTC, "1970/01/01"},
        {&DateTime::FmtDay, "1970/01/01"},
        {&DateTime::FmtDayUTC, "1970/01/01"},
        {&DateTime::FmtTz, "+0000"},
        {&DateTime::FmtUnifiedDiff, "1970/01/01 00:00:01.000000000 -0000"},
        {&DateTime::FmtISO8601, "1970-01-01T00:00:01+00:00"},
        {&DateTime::FmtISO8601Min, "19700101T000001Z"},
        {&DateTime::FmtRFC5322, "Thu, 01 Jan 1970 00:00:01 GMT"},
    };
    for (const Case &c : cases) {
        (far.*c.fmt)(buf);
        EXPECT_STREQ(buf, c.text);
    }
    // A general-form text can give a ten-digit year: clipped to the 40 bytes the formatters
    // promise (on the heap, so that a write past them is caught).
    DateTime huge;
    huge.Set("9999999999999959:5999999", nullptr);
    for (const Case &c : cases) {
        auto small = std::make_unique<char[]>(40);
        (huge.*c.fmt)(small.get());
        // At most 39 characters, which leaves room for the terminator.
        EXPECT_LT(std::strlen(small.get()), 40u);
    }
    farHP.Fmt(buf);
    EXPECT_STREQ(buf, "1970/01/01");
    farHP.FmtISO8601(buf);
    EXPECT_STREQ(buf, "1970-01-01T00:00:01.000000000Z");
    // With no broken-down time to take an offset from, the result is 0.
    EXPECT_EQ(far.TzOffset(), 0);
}

TEST(DateTimeHighPrecision, ArithmeticAndComparison)
{
    DateTimeHighPrecision a(1, 900000000);
    // 0.9 s and 0.2 s of nanoseconds pass one second, so one is carried: 1.9 + 0.2 is 2 s and
    // 100000000 ns.
    a += DateTimeHighPrecision(0, 200000000);
    EXPECT_EQ(a.Seconds(), 2);
    EXPECT_EQ(a.Nanos(), 100000000);
    EXPECT_EQ(a.ToNanos(), 2100000000);
    EXPECT_EQ(a.ToMs(), 2100);
    // 2.1 - 2.35 is -0.25 s. Seconds cannot show the sign because they are 0, so the nanoseconds
    // carry it.
    a -= DateTimeHighPrecision(2, 350000000);
    EXPECT_EQ(a.Seconds(), 0);
    EXPECT_EQ(a.Nanos(), -250000000); // the remainder keeps the total's sign

    DateTimeHighPrecision x(5, 10), y(5, 30), z(6, 0);
    // Within the same second the result is the difference in nanoseconds, 10 - 30 = -20. For
    // different seconds it is just 1 or -1, so callers may rely on the sign but not on the size.
    EXPECT_EQ(x.Compare(y), -20);
    EXPECT_EQ(z.Compare(y), 1);
    EXPECT_EQ(x.Compare(z), -1);
    EXPECT_TRUE(x < y && y < z && z > x && x <= x && x >= x && x != y &&
                x == DateTimeHighPrecision(5, 10));
    // From 5 s 10 ns to 6 s is ten nanoseconds short of a full second.
    EXPECT_EQ(x.ElapsedNanos(z), 999999990);

    struct Case
    {
        long long fromNanos, toNanos;
        const char *text;
    };
    const Case cases[] = {
        {0, 1500000000, "1s"},  {0, 250000000, "250ms"},   {250000000, 0, "-250ms"},
        {0, 1000000000, "0ms"}, {0, -3000000000LL, "-3s"}, {0, 999999999, "999ms"},
    };
    for (const Case &c : cases) {
        // Division and remainder both truncate towards zero, so seconds and nanoseconds never have
        // opposite signs.
        DateTimeHighPrecision from(c.fromNanos / 1000000000, int(c.fromNanos % 1000000000));
        DateTimeHighPrecision to(c.toNanos / 1000000000, int(c.toNanos % 1000000000));
        // Starts with a text, to show that FmtElapsed replaces it.
        StrBuf out("x");
        from.FmtElapsed(out, to);
        EXPECT_EQ(std::string(out.Text()), c.text);
    }

    DateTimeHighPrecision now;
    now.Now();
    // DateTime::Now is read second and may already show the next second, hence the allowance of
    // one.
    EXPECT_GE(now.Seconds(), DateTime::Now() - 1);
    // The clock is read in whole microseconds, so the last three digits of the nanoseconds are 0.
    EXPECT_EQ(now.Nanos() % 1000, 0);
}

// Every format under a time zone, for the times the oracle picks: each line holds the time and the
// fields below, '|' apart, in the oracle's order.
namespace {

// Prints one line per chosen time. To find offset changes it walks each year by the hour, then
// halves the interval until b is the first second of the new offset; 1800 seconds either side
// covers shifts of half an hour. hm turns an offset into hhmm: 19800 s are 330 minutes, and 330 +
// 5 * 40 is 530. A local time that occurs twice when clocks go back has no single answer, so its
// two fields hold a dash.
const char *oracleScript = R"PY(
import random, sys
from datetime import datetime, timezone, timedelta
from zoneinfo import ZoneInfo

name = sys.argv[1]
tz = ZoneInfo(name)
times = [0, 1, 59, 86399, 86400, 951782400, 1705342830, 2147483647, 2147483648,
         4102444799, 32535215999]
def off(t):
    return int(datetime.fromtimestamp(t, tz).utcoffset().total_seconds())
# Every offset change in a few years, and the seconds on either side of it.
for year in (1975, 1990, 2008, 2024, 2037):
    lo = int(datetime(year, 1, 1, tzinfo=timezone.utc).timestamp())
    for h in range(0, 366 * 24):
        a, b = lo + h * 3600, lo + (h + 1) * 3600
        if off(a) != off(b):
            while b - a > 1:
                m = (a + b) // 2
                if off(m) == off(a):
                    a = m
                else:
                    b = m
            times += [b - 1801, b - 1, b, b + 1, b + 1799]
rnd = random.Random(7)
times += [rnd.randrange(0, 4102444800) for _ in range(150)]

def hm(seconds):
    m = int(seconds / 60)
    return m + int(m / 60) * 40
days = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
for t in sorted(set(times)):
    l = datetime.fromtimestamp(t, tz)
    u = datetime.fromtimestamp(t, timezone.utc)
    o = off(t)
    abbr = l.tzname()
    tzs = "%+05d" % hm(o) + ((" " + abbr) if abbr and all(32 <= ord(c) < 127 for c in abbr) else "")
    lf = "%04d/%02d/%02d %02d:%02d:%02d" % (l.year, l.month, l.day, l.hour, l.minute, l.second)
    uf = "%04d/%02d/%02d %02d:%02d:%02d" % (u.year, u.month, u.day, u.hour, u.minute, u.second)
    naive = l.replace(tzinfo=None)
    t0 = naive.replace(tzinfo=tz, fold=0).timestamp()
    t1 = naive.replace(tzinfo=tz, fold=1).timestamp()
    local = str(int(t0)) if t0 == t1 else "-"
    fields = [
        t,
        lf,
        lf[:10],
        uf,
        uf[:10],
        tzs,
        "%04d-%02d-%02d %02d:%02d:%02d.000000000 %.4d" % (u.year, u.month, u.day, u.hour, u.minute, u.second, hm(o)),
        "%04d-%02d-%02dT%02d:%02d:%02d+00:00" % (u.year, u.month, u.day, u.hour, u.minute, u.second),
        "%04d%02d%02dT%02d%02d%02dZ" % (u.year, u.month, u.day, u.hour, u.minute, u.second),
        "%s, %02d %s %04d %02d:%02d:%02d GMT" % (days[u.weekday()], u.day, months[u.month - 1], u.year, u.hour, u.minute, u.second),
        "x%d %+05d" % (t, hm(o)),
        o,
        lf + " %09d" % (t % 1000000000),
        "%04d-%02d-%02dT%02d:%02d:%02d.%09dZ" % (u.year, u.month, u.day, u.hour, u.minute, u.second, t % 1000000000),
        t, t, t, t, t,
        local, local,
        0,
    ]
    print("|".join(str(f) for f in fields))
)PY";

// Builds the line that is compared with the oracle's. The order of the push_back calls is part of
// the contract: it has to follow the oracle's fields and the names table in the test, and the
// read-backs below pick earlier results by index.
std::string FormatAll(long long t)
{
    DateTime d(t);
    // Takes the nanoseconds from the time itself, so they vary and the oracle can work them out:
    // 2147483647 gives 147483647.
    DateTimeHighPrecision hp(t, static_cast<int>(t % 1000000000));
    char buf[64];
    std::vector<std::string> f;
    f.push_back(std::to_string(t));
    for (auto fmt : {&DateTime::Fmt, &DateTime::FmtDay, &DateTime::FmtUTC, &DateTime::FmtDayUTC,
                     &DateTime::FmtTz, &DateTime::FmtUnifiedDiff, &DateTime::FmtISO8601,
                     &DateTime::FmtISO8601Min, &DateTime::FmtRFC5322}) {
        (d.*fmt)(buf);
        f.push_back(buf);
    }
    // FmtGit adds to the buffer. The leading x proves that earlier text survives, and it is cut
    // off again before SetGit reads the result.
    StrBuf git("x");
    d.FmtGit(git);
    f.push_back(git.Text());
    f.push_back(std::to_string(d.TzOffset()));
    hp.Fmt(buf);
    f.push_back(buf);
    hp.FmtISO8601(buf);
    f.push_back(buf);

    // Read-backs: each parser of what its formatter wrote.
    auto readBack = [&](auto parse, std::string text) {
        DateTime r;
        Error e;
        parse(r, text.c_str(), &e);
        // A failed parse puts the refused text into the field, so the mismatch report shows what
        // could not be read.
        return e.Test() ? "error " + text : std::to_string(r.Value());
    };
    auto general = [](DateTime &r, const char *s, Error *e) { r.Set(s, e); };
    auto iso = [](DateTime &r, const char *s, Error *e) { r.SetISO8601(s, e); };
    auto rfc = [](DateTime &r, const char *s, Error *e) { r.SetRFC5322(s, e); };
    auto gitParse = [](DateTime &r, const char *s, Error *e) { r.SetGit(StrRef(s), e); };
    // Field 1 is the local date and time and field 5 the offset with the zone name, which together
    // form a text that Set accepts.
    f.push_back(readBack(general, f[1] + " " + f[5]));
    f.push_back(readBack(gitParse, f[10].substr(1)));
    f.push_back(readBack(iso, f[7]));
    f.push_back(readBack(iso, f[8]));
    f.push_back(readBack(rfc, f[9]));
    // Local times without a zone, which only an unambiguous wall-clock time pins down.
    std::string local = f[1], isoLocal = f[1];
    for (char &c : isoLocal)
        c = c == '/' ? '-' : c == ' ' ? 'T' : c;
    f.push_back(readBack(general, local));
    f.push_back(readBack(iso, isoLocal));
    // The oracle's last field is 0, so Centralize has to leave each of these times as it is.
    f.push_back(std::to_string(DateTime::Centralize(t) - t));

    std::string line;
    for (size_t i = 0; i < f.size(); i++)
        line += (i ? "|" : "") + f[i];
    return line;
}

// Empty parts in the middle are kept, but a separator at the very end adds none, so the final
// newline of a file does not count as an extra line.
std::vector<std::string> Split(const std::string &s, char sep)
{
    std::vector<std::string> parts;
    std::stringstream in(s);
    std::string part;
    while (std::getline(in, part, sep))
        parts.push_back(part);
    return parts;
}

// A file that cannot be opened gives an empty string, which the line count checks in the test then
// catch.
std::string ReadAll(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

// The parameter is the name of a time zone, used both by the oracle and as TZ in the child.
class DateTimeZones : public testing::TestWithParam<const char *>
{
};

TEST_P(DateTimeZones, EveryFormatMatchesZoneinfo)
{
    const char *zone = GetParam();
    std::string dir = zvtest::MakeTempDir("tz");
    // The stream is a temporary and closes at the end of the statement, so the script is complete
    // on disk before Python starts.
    std::ofstream(dir + "/oracle.py") << oracleScript;
    std::string command = "/usr/bin/python3 " + dir + "/oracle.py " + zone + " > " + dir + "/want";
    // Anything but 0 means that the oracle did not finish, for instance because Python or the
    // zone's data is not installed.
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::vector<std::string> want = Split(ReadAll(dir + "/want"), '\n');
    ASSERT_GT(want.size(), 100u);

    // The zone is process-wide, so the formatting runs in a child of its own.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("TZ", zone, 1);
        tzset();
        std::ofstream out(dir + "/got");
        for (const std::string &line : want)
            out << FormatAll(std::atoll(line.c_str())) << '\n';
        out.close();
        // Leaves without running the exit handlers or flushing the stdio buffers copied from the
        // parent, which could print test output twice. The stream is closed first, so a write that
        // failed also shows in the status.
        _exit(out ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that crashed did not exit normally and fails here, before its partial output is
    // compared.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Labels for the failure messages, in field order. A new field needs an entry here as well as
    // in the oracle and in FormatAll.
    static const char *const names[] = {
        "time",
        "Fmt",
        "FmtDay",
        "FmtUTC",
        "FmtDayUTC",
        "FmtTz",
        "FmtUnifiedDiff",
        "FmtISO8601",
        "FmtISO8601Min",
        "FmtRFC5322",
        "FmtGit",
        "TzOffset",
        "HP::Fmt",
        "HP::FmtISO8601",
        "Set(Fmt FmtTz)",
        "SetGit",
        "SetISO8601",
        "SetISO8601(Min)",
        "SetRFC5322",
        "Set(local)",
        "SetISO8601(local)",
        "Centralize",
    };
    std::vector<std::string> got = Split(ReadAll(dir + "/got"), '\n');
    ASSERT_EQ(got.size(), want.size());
    int mismatches = 0;
    // A mistake in one format would fail on nearly every line, so the comparison ends after the
    // line that brings the count to 20.
    for (size_t i = 0; i < want.size() && mismatches < 20; i++) {
        std::vector<std::string> w = Split(want[i], '|'), g = Split(got[i], '|');
        ASSERT_EQ(g.size(), w.size()) << got[i];
        ASSERT_EQ(w.size(), std::size(names));
        for (size_t k = 0; k < w.size(); k++) {
            // The oracle gives no answer for a local time that occurs twice.
            if (w[k] == "-")
                continue;
            if (g[k] != w[k]) {
                ADD_FAILURE() << zone << " time " << w[0] << " " << names[k] << ": got '" << g[k]
                              << "', want '" << w[k] << "'";
                mismatches++;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, DateTimeZones,
                         testing::Values("UTC", "America/Los_Angeles", "Asia/Kolkata",
                                         "Australia/Lord_Howe"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             // Test names in GoogleTest may hold only letters, digits and
                             // underscores, so America/Los_Angeles becomes America_Los_Angeles.
                             std::string n = info.param;
                             for (char &c : n)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });
