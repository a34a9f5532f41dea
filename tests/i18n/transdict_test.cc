// TransDict and TransDictQues over a UTF-8 dictionary, seen as Shift-JIS and as winansi.
#include <gtest/gtest.h>
#include <string>

#include "i18n/charsetcvt.h"
#include "i18n/transdict.h"
#include "i18n/transdictques.h"
#include "msgs/msgsupp.h"
#include "support/error.h"
#include "support/strdict.h"

namespace {

using C = CharSetApi;

std::string S(const StrPtr *p)
{
    return p ? std::string(p->Text(), p->Length()) : "<null>";
}

std::string Text(const Error &e)
{
    StrBuf b;
    e.Fmt(b);
    return std::string(b.Text(), b.Length());
}

struct TransDictTest : testing::Test
{
    StrBufDict inner;
    Error e;
    TransDict sjis{&inner, CharSetCvt::FindCvt(C::UTF_8, C::SHIFTJIS), &e};
};

TEST_F(TransDictTest, WritesConvertInwardAndReadsComeFromTheCache)
{
    sjis.SetVar("name", "\x82\xA0"); // hiragana a
    EXPECT_FALSE(e.Test());
    EXPECT_EQ(S(inner.GetVar("name")), "\xE3\x81\x82");
    EXPECT_EQ(sjis.GetVarCount(), 1);
    EXPECT_EQ(S(sjis.GetVar("name")), "\x82\xA0");
    sjis.SetVar("name", "b");
    EXPECT_EQ(S(sjis.GetVar("name")), "b");
    sjis.SetVar("count", 42);
    EXPECT_EQ(S(inner.GetVar("count")), "42");

    // A value read once is served from the cache, whatever the inner dictionary does later.
    inner.SetVar("later", "\xE3\x81\x82");
    EXPECT_EQ(S(sjis.GetVar("later")), "\x82\xA0");
    inner.RemoveVar("later");
    inner.SetVar("later", "x");
    EXPECT_EQ(S(sjis.GetVar("later")), "\x82\xA0");
    EXPECT_EQ(S(sjis.GetVar("absent")), "<null>");
    EXPECT_FALSE(e.Test());
}

TEST_F(TransDictTest, UntranslatableValuesNameTheVariableOnly)
{
    inner.SetVar("password", "s\xC3\xA9"
                             "cret"); // e-acute has no Shift-JIS form
    EXPECT_EQ(S(sjis.GetVar("password")), "<null>");
    EXPECT_EQ(sjis.LastTransErr(), CharSetCvt::NOMAPPING);
    ASSERT_TRUE(e.Test());
    EXPECT_TRUE(e.CheckId(MsgSupp::NoTransVar));
    const std::string shown = Text(e);
    EXPECT_EQ(shown, "No Translation for parameter 'password' value '(not shown)'!");
    // Neither the text nor its bytes in hex leave the dictionary.
    EXPECT_EQ(shown.find("cret"), std::string::npos);
    EXPECT_EQ(shown.find("C3A9"), std::string::npos);

    // A required variable missing for this reason is reported as a translation failure...
    Error caller;
    EXPECT_EQ(sjis.GetVar("password", &caller), nullptr);
    EXPECT_TRUE(caller.CheckId(MsgSupp::NoTransVar));
    // ...and one that is simply absent as every dictionary reports it; the sink is cleared.
    Error missing;
    EXPECT_EQ(sjis.GetVar("nothere", &missing), nullptr);
    EXPECT_TRUE(missing.CheckId(MsgSupp::NoParm));
    EXPECT_FALSE(e.Test());

    // Nothing of an untranslatable write is stored, inside or in the cache.
    sjis.SetVar("w", "\x85\x40");
    EXPECT_TRUE(e.CheckId(MsgSupp::NoTransVar));
    EXPECT_EQ(inner.GetVar("w"), nullptr);
    EXPECT_EQ(sjis.GetVarCount(), 0);
    // A write cut inside a character fails the same way.
    sjis.SetVar("w", "a\x82");
    EXPECT_EQ(sjis.LastTransErr(), CharSetCvt::PARTIALCHAR);
    EXPECT_TRUE(e.CheckId(MsgSupp::NoTransVar));
}

TEST_F(TransDictTest, IterationSubstitutesWhatCannotBeTranslated)
{
    inner.SetVar("ok", "\xE3\x81\x82");
    inner.SetVar("bad", "\xC3\xA9");
    inner.SetVar("\xC3\xA9t\xC3\xA9", "x");
    struct Row
    {
        const char *var, *val;
        bool error;
    } rows[] = {
        {"ok", "\x82\xA0", false}, {"bad", "untranslatable", true}, {"variable2", "x", true}};
    for (int i = 0; i < 3; i++) {
        StrRef var, val;
        ASSERT_EQ(sjis.GetVar(i, var, val), 1);
        EXPECT_EQ(S(&var), rows[i].var);
        EXPECT_EQ(S(&val), rows[i].val);
        EXPECT_EQ(e.Test() != 0, rows[i].error) << i;
        EXPECT_EQ(sjis.GetVarCount(), i + 1); // each call appends its pair
    }
    StrRef var, val;
    EXPECT_EQ(sjis.GetVar(3, var, val), 0);
}

TEST(TransDict, WinansiArgumentsStopAtTheFirstUntranslatable)
{
    StrBufDict inner;
    Error e;
    TransDict ansi(&inner, CharSetCvt::FindCvt(C::UTF_8, C::WIN_US_ANSI), &e);
    char a[] = "\x80", b[] = "\x81", c[] = "c"; // euro sign; a byte winansi leaves undefined
    char *argv[] = {a, b, c};
    ansi.SetArgv(3, argv);
    EXPECT_TRUE(e.CheckId(MsgSupp::NoTransVar));
    ASSERT_EQ(inner.GetVarCount(), 1);
    StrRef var, val;
    inner.GetVar(0, var, val);
    EXPECT_EQ(S(&var), "");
    EXPECT_EQ(S(&val), "\xE2\x82\xAC");

    // Without a sink every argument is tried, and the failures only leave their error code.
    StrBufDict quiet;
    TransDict noSink(&quiet, CharSetCvt::FindCvt(C::UTF_8, C::WIN_US_ANSI), nullptr);
    noSink.SetArgv(3, argv);
    EXPECT_EQ(quiet.GetVarCount(), 2);
    EXPECT_EQ(noSink.GetVar("none"), nullptr);
    noSink.SetVar("x", "\x81");
    EXPECT_EQ(noSink.LastTransErr(), CharSetCvt::NOMAPPING);
}

TEST_F(TransDictTest, QuestionMarkView)
{
    inner.SetVar("m", "a\xC3\xA9"
                      "b\xE3\x81\x82");
    inner.SetVar("cut", "a\xE3\x81");
    TransDictQues ques(sjis);
    EXPECT_EQ(S(ques.GetVar("m")), "a?b\x82\xA0");
    EXPECT_EQ(S(ques.GetVar("cut")), "<null>");
    EXPECT_EQ(S(ques.GetVar("none")), "<null>");
    inner.RemoveVar("m");
    inner.SetVar("m", "new");
    EXPECT_EQ(S(ques.GetVar("m")), "new"); // read afresh each time

    // Iteration converts strictly and ends at a value it cannot convert.
    StrBufDict in2;
    TransDict d2(&in2, CharSetCvt::FindCvt(C::UTF_8, C::SHIFTJIS), nullptr);
    in2.SetVar("\xE3\x81\x82", "\xE3\x81\x82");
    in2.SetVar("q", "\xC3\xA9");
    TransDictQues q2(d2);
    StrRef var, val;
    ASSERT_EQ(q2.GetVar(0, var, val), 1);
    EXPECT_EQ(S(&var), "\xE3\x81\x82"); // the name is not converted
    EXPECT_EQ(S(&val), "\x82\xA0");
    EXPECT_EQ(q2.GetVar(1, var, val), 0);
}

} // namespace
