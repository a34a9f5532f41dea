// Tnode: look-ups before and after trimming, the span of trimmed tables and the memory counters.
#include "support/tnode.h"

#include <gtest/gtest.h>

namespace {

// Only the addresses are used: each insert stores its own slot, so a look-up that returns the
// wrong entry is told apart from a right one.
int values[8];

TEST(Tnode, LooksUpTheSameBeforeAndAfterTrim)
{
    // Both counters are shared by all Tnodes, so the tests compare differences from a starting
    // value.
    int nodesBefore = Tnode::nodes;
    int memBefore = Tnode::memuse;
    {
        Tnode root;
        const char *keys[] = {"echo", "flush1", "flush2", "compress1", "e", "\xc3\xa9t\xc3\xa9"};
        for (int i = 0; i < 6; ++i)
            root.insert(keys[i], &values[i]);
        root.insert("", &values[6]);
        root.insert("echo", &values[7]); // replaces

        // The root, then 4 for "echo" ("e" reuses its first), 6 + 1 for "flush1/2", 9 and 5.
        EXPECT_EQ(Tnode::nodes - nodesBefore, 1 + 4 + 6 + 1 + 9 + 5);

        struct Case
        {
            const char *key;
            int *value;
        };
        // After Trim the root spans 'c' (0x63) to 0xc3. So "\x01" falls below the span, "\xff"
        // above it, and "zzz" and "\x7f" hit empty entries inside it. "flush" ends on an inner
        // node without a value, and "echoes" runs on past a leaf.
        const Case cases[] = {
            {"echo", &values[7]},      {"flush1", &values[1]}, {"flush2", &values[2]},
            {"compress1", &values[3]}, {"e", &values[4]},      {"\xc3\xa9t\xc3\xa9", &values[5]},
            {"", &values[6]},          {"flush", nullptr},     {"flush3", nullptr},
            {"echoes", nullptr},       {"zzz", nullptr},       {"\x01", nullptr},
            {"\x7f", nullptr},         {"\xff", nullptr},
        };
        for (const Case &c : cases)
            EXPECT_EQ(root.search(c.key), c.value) << c.key;

        int untrimmed = Tnode::memuse;
        root.Trim();
        EXPECT_LT(Tnode::memuse, untrimmed);
        for (const Case &c : cases)
            EXPECT_EQ(root.trimsearch(c.key), c.value) << c.key;
    }
    EXPECT_EQ(Tnode::nodes, nodesBefore);
    // The tables shrank in between, so destruction has to subtract the trimmed sizes, not the full
    // ones.
    EXPECT_EQ(Tnode::memuse, memBefore);
}

TEST(Tnode, TrimmedTablesSpanFirstToLastChild)
{
    int memBefore = Tnode::memuse;
    Tnode root;
    root.insert("b", &values[0]);
    root.insert("d", &values[1]);
    // Covers three full tables of 256 entries: the root, "b" and "d". Trimming gives back 2024 +
    // 4096 = 6120 bytes.
    int full = Tnode::memuse - memBefore;
    root.Trim();
    // Root keeps b..d (3 entries); the two leaves lose their tables.
    EXPECT_EQ(full - (Tnode::memuse - memBefore), 8 * (256 - 3) + 2 * 8 * 256);
    EXPECT_EQ(root.trimsearch("a"), nullptr);
    EXPECT_EQ(root.trimsearch("c"), nullptr);
    EXPECT_EQ(root.trimsearch("e"), nullptr);
    EXPECT_EQ(root.trimsearch("d"), &values[1]);
    // The first "b" reaches a leaf that has no table left for the second.
    EXPECT_EQ(root.trimsearch("bb"), nullptr);

    Tnode empty;
    empty.Trim();
    EXPECT_EQ(empty.trimsearch(""), nullptr);
    EXPECT_EQ(empty.trimsearch("x"), nullptr);
}

} // namespace
