// The text-keyed trees of the file handlers: one follows the process-wide case mode, the other
// never folds case and collects offsets per key.
#include <gtest/gtest.h>

#include "client/strinttree.h"
#include "support/error.h"
#include "support/strptr.h"

namespace {

struct CaseMode
{
    explicit CaseMode(int mode) : saved(StrPtr::CaseUsage()) { StrPtr::caseUse = mode; }
    ~CaseMode() { StrPtr::caseUse = saved; }
    int saved;
};

TEST(StrIntTree, KeysFollowTheCaseModeAndAPutReplacesTheValue)
{
    for (int mode : {0, 1}) {
        CaseMode m(mode);
        StrIntTree tree;
        Error e;
        ASSERT_TRUE(tree.Put("A", 1, &e));
        ASSERT_TRUE(tree.Put("a", 2, &e));
        EXPECT_EQ(tree.Count(), mode ? 1 : 2) << mode;
        ASSERT_TRUE(tree.Get("A"));
        EXPECT_EQ(tree.Get("A")->value, mode ? 2 : 1) << mode;
        EXPECT_FALSE(tree.Get("b"));
    }
}

TEST(StrIntsTree, KeysAreExactAndOffsetsGatherUnderTheirKey)
{
    CaseMode m(1);
    StrIntsTree tree;
    Error e;
    StrIntsNode *upper = tree.Put("A", &e);
    StrIntsNode *lower = tree.Put("a", &e);
    ASSERT_TRUE(upper && lower);
    EXPECT_NE(upper, lower);
    EXPECT_EQ(tree.Count(), 2);
    for (long long off = 0; off < 10; ++off)
        upper->Append(off << 40);        // 64-bit offsets survive
    EXPECT_EQ(tree.Put("A", &e), upper); // a second put keeps what was gathered
    ASSERT_EQ(tree.Get("A")->offsets.size(), 10u);
    EXPECT_EQ(tree.Get("A")->offsets[9], 9LL << 40);
    EXPECT_TRUE(tree.Get("a")->offsets.empty());
    EXPECT_FALSE(tree.Get("AA"));
}

} // namespace
