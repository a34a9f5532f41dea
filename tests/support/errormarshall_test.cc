// Error's marshalled forms: exact layouts, round trips of all three, and a bounded fuzz of each
// un-marshaller over random and mutated data (run under ASan in CI).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/error.h"
#include "support/strbuf.h"
#include "support/strdict.h"
#include "support/strops.h"
#include "support/strref.h"

namespace {

using namespace std::string_literals;

// Checks that an Error survives each of three marshalled forms and that damaged input is refused
// or bounded. Form 0 is a run of zero-terminated decimal fields followed by a text block, form 1 a
// set of codeN and fmtN variables beside the arguments, and form 2 packed binary integers and
// strings. Sample supplies the error that the round trips and the fuzz test start from, and Text
// reduces an Error to its finished sentences for comparison. The fuzz test hands whatever the
// un-marshallers produced to Use.
const ErrorId OpenFailed = {ErrorOf(8, 5, E_FAILED, 34, 2), "Can't open %file%%'#'%%rev%."};
const ErrorId Retry = {ErrorOf(3, 7, E_WARN, 38, 1), "[%count% - retry|Retry] later %'(100%)'%."};
const ErrorId Progress = {ErrorOf(1, 9, E_INFO, 0, 1), "%value% done"};
const ErrorId Two = {ErrorOf(6, 2, E_FAILED, 1, 2), "%a% and %b%"};

std::string S(const StrPtr &s)
{
    return std::string(s.Text(), s.Length());
}

std::string Text(const Error &e)
{
    StrBuf b;
    e.Fmt(b);
    return S(b);
}

// An error of two messages whose arguments hold percent signs and brackets.
Error Sample()
{
    Error e;
    e.Set(OpenFailed) << "/a/100%.c"
                      << "3";
    // The later, milder message does not replace the overall result: E_FAILED and generic 34 from
    // OpenFailed stand, not E_WARN and 38, as the round trips check.
    e.Set(Retry) << "[2]";
    return e;
}

TEST(ErrorMarshall, EmptyError)
{
    Error e;
    StrBuf b0, b2;
    e.Marshall0(b0);
    e.Marshall2(b2);
    // With no message the header stops after the severity: one decimal field here, four zero bytes
    // in form 2.
    EXPECT_EQ(S(b0), "0\0"s);
    EXPECT_EQ(S(b2), "\0\0\0\0"s);
    StrBufDict d;
    e.Marshall1(d);
    EXPECT_EQ(d.GetVarCount(), 0);
}

TEST(ErrorMarshall, Form0Layout)
{
    Error e;
    // 100% becomes 100%% in the text block, so the sentence takes 10 characters and, with its zero
    // byte, the length field reads 11.
    e.Set(Progress) << "100%";
    StrBuf b;
    e.Marshall0(b);
    // Severity, generic, count, then the code without its argument count, the offset, and the
    // text block of the finished sentence with its percent sign doubled.
    char code[16];
    std::snprintf(code, sizeof code, "%d", Progress.code & ~0x0F000000);
    // Each field is its own literal because a digit right after a zero byte would otherwise extend
    // the octal escape: "1\00" is two characters, not three.
    EXPECT_EQ(S(b), "1\0"s
                    "0\0"s
                    "1\0"s +
                        code +
                        "\0"s
                        "0\0"s
                        "11\0"s
                        "100%% done\0"s);

    Error back;
    back.UnMarshall0(b);
    EXPECT_EQ(back.GetSeverity(), E_INFO);
    ASSERT_EQ(back.GetErrorCount(), 1);
    EXPECT_STREQ(back.GetId(0)->fmt, "100%% done");
    // Only the severity of the sent code remains; the first two ErrorOf arguments, 1 and 9 in
    // Progress, come back as 0.
    EXPECT_EQ(back.GetId(0)->code, ErrorOf(0, 0, E_INFO, 0, 0));
    EXPECT_EQ(Text(back), "100% done");

    // Several messages arrive as the sender's finished texts.
    Error sample = Sample();
    StrBuf many;
    sample.Marshall0(many);
    Error texts;
    texts.UnMarshall0(many);
    EXPECT_EQ(texts.GetErrorCount(), 2);
    EXPECT_EQ(texts.GetSeverity(), E_FAILED);
    EXPECT_EQ(texts.GetGeneric(), 34);
    EXPECT_EQ(Text(texts), Text(sample));
}

TEST(ErrorMarshall, Form0FillsPlaceholdersFromTrailingStrings)
{
    // A sender may place argument strings after a message's own text.
    std::string block = "file %s missing at %d (%x)\0/a/b\0"s
                        "7\0"s;
    // The header gives E_FAILED, generic 2 and one message with code 0 at offset 0, then the
    // block's length, which counts the two extra strings and the zero bytes: 34.
    std::string data = "3\0"s
                       "2\0"s
                       "1\0"s
                       "0\0"s
                       "0\0"s +
                       std::to_string(block.size()) + "\0"s + block;
    Error e;
    e.UnMarshall0(StrRef(data.data(), static_cast<int>(data.size())));
    EXPECT_EQ(e.GetSeverity(), E_FAILED);
    EXPECT_EQ(e.GetGeneric(), 2);
    // The strings fill %s and %d in order; %x finds none left and stays as written.
    EXPECT_EQ(Text(e), "file /a/b missing at 7 (%x)");
}

TEST(ErrorMarshall, Form1Variables)
{
    Error e = Sample();
    // These three must not travel: no placeholder names func, and codeX and fmtY only resemble the
    // numbered names. The list of names below shows them left out.
    e.GetDict()->SetVar("func", "client-Message");
    e.GetDict()->SetVar("codeX", "no");
    e.GetDict()->SetVar("fmtY", "no");
    StrBufDict d;
    e.Marshall1(d);

    std::vector<std::string> names;
    StrRef var, val;
    for (int i = 0; d.GetVar(i, var, val); i++)
        names.push_back(S(var));
    EXPECT_EQ(names,
              (std::vector<std::string>{"code0", "fmt0", "code1", "fmt1", "file", "rev", "count"}));
    EXPECT_EQ(S(*d.GetVar("code0")), std::to_string(OpenFailed.code));
    // Without the second argument the %'...'% quoting is resolved before sending, so %'#'% becomes
    // a bare #, while the placeholders stay open.
    EXPECT_EQ(S(*d.GetVar("fmt0")), "Can't open %file%#%rev%.");
    EXPECT_EQ(S(*d.GetVar("fmt1")), "[%count% - retry|Retry] later (100%).");
    EXPECT_EQ(S(*d.GetVar("file")), "/a/100%.c");

    StrBufDict raw;
    e.Marshall1(raw, 1);
    EXPECT_EQ(S(*raw.GetVar("fmt0")), OpenFailed.fmt);

    // Back again: the same messages and texts, the dictionary the arguments.
    Error back;
    back.UnMarshall1(raw);
    // No variable carries the severity or generic code, so both are worked out again from code0
    // and code1.
    EXPECT_EQ(back.GetSeverity(), E_FAILED);
    EXPECT_EQ(back.GetGeneric(), 34);
    ASSERT_EQ(back.GetErrorCount(), 2);
    EXPECT_EQ(back.GetId(1)->code, Retry.code);
    // The error points at the caller's dictionary instead of copying it, so raw has to outlive
    // back.
    EXPECT_EQ(back.GetDict(), &raw);
    EXPECT_EQ(Text(back), Text(e));

    // A gap in the numbering ends the messages.
    StrBufDict gap;
    gap.SetVar("code0", std::to_string(Two.code).c_str());
    gap.SetVar("fmt0", "first");
    gap.SetVar("code2", std::to_string(Two.code).c_str());
    gap.SetVar("fmt2", "third");
    Error one;
    one.UnMarshall1(gap);
    EXPECT_EQ(one.GetErrorCount(), 1);
}

TEST(ErrorMarshall, Form1RefusesUnknownSeverities)
{
    StrBufDict d;
    // The top four bits hold severity 15, above E_FATAL. Cast to int, the code is sent as the
    // negative decimal -268107776. Refusing this message does not end the list: code1 is still
    // read.
    d.SetVar("code0", std::to_string(static_cast<int>(0xF0000000u | (5 << 16))).c_str());
    d.SetVar("fmt0", "bad");
    d.SetVar("code1", std::to_string(Two.code).c_str());
    d.SetVar("fmt1", "good");
    Error e;
    e.UnMarshall1(d);
    ASSERT_EQ(e.GetErrorCount(), 1);
    EXPECT_EQ(e.GetSeverity(), E_FAILED);
    EXPECT_STREQ(e.FmtSeverity(), "error");
    EXPECT_EQ(Text(e), "good");
}

TEST(ErrorMarshall, Form2RoundTrip)
{
    Error e = Sample();
    StrBuf b;
    e.Marshall2(b);
    int before = e.GetDict()->GetVarCount();

    Error back;
    back.UnMarshall2(b);
    EXPECT_EQ(back.GetSeverity(), e.GetSeverity());
    EXPECT_EQ(back.GetGeneric(), e.GetGeneric());
    ASSERT_EQ(back.GetErrorCount(), 2);
    EXPECT_EQ(back.GetId(0)->code, OpenFailed.code);
    EXPECT_STREQ(back.GetId(1)->fmt, Retry.fmt);
    EXPECT_EQ(Text(back), Text(e));

    // The formats are read in place; a copy no longer needs the data.
    EXPECT_GE(back.GetId(0)->fmt, b.Text());
    EXPECT_LT(back.GetId(0)->fmt, b.Text() + b.Length());
    Error kept = back;
    // Overwrites the data that back's formats point into; from here only the copy may be
    // formatted.
    b.Fill("x", b.Length());
    EXPECT_EQ(Text(kept), Text(e));

    // Marshalling left the error as it was.
    EXPECT_EQ(e.GetDict()->GetVarCount(), before);
}

TEST(ErrorMarshall, Form2CarriesTheArgumentCursor)
{
    Error e;
    e.Set(Two) << "x";
    StrBuf b;
    e.Marshall2(b);
    // Two got one of its two arguments, so the position of the next one is sent as an extra
    // variable, present in the bytes but in neither error's dictionary afterwards.
    EXPECT_NE(S(b).find("errorMarshall2WalkOffset"), std::string::npos);
    EXPECT_EQ(e.GetDict()->GetVar("errorMarshall2WalkOffset"), nullptr);

    Error back;
    back.UnMarshall2(b);
    EXPECT_EQ(back.GetDict()->GetVar("errorMarshall2WalkOffset"), nullptr);
    // The restored position makes y fill %b%, not %a%.
    back << "y";
    EXPECT_EQ(Text(back), "x and y");
}

TEST(ErrorMarshall, Form2KeepsTwentyMessages)
{
    StrBuf b;
    StrOps::PackInt(b, E_FAILED);
    StrOps::PackInt(b, 1);
    StrOps::PackInt(b, 25);
    for (int i = 0; i < 25; i++) {
        StrOps::PackInt(b, Two.code);
        StrOps::PackString(b, StrRef(("m" + std::to_string(i)).c_str()));
        b.Append("", 1);
    }
    Error e;
    e.UnMarshall2(b);
    EXPECT_EQ(e.GetErrorCount(), 20);
    EXPECT_STREQ(e.GetId(19)->fmt, "m19");
    // What remains is read as name and value pairs, whatever it makes of them.
    EXPECT_GT(e.GetDict()->GetVarCount(), 0);
}

TEST(ErrorMarshall, RefusesDamagedHeaders)
{
    // Severity 9 is too high and -1 too low; the third header has a valid severity but claims no
    // messages.
    const std::string cases0[] = {"9\0"s
                                  "1\0"s
                                  "1\0"s,
                                  "-1\0"s
                                  "1\0"s,
                                  "3\0"s
                                  "1\0"s
                                  "0\0"s};
    for (const std::string &c : cases0) {
        Error e;
        e.UnMarshall0(StrRef(c.data(), static_cast<int>(c.size())));
        EXPECT_FALSE(e.Test());
        EXPECT_EQ(e.GetErrorCount(), 0);
    }

    StrBuf b;
    StrOps::PackInt(b, 7);
    StrOps::PackInt(b, 1);
    StrOps::PackInt(b, 1);
    Error e;
    e.UnMarshall2(b);
    EXPECT_EQ(e.GetSeverity(), E_EMPTY);

    // A negative string length is taken as empty; a format that runs to the end is copied.
    StrBuf neg;
    StrOps::PackInt(neg, E_WARN);
    StrOps::PackInt(neg, 0);
    StrOps::PackInt(neg, 2);
    StrOps::PackInt(neg, Two.code);
    // The reader must not step back by 100: it takes no bytes, then the zero byte, and so finds
    // the second code in its place.
    StrOps::PackInt(neg, -100);
    neg.Append("", 1);
    StrOps::PackInt(neg, Two.code);
    StrOps::PackInt(neg, 3);
    neg.Append("abc", 3);
    Error n;
    n.UnMarshall2(neg);
    ASSERT_EQ(n.GetErrorCount(), 2);
    EXPECT_STREQ(n.GetId(0)->fmt, "");
    EXPECT_STREQ(n.GetId(1)->fmt, "abc");
    EXPECT_TRUE(n.GetId(1)->fmt < neg.Text() || n.GetId(1)->fmt >= neg.Text() + neg.Length());
}

// Exercises what an un-marshalled error offers, so that ASan sees every pointer it kept.
void Use(Error &e)
{
    StrBuf out;
    e.Fmt(out, EF_CODE | EF_INDENT | EF_NEWLINE);
    e.Fmt(1, out, 0);
    for (int i = 0; i < e.GetErrorCount(); i++)
        ASSERT_NE(e.GetId(i), nullptr);
    e << "arg" << 42;
    Error copy = e;
    copy.Snap();
    copy.Fmt(out);
    StrBuf again;
    copy.Marshall0(again);
    copy.Marshall2(again);
    StrBufDict d;
    copy.Marshall1(d);
    EXPECT_LE(e.GetErrorCount(), 20);
    EXPECT_LE(e.GetSeverity(), E_FATAL);
    EXPECT_GE(e.GetSeverity(), E_EMPTY);
}

// Makes one to four random edits: replace a byte, erase up to eight, insert one, or cut the string
// short. Erasing past the end stops at the end, and a string cut to nothing ends the loop before
// rng() % s.size() would divide by zero.
std::string Mutate(std::string s, std::mt19937 &rng)
{
    std::uniform_int_distribution<int> byte(0, 255);
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < edits && !s.empty(); k++) {
        size_t at = rng() % s.size();
        switch (rng() % 4) {
        case 0:
            s[at] = static_cast<char>(byte(rng));
            break;
        case 1:
            s.erase(at, 1 + rng() % 8);
            break;
        case 2:
            s.insert(at, 1, static_cast<char>(byte(rng)));
            break;
        default:
            s.resize(at);
            break;
        }
    }
    return s;
}

