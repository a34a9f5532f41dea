// The small services: per-command handles, throttled progress reports, random values, the
// tracking grid, the identification text and the JSON string helpers (checked against Python).
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "msgs/msgos.h"
#include "support/error.h"
#include "support/handler.h"
#include "support/ident.h"
#include "support/jsonstring.h"
#include "support/random.h"
#include "support/strbuf.h"
#include "support/tracker.h"
#include "sys/progressreport.h"

namespace {

// Raises the caller's counter when destroyed, which lets the tests see exactly when Handlers
// deletes an object.
struct Counted : LastChance
{
    explicit Counted(int *gone) : gone(gone) {}
    ~Counted() override { ++*gone; }
    int *gone;
};

StrBuf Name(const char *s)
{
    return StrBuf(s);
}

TEST(Handlers, InstallReusesTheSlotOfAName)
{
    Handlers h;
    int gone = 0;
    Error e;
    StrBuf a = Name("a");
    auto *first = new Counted(&gone);
    h.Install(&a, first, &e);
    Handler *slot = h.Find(&a);
    auto *second = new Counted(&gone);
    h.Install(&a, second, &e);
    EXPECT_EQ(gone, 1); // the previous object of that name is deleted
    // The slot itself stays in place: a pointer obtained from Find remains valid when the object
    // under that name is replaced.
    EXPECT_EQ(h.Find(&a), slot);
    EXPECT_EQ(h.Get(&a), second);
    EXPECT_EQ(h.Release(), 1);
    EXPECT_FALSE(e.Test());

    // Ten names fit, an eleventh does not.
    for (int i = 1; i < 10; ++i) {
        // Only nine names are added here, because "a" still occupies its slot after the release: 1
        // + 9 makes ten.
        StrBuf n = Name(("n" + std::to_string(i)).c_str());
        h.Install(&n, new Counted(&gone), &e);
    }
    EXPECT_FALSE(e.Test());
    StrBuf extra = Name("extra");
    auto *spare = new Counted(&gone);
    h.Install(&extra, spare, &e);
    EXPECT_TRUE(e.CheckId(MsgOs::TooMany));
    // A refused Install does not take ownership, so the caller still has to delete the object.
    delete spare;
}

TEST(Handlers, ErrorsOutliveTheirObjects)
{
    Handlers h;
    int gone = 0;
    Error e;
    StrBuf a = Name("a");
    auto *obj = new Counted(&gone);
    // Both marks must be set before Release: one makes it delete the object, the other leaves an
    // error behind in the slot.
    obj->SetError();
    obj->DeleteOnRelease();
    h.Install(&a, obj, &e);
    h.Release();
    EXPECT_EQ(gone, 1);
    EXPECT_EQ(h.Get(&a, &e), nullptr);
    // A name whose object is gone is reported as Deleted, while a name that was never installed
    // gives NoSuch.
    EXPECT_TRUE(e.CheckId(MsgOs::Deleted));
    EXPECT_GE(h.AnyErrors(&a), 1);
    // Reading the errors also clears them, so a second call returns 0.
    EXPECT_EQ(h.AnyErrors(&a), 0);

    Error none;
    StrBuf b = Name("b");
    EXPECT_EQ(h.Get(&b, &none), nullptr);
    EXPECT_TRUE(none.CheckId(MsgOs::NoSuch));
    h.SetError(&b, &none);
    // Setting an error on an unknown name creates a slot for it, so the error can be fetched later
    // without any object.
    EXPECT_NE(h.Find(&b), nullptr);
    EXPECT_EQ(h.AnyErrors(&b), 1);
    EXPECT_EQ(h.AnyErrors(&b), 0);
    StrBuf unknown = Name("unknown");
    EXPECT_EQ(h.AnyErrors(&unknown), 0);
}

struct CountingReport : ProgressReport
{
    void DoReport(int final) override { reports.push_back(final); }
    std::vector<int> reports;
};

TEST(ProgressReport, ThrottledExceptTheFinalReport)
{
    CountingReport r;
    r.Increment(1);
    r.Increment(1);
    EXPECT_TRUE(r.reports.empty()); // within 500 ms of the start
    // The final flag bypasses the throttle, so this report comes although the interval has not
    // passed.
    r.Position(10, 1);
    ASSERT_EQ(r.reports.size(), 1u);
    EXPECT_EQ(r.reports[0], 1);
    // Waits just past the 500 ms interval. The first increment then reports and starts a new
    // interval, which swallows the other two.
    usleep(510 * 1000);
    r.Increment(1);
    r.Increment(1);
    r.Increment(1);
    EXPECT_EQ(r.reports.size(), 2u); // one report for three increments
}

TEST(Random, StaysInBounds)
{
    for (int i = 0; i < 1000; ++i) {
        // Both bounds are inclusive, so eight values from -3 to 4 are possible.
        int v = Random::Integer(-3, 4);
        ASSERT_GE(v, -3);
        ASSERT_LE(v, 4);
    }
    StrBuf s;
    Random::String(&s, 64, 'a', 'f');
    ASSERT_EQ(s.Length(), 64);
    for (int i = 0; i < s.Length(); ++i)
        ASSERT_TRUE(s[i] >= 'a' && s[i] <= 'f');
}

TEST(Tracker, LevelsAndThresholds)
{
    Tracker t(9);
    EXPECT_EQ(t.Over(20, 9999), 0);
    // The tracker was asked for level 9 but works at 5.
    EXPECT_EQ(t.Level(), 5);
    // The threshold itself counts as over: 9999 is still below and 10000 is not.
    EXPECT_EQ(t.Over(20, 10000), 1);
    Tracker off(-1);
    // A tracker made with -1 stays silent even for a huge value.
    EXPECT_EQ(off.Over(58, 999999999), 0);
    Tracker low(1);
    EXPECT_EQ(low.Over(60, 1), 1);
    Tracker mid(3);
    EXPECT_EQ(mid.Over(58, 9999999), 0);
    EXPECT_EQ(mid.Over(58, 10000000), 1);
    // The values sit on both sides of each step: the level rises at 5, 100 and 1000 users.
    int users[] = {4, 5, 99, 100, 999, 1000};
    int levels[] = {2, 3, 3, 4, 4, 5};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Tracker::UsersToLevel(users[i]), levels[i]);
}

