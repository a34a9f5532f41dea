// StrOps::CheckStr: the identifier rules, by flag bit, and the messages they report.
#include <gtest/gtest.h>

#include <string>

#include "msgs/msgdm.h"
#include "msgs/msgdm2.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/strops.h"
#include "support/zvtunable.h"

namespace {

// Each row runs on a fresh StrBuf and Error, so nothing carries over from one to the next. Rows
// that repeat a text under different flags show which bit decides: "123" is refused with 0 and
// accepted with 0x800, and "//depot//a" is refused with 0x04 but accepted once 0x08 is added.
TEST(StrOpsCheckStr, Rules)
{
    const struct
    {
        const char *text;
        int flags;
        const ErrorId *want; // null: accepted
    } cases[] = {
        {"123", 0, &MsgDm::IdNumber},
        {"123", 0x800, nullptr},
        {"", 0, &MsgDm::IdEmpty},
        {"", 0x02, &MsgDm::IdNumber},
        {"", 0x02 | 0x800, nullptr},
        {"-x", 0, &MsgDm::IdHasDash},
        {"-1", 0x40, nullptr},
        {"a\tb", 0, &MsgDm::IdNonPrint},
        {"a\x7f", 0, &MsgDm::IdNonPrint},
        {"a b", 0, nullptr},
        {"a b", 0x2000, &MsgDm2::IdHasWhitespace},
        {"a@b", 0, &MsgDm::IdHasRev},
        {"a#b", 0x10, nullptr},
        {"a/b", 0, &MsgDm::IdHasSlash},
        {"//depot/a", 0x04, nullptr},
        {"//depot//a", 0x04, &MsgDm::IdNullDir},
        {"//depot/a/", 0x04, &MsgDm::IdNullDir},
        {"//depot//a", 0x04 | 0x08, nullptr},
        {"//depot/./a", 0x04, &MsgDm::IdRelPath},
        {"//depot/..", 0x04, &MsgDm::IdRelPath},
        {"//depot/..a", 0x04, nullptr},
        {"a...b", 0, &MsgDm::IdWild},
        {"a*", 0, &MsgDm::IdWild},
        {"a*", 0x20, nullptr},
        {"a..b", 0, nullptr},
        {"a%b", 0, nullptr},
        {"a%b", 0x400, &MsgDm::IdHasPercent},
        {"a%%1", 0x100, &MsgDm::IdWild},
        {"a,b", 0, nullptr},
        {"a,b", 0x200, &MsgDm::IdHasComma},
        {"a=b", 0x4000, &MsgDm2::IdHasEquals},
        {"\xe9t\xe9", 0, nullptr},
        {"12\xe9", 0, nullptr},
        {"abc", 0x80, nullptr},
        {"-\t*", 0x80, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " flags " + std::to_string(c.flags));
        StrBuf text(c.text);
        Error e;
        StrOps::CheckStr(&text, c.flags, &e);
        // An accepted row must stop here, because with no error recorded the lookup below would
        // ask for index -1.
        if (!c.want) {
            EXPECT_FALSE(e.Test());
            continue;
        }
        // ASSERT leaves the whole test on failure, so the rows after a wrongly accepted text are
        // not run.
        ASSERT_TRUE(e.Test());
        // The last recorded id is compared, so a text that broke several rules would be judged by
        // the final one reported.
        EXPECT_EQ(e.GetId(e.GetErrorCount() - 1)->code, c.want->code);
    }
}

TEST(StrOpsCheckStr, MessagesAndSideEffects)
{
    StrBuf text("123");
    Error e;
    StrOps::CheckStr(&text, 0, &e);
    StrBuf msg;
    e.Fmt(msg);
    EXPECT_EQ(std::string(msg.Text()), "Purely numeric name not allowed - '123'.");

    // Spaces become underscores in place with flag 0x01.
    StrBuf spaced("a b c");
    Error ok;
    StrOps::CheckStr(&spaced, 0x01, &ok);
    EXPECT_FALSE(ok.Test());
    EXPECT_STREQ(spaced.Text(), "a_b_c");

    // A null directory is reported and the walk goes on to what follows.
    StrBuf both("//a//b*");
    Error two;
    // Flag 0x04 lets the slashes through. The empty component between a and b is recorded first,
    // then the star after b, which fixes the order of the two ids.
    StrOps::CheckStr(&both, 0x04, &two);
    ASSERT_EQ(two.GetErrorCount(), 2);
    EXPECT_EQ(two.GetId(0)->code, MsgDm::IdNullDir.code);
    EXPECT_EQ(two.GetId(1)->code, MsgDm::IdWild.code);

    // An embedded NUL is refused unless flag 0x1000 allows it.
    StrBuf nul;
    // The explicit length of 5 keeps the NUL and the "cd" behind it as part of the text.
    nul.Set("ab\0cd", 5);
    Error bad;
    StrOps::CheckStr(&nul, 0, &bad);
    EXPECT_TRUE(bad.CheckId(MsgDm::IdEmbeddedNul));
    Error fine;
    StrOps::CheckStr(&nul, 0x1000, &fine);
    EXPECT_FALSE(fine.Test());
}

TEST(StrOpsCheckStr, LengthLimitIsTheTunable)
{
    StrBuf text(std::string(1025, 'a').c_str());
    Error e;
    StrOps::CheckStr(&text, 0, &e);
    EXPECT_TRUE(e.CheckId(MsgDm::IdTooLong));

    // The setting outlives this test, so it has to be unset at the end. The check in between is an
    // EXPECT, which does not return on failure, so the Unset is still reached. The same 1025
    // characters are refused before the change and accepted after it.
    zvtunable.Set("dm.maxkey=2048");
    Error ok;
    StrOps::CheckStr(&text, 0, &ok);
    EXPECT_FALSE(ok.Test());
    zvtunable.Unset("dm.maxkey");
}

} // namespace
