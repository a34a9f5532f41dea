// The character steppers on boundary cases: each lead-byte class, characters cut by the end of a
// bounded text, and characters cut by the NUL of an unbounded one.
#include "i18n/charstep.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "i18n/charsetapi.h"

namespace {

// Character lengths of a text, stepping a bounded stepper to its end.
std::string Lengths(int cs, const std::string &text, int *overrun = nullptr)
{
    std::string buf = text;
    char *start = buf.data(), *end = start + buf.size();
    std::unique_ptr<CharStep> step(CharStep::Create(start, cs, end));
    std::string out;
    while (step->Ptr() < end) {
        char *was = step->Ptr();
        step->Next();
        out += char('0' + (step->Ptr() - was));
    }
    if (overrun)
        *overrun = step->Overrun();
    return out;
}

struct Case
{
    int cs;
    const char *text;
    const char *lengths;
    int overrun;
};

TEST(CharStep, BoundedByLeadByte)
{
    const Case cases[] = {
        {CharSetApi::UTF_8, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", "12341", 0},
        {CharSetApi::UTF_8, "\x80\xBF\xFE\xFF", "1111", 0},
        {CharSetApi::UTF_8, "\xF8\x80\x80\x80\x80\xFC\x80\x80\x80\x80\x80", "56", 0},
        {CharSetApi::UTF_8, "\xE2\x82", "2", 1},
        {CharSetApi::UTF_8, "a\xF0", "11", 3},
        {CharSetApi::SHIFTJIS, "\x81\x40\x9F\xFC\xE0\x40\xEF\xFC\xA0\xDF\xF0\x80", "22221111", 0},
        {CharSetApi::SHIFTJIS, "a\x81", "11", 1},
        {CharSetApi::EUCJP, "\x8E\xA1\x8F\xA1\xA1\xA1\xA1\xFE\xFE\xA0\x7F", "232211", 0},
        {CharSetApi::EUCJP, "\x8F\xA1", "2", 1},
        {CharSetApi::CP949, "\x81\x41\xFD\xFE\xC9\x80\xFE", "22111", 0},
        {CharSetApi::CP949, "\xB0", "1", 1},
        {CharSetApi::ISO8859_1, "\xE9\x81\x00x", "1111", 0},
        {CharSetApi::CP936, "\x81\x40", "11", 0}, // made by its converter, not by Create
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.cs << " " << testing::PrintToString(std::string(c.text)));
        std::string text = c.text;
        if (c.cs == CharSetApi::ISO8859_1)
            text.assign("\xE9\x81\0x", 4);
        int overrun = -1;
        EXPECT_EQ(Lengths(c.cs, text, &overrun), c.lengths);
        EXPECT_EQ(overrun, c.overrun);
    }
}

TEST(CharStep, CN)
{
    char text[] = "\x81\x40\xFE\xFE\x80\x81";
    CharStepCN step(text, text + 6);
    EXPECT_EQ(step.Next(), text + 2);
    EXPECT_EQ(step.Next(), text + 4);
    EXPECT_EQ(step.Next(), text + 5);
    EXPECT_EQ(step.Next(), text + 6);
    EXPECT_EQ(step.Overrun(), 1);
}

TEST(CharStep, UnboundedStopsOnNul)
{
    struct NulCase
    {
        int cs;
        std::string text; // a character cut by the NUL at offset stop
        int stop;
    } cases[] = {
        {CharSetApi::UTF_8, std::string("\xE2\x82\0z", 4), 2},
        {CharSetApi::UTF_8, std::string("\xF0\0z", 3), 1},
        {CharSetApi::SHIFTJIS, std::string("\x81\0z", 3), 1},
        {CharSetApi::EUCJP, std::string("\x8F\xA1\0z", 4), 2},
        {CharSetApi::CP949, std::string("\xB0\0z", 3), 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.cs);
        std::unique_ptr<CharStep> step(CharStep::Create(c.text.data(), c.cs));
        EXPECT_EQ(step->Next(), c.text.data() + c.stop);
        // Next(count) stops at the NUL too.
        std::unique_ptr<CharStep> again(CharStep::Create(c.text.data(), c.cs));
        EXPECT_EQ(again->Next(10), c.text.data() + c.stop);
    }
}

TEST(CharStep, CountsAndSteps)
{
    char text[] = "a\xC3\xA9\xE2\x82\xAC!";
    char *end = text + sizeof(text) - 1;
    std::unique_ptr<CharStep> s(CharStep::Create(text, CharSetApi::UTF_8, end));
    EXPECT_EQ(s->Next(0), text);
    EXPECT_EQ(s->Next(-3), text);
    EXPECT_EQ(s->Next(2), text + 3);
    EXPECT_EQ(s->Next(100), end);
    EXPECT_EQ(s->Overrun(), 0);

    std::unique_ptr<CharStep> c(CharStep::Create(text, CharSetApi::UTF_8, end));
    EXPECT_EQ(c->CountChars(text), 0);
    EXPECT_EQ(c->CountChars(text + 4), 3); // the third character passes the stop
    std::unique_ptr<CharStep> d(CharStep::Create(text, CharSetApi::UTF_8, end));
    EXPECT_EQ(d->CountChars(end), 4);
    // A stop past a bounded end does not loop.
    std::unique_ptr<CharStep> e(CharStep::Create(text, CharSetApi::UTF_8, text + 2));
    EXPECT_EQ(e->CountChars(end), 2);
    EXPECT_EQ(e->Ptr(), text + 2);
    EXPECT_EQ(e->Overrun(), 1);
}

} // namespace