TEST(Ident, MessageLines)
{
    Ident id;
    EXPECT_EQ(std::string(id.GetIdent()).substr(0, 4), "@(#)");
    StrBuf m;
    id.GetMessage(&m, 0);
    std::string text = m.Text();
    EXPECT_NE(text.find("Version of OpenSSL Libraries: OpenSSL"), std::string::npos);
    EXPECT_NE(text.find("Parallel sync threading built-in.\n"), std::string::npos);
    // The + 4 skips the "@(#)" marker checked above, as the message shows the identification
    // without it.
    EXPECT_NE(text.find("Rev. " + std::string(id.GetIdent() + 4) + " ("), std::string::npos);
    id.GetMessage(&m, 2);
    EXPECT_NE(std::string(m.Text()).find("Using no memory manager.\n"), std::string::npos);
}

// What Python's json module makes of the bytes, decoded with surrogateescape so that malformed
// bytes come through unchanged, as JsonDumpString leaves them.
std::string PythonJson(const std::string &bytes)
{
    // The bytes are passed as hex so that quotes, backslashes and zero bytes need no escaping in
    // the shell command.
    std::string hex;
    char b[3];
    // The byte must be unsigned: a negative char would be widened and printed as ffffffe2 instead
    // of e2, which does not fit b.
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        hex += b;
    }
    std::string cmd = "/usr/bin/python3 -c \"import json,sys;"
                      "s=bytes.fromhex('" +
                      hex +
                      "').decode('utf-8','surrogateescape');"
                      "sys.stdout.buffer.write(json.dumps(s).encode('ascii','backslashreplace'))\"";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

TEST(Json, DumpStringMatchesPython)
{
    const std::string cases[] = {
        "plain",       "q\"b\\s",      std::string("\0\x01\x1f\x7f", 4),
        "\b\t\n\f\r",  "\xe2\x82\xac", "\xf0\x9f\x98\x80 smile",
        "caf\xc3\xa9",
    };
    for (const auto &c : cases) {
        StrBuf out;
        JsonDumpString(out, c.data(), static_cast<int>(c.size()));
        EXPECT_EQ(std::string(out.Text()), PythonJson(c)) << c;
        EXPECT_EQ(JsonStringIsValidUtf8(c.data(), static_cast<int>(c.size())), 1);
    }
    StrBuf lone;
    // A lead byte without its continuation is copied as it is between the quotes, not escaped or
    // dropped.
    JsonDumpString(lone, "\xe2", 1);
    EXPECT_EQ(std::string(lone.Text()), "\"\xe2\"");
    StrBuf del;
    JsonDumpString(del, "\x7f", 1);
    EXPECT_STREQ(del.Text(), "\"\\u007f\"");
    StrBuf u;
    // Only the low 16 bits are written, so 0x1ABCD gives abcd. A code point above U+FFFF has to be
    // split into two surrogates first, as U+1F600 is into d83d and de00.
    JsonDumpUEscape(u, 0x1ABCD);
    EXPECT_STREQ(u.Text(), "\\uabcd");
}

TEST(Json, Utf8Validation)
{
    struct Case
    {
        std::string bytes;
        // The refused sequences would decode to something if taken at face value: c0 af to the
        // slash 0x2F, ed a0 80 to the surrogate U+D800, and f4 90 80 80 to 0x110000.
        int valid;
    } cases[] = {
        {"", 1},
        {"\xc0\xaf", 0},         // overlong
        {"\xe0\x80\xaf", 0},     // overlong
        {"\xed\xa0\x80", 0},     // surrogate
        {"\xf4\x90\x80\x80", 0}, // above U+10FFFF
        {"\xf8\x88\x80\x80", 0}, // no such lead byte
        {"\x80", 0},             // continuation first
        {"\xe2\x82", 0},         // cut short
        {"\xf4\x8f\xbf\xbf", 1}, // U+10FFFF
        {"\xef\xbf\xbf", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(JsonStringIsValidUtf8(c.bytes.data(), static_cast<int>(c.bytes.size())), c.valid);
    // A negative length counts as empty input: the byte, which could not stand alone, is not
    // judged.
    EXPECT_EQ(JsonStringIsValidUtf8("\xc0", -1), 1);
}

} // namespace
