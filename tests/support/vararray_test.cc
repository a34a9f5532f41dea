// VarArray: the growth sequence, Reserve's report of a failed allocation, and the index rules.
#include "support/vararray.h"

#include <gtest/gtest.h>
#include <new>

#include "support/failalloc.h"

namespace {

int slotValue[1000];

TEST(VarArray, GrowsByHalfPlus75AndKeepsItsEntries)
{
    VarArray a;
    EXPECT_EQ(a.Capacity(), 0);
    EXPECT_EQ(a.Get(0), nullptr);

    // Each capacity is (3 * old + 150) / 2 in integer arithmetic: 0 gives 75, 75 gives 187 (from
    // 187.5), 187 gives 355 and 355 gives 607.
    const int expected[] = {75, 187, 355, 607};
    int step = 0;
    for (int i = 0; i < 400; ++i) {
        *a.New() = &slotValue[i];
        // Apart from the first entry, these counts are one past a full table: 75 + 1, 187 + 1 and
        // 355 + 1.
        if (a.Count() == 1 || a.Count() == 76 || a.Count() == 188 || a.Count() == 356) {
            EXPECT_EQ(a.Capacity(), expected[step++]) << "after " << a.Count();
        }
    }
    EXPECT_EQ(a.Capacity(), 607);
    for (int i = 0; i < 400; ++i)
        ASSERT_EQ(a.Get(i), &slotValue[i]);
    EXPECT_EQ(a.Get(400), nullptr);
    EXPECT_EQ(a.Get(-1), nullptr);

    // With true, New only enlarges the table, to 985 here, and adds no entry, although 207 slots
    // were still free.
    EXPECT_EQ(a.New(true), nullptr);
    EXPECT_EQ(a.Capacity(), (607 * 3 + 150) / 2);
    EXPECT_EQ(a.Count(), 400);
}

TEST(VarArray, WillGrow)
{
    VarArray a(10);
    // A request above the capacity is itself the base of the growth, giving 105. Zero means that
    // the entries fit.
    EXPECT_EQ(a.WillGrow(20), (3 * 20 + 150) / 2);
    EXPECT_EQ(a.WillGrow(10), 0);
    for (int i = 0; i < 5; ++i)
        *a.New() = &slotValue[i];
    EXPECT_EQ(a.WillGrow(5), 0);
    // 5 + 6 entries exceed 10, but the request is below the capacity, so growth starts from the
    // capacity and gives 90.
    EXPECT_EQ(a.WillGrow(6), (10 * 3 + 150) / 2);
}

TEST(VarArray, RemoveAndReplaceIgnoreBadIndexes)
{
    VarArray a;
    for (int i = 0; i < 4; ++i)
        *a.New() = &slotValue[i];
    a.Remove(4);
    a.Remove(-1);
    EXPECT_EQ(a.Count(), 4);
    a.Remove(1);
    ASSERT_EQ(a.Count(), 3);
    EXPECT_EQ(a.Get(1), &slotValue[2]);
    EXPECT_EQ(a.Get(2), &slotValue[3]);

    EXPECT_EQ(a.Replace(0, &slotValue[9]), &slotValue[0]);
    EXPECT_EQ(a.Get(0), &slotValue[9]);
    EXPECT_EQ(a.Replace(3, &slotValue[9]), nullptr);
}

TEST(VarArray, FailedAllocation)
{
    VarArray a;
    *a.New() = &slotValue[0];
    bool reserved;
    {
        // The refusal ends with the block, so the checks below can allocate again. Reserve tries
        // to grow even with 74 slots free, and its failure must leave the old table in place.
        zvtest::FailAllocations fail;
        reserved = a.Reserve();
    }
    EXPECT_FALSE(reserved);
    EXPECT_EQ(a.Capacity(), 75);
    EXPECT_EQ(a.Get(0), &slotValue[0]);
    EXPECT_TRUE(a.Reserve());
    EXPECT_EQ(a.Capacity(), 187);

    // Fills the table exactly, so that the next New has to grow. Unlike Reserve, New reports the
    // failure by throwing, and the count must not have moved.
    for (int i = a.Count(); i < a.Capacity(); ++i)
        *a.New() = &slotValue[i];
    bool thrown = false;
    {
        zvtest::FailAllocations fail;
        try {
            a.New();
        } catch (const std::bad_alloc &) {
            thrown = true;
        }
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(a.Count(), 187);
}

} // namespace
