// The charset table, look-up by name and the guess from LANG (each guess in a forked child, so the
// test process's own environment stays as it is).
#include "i18n/charsetapi.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "i18n/globalcharset.h"
#include "support/strbuf.h"

namespace {

// One expected entry of the charset table. The test compares all four fields exactly: the number
// must give the name and the name must give the number back, and unicode must be 0 or 1, not just
// zero or non-zero. Granularity is the size of a code unit in bytes, so "utf16le" has 2 and
// "utf32" has 4.
struct Row
{
    int cs;
    const char *name;
    int granularity;
    int unicode;
};

const Row rows[] = {
    {0, "none", 1, 0},         {1, "utf8", 1, 1},           {2, "iso8859-1", 1, 0},
    {3, "utf16-nobom", 2, 1},  {4, "shiftjis", 1, 0},       {5, "eucjp", 1, 0},
    {6, "winansi", 1, 0},      {7, "winoem", 1, 0},         {8, "macosroman", 1, 0},
    {9, "iso8859-15", 1, 0},   {10, "iso8859-5", 1, 0},     {11, "koi8-r", 1, 0},
    {12, "cp1251", 1, 0},      {13, "utf16le", 2, 1},       {14, "utf16be", 2, 1},
    {15, "utf16le-bom", 2, 1}, {16, "utf16be-bom", 2, 1},   {17, "utf16", 2, 1},
    {18, "utf8-bom", 1, 1},    {19, "utf32-nobom", 4, 1},   {20, "utf32le", 4, 1},
    {21, "utf32be", 4, 1},     {22, "utf32le-bom", 4, 1},   {23, "utf32be-bom", 4, 1},
    {24, "utf32", 4, 1},       {25, "utf8unchecked", 1, 1}, {26, "utf8unchecked-bom", 1, 1},
    {27, "cp949", 1, 0},       {28, "cp936", 1, 0},         {29, "cp950", 1, 0},
    {30, "cp850", 1, 0},       {31, "cp858", 1, 0},         {32, "cp1253", 1, 0},
    {33, "cp737", 1, 0},       {34, "iso8859-7", 1, 0},     {35, "cp1250", 1, 0},
    {36, "cp852", 1, 0},       {37, "iso8859-2", 1, 0},
};

TEST(CharSetApi, TableBothWays)
{
    ASSERT_EQ(CharSetApi::CharSetCount(), 38);
    // Ties the list to the count, so that a charset added to the table can't go untested for want
    // of a row here.
    ASSERT_EQ(std::size(rows), 38u);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_STREQ(CharSetApi::Name(r.cs), r.name);
        EXPECT_EQ(CharSetApi::Lookup(r.name), r.cs);
        EXPECT_EQ(CharSetApi::Granularity(r.cs), r.granularity);
        EXPECT_EQ(CharSetApi::isUnicode(r.cs), r.unicode);
    }
    // Numbers just below and just above the valid range 0 to 37, and one far outside. A null name
    // or a granularity of 0 is how a caller learns that the number is no charset.
    for (int cs : {-1, 38, 1000}) {
        EXPECT_EQ(CharSetApi::Name(cs), nullptr);
        EXPECT_EQ(CharSetApi::Granularity(cs), 0);
        EXPECT_EQ(CharSetApi::isUnicode(cs), 0);
    }
    // Look-up takes the whole name and heeds case: a trailing blank, an added digit or a hyphen is
    // enough to miss.
    for (const char *bad : {"UTF8", "utf-8", "", "utf8 ", "none2"})
        EXPECT_EQ(CharSetApi::Lookup(bad), -1) << bad;
}

// Discover (through Lookup "auto") with LANG set, or unset when lang is null, in a child.
int DiscoverIn(const char *lang)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (lang)
            setenv("LANG", lang, 1);
        else
            unsetenv("LANG");
        // The result travels as the exit status, which keeps only eight bits: 0 to 37 pass
        // unchanged, while a -1 would arrive as 255. _exit skips exit handlers and stdio flushing,
        // so output buffered before the fork isn't printed twice.
        _exit(CharSetApi::Lookup("auto"));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives -1, which no case expects.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CharSetApi, DiscoverFromLang)
{
    // The part after the dot decides, and "@" ends it. "EUC-JP" and "euc-jp" both give 5, but
    // "eucJP" is unknown and falls back to 1. Names match whole: "ISO8859-150" is neither
    // "ISO8859-15" nor "ISO8859-1".
    struct Case
    {
        const char *lang;
        int cs;
    } cases[] = {
        {nullptr, 1},
        {"", 1},
        {"C", 1},
        {"POSIX", 1},
        {"en_US", 1},
        {"ja_JP.eucJP", 1},
        {"ja_JP.EUC-JP", 5},
        {"ja_JP.euc-jp@x", 5},
        {"en_US.utf-8@euro", 1},
        {"de_DE.ISO8859-1", 2},
        {"pl_PL.iso8859-2", 37},
        {"ru_RU.ISO8859-5", 10},
        {"el_GR.ISO8859-7", 34},
        {"fr_FR.ISO8859-15@euro", 9},
        {"fr_FR.ISO8859-1", 2},
        {"ja_JP.JISX0201.1976-0", 4},
        {"ja_JP.JISX0208.1983-0", 4},
        {"zh_CN.GB2312.1980-0", 28},
        {"zh_CN.gb18030", 28},
        {"ko_KR.KSC5601.1987-0", 27},
        {"ko_KR.KSC5601", 1},
        {"de_DE.ISO8859-150", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DiscoverIn(c.lang), c.cs) << (c.lang ? c.lang : "(unset)");
}

TEST(CharSetApi, NormalizeLanguage)
{
    struct Case
    {
        const char *in, *out;
    } cases[] = {
        {"jp", "ja-JP"},    {"en_us.UTF-8", "en-US"},       {"de", "de"},
        {"fr_ca", "fr-CA"}, {"pt_br.ISO8859-1@x", "pt-BR"}, {"abcd", "abcd"},
    };
    for (const Case &c : cases) {
        StrBuf b(c.in);
        CharSetApi::NormalizeLanguage(b);
        EXPECT_STREQ(b.Text(), c.out) << c.in;
        // The text is edited in place, so the stored length has to shrink with it: "en_us.UTF-8"
        // goes from 11 characters to 5.
        EXPECT_EQ(b.Length(), int(strlen(c.out)));
    }
}

TEST(GlobalCharSet, ThreadAlternate)
{
    GlobalCharSet::Set(5);
    EXPECT_EQ(GlobalCharSet::Get(), 5);
    // Switching the alternate on starts it from the shared value, so Get still gives 5. From then
    // on Set changes this thread's value alone, and globCharSet stays at 5 while Get gives 9.
    GlobalCharSet::UseAlt(true);
    EXPECT_EQ(GlobalCharSet::Get(), 5);
    GlobalCharSet::Set(9);
    EXPECT_EQ(GlobalCharSet::Get(), 9);
    EXPECT_EQ(GlobalCharSet::globCharSet.load(), 5);
    GlobalCharSet::UseAlt(false);
    EXPECT_EQ(GlobalCharSet::Get(), 5);

    // Another thread's switch and changes stay on that thread.
    int seen = -1;
    std::thread([&] {
        GlobalCharSet::UseAlt(true);
        GlobalCharSet::Set(7);
        seen = GlobalCharSet::Get();
    }).join();
    EXPECT_EQ(seen, 7);
    EXPECT_EQ(GlobalCharSet::Get(), 5);
    // The alternate is off again on this thread, so this resets the shared value for tests that
    // run later in the same process.
    GlobalCharSet::Set(0);
}

} // namespace