TEST(ErrorMarshall, FuzzUnMarshallers)
{
    std::mt19937 rng(20261221);
    Error seed = Sample();
    // Leaves %b% unfilled, so the form 2 seed also carries the argument position for the edits to
    // hit.
    seed.Set(Two) << "only one";
    StrBuf f0, f2;
    seed.Marshall0(f0);
    seed.Marshall2(f2);
    const std::string valid0 = S(f0), valid2 = S(f2);

    for (int round = 0; round < 3000; round++) {
        std::string d0, d2;
        if (round % 3 == 0) {
            int len = static_cast<int>(rng() % 64);
            for (int i = 0; i < len; i++)
                d0 += static_cast<char>(rng() % 4 ? '0' + rng() % 10 : rng() % 256);
            d2 = d0;
        } else {
            d0 = Mutate(valid0, rng);
            d2 = Mutate(valid2, rng);
        }
        // Exactly the bytes, with no terminator after them to lean on.
        std::vector<char> b0(d0.begin(), d0.end()), b2(d2.begin(), d2.end());
        Error e0;
        e0.UnMarshall0(StrRef(b0.data(), static_cast<int>(b0.size())));
        Use(e0);
        Error e2;
        e2.UnMarshall2(StrRef(b2.data(), static_cast<int>(b2.size())));
        Use(e2);

        StrBufDict d;
        int vars = static_cast<int>(rng() % 6);
        for (int i = 0; i < vars; i++) {
            // Up to five variables share the numbers 0 to 3, so names can repeat, pairs can lack a
            // half and numbers can be missing.
            int index = static_cast<int>(rng() % 4);
            std::string value = rng() % 2 ? std::to_string(static_cast<int>(rng()))
                                          : Mutate("%a% [%b%|c] %'x'% %", rng);
            std::string name = (rng() % 2 ? "code" : "fmt") + std::to_string(index);
            d.SetVar(StrRef(name.c_str()), StrRef(value.c_str()));
        }
        // Declared after d, which it refers to, so it is destroyed first.
        Error e1;
        e1.UnMarshall1(d);
        Use(e1);
    }
}

} // namespace
