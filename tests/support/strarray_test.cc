// StrArray and StrPtrArray: sorting in both orders, searching the sorted array, and the two ways
// a failed allocation surfaces (propagated, or MsgDb::MaxMemory).
#include "support/strarray.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <new>
#include <string>
#include <vector>

#include "common/texts.h"
#include "msgs/msgdb.h"
#include "support/error.h"
#include "support/failalloc.h"
#include "support/strbuf.h"
#include "support/strptrarray.h"

namespace {

// Put adds an empty string at the end and returns it to be set. The array stays in this order
// until Sort is called.
void Fill(StrArray &a, const std::vector<std::string> &texts)
{
    for (const std::string &t : texts)
        a.Put()->Set(t.c_str());
}

TEST(StrArray, SortsByBytesOrFoldedAndSearches)
{
    StrArray a;
    Fill(a, {"beta", "Alpha", "alpha_", "Beta", "a_", "aB", "gamma"});

    // In byte order capitals come before '_' and '_' before small letters, so "aB" stands ahead of
    // "a_" and "BETA" does not match "Beta".
    a.Sort(1);
    EXPECT_EQ(Texts(a),
              (std::vector<std::string>{"Alpha", "Beta", "aB", "a_", "alpha_", "beta", "gamma"}));
    EXPECT_EQ(a.GetIndex(StrRef("Beta")), 1);
    EXPECT_EQ(a.GetIndex(StrRef("BETA")), -1);

    a.Sort(0);
    // '_' (0x5F) sorts below a folded 'b' (0x62) although above 'B'.
    std::vector<std::string> folded = Texts(a);
    // Just this pair is compared, because "beta" and "Beta" are equal when folded and their order
    // is left open.
    EXPECT_LT(std::find(folded.begin(), folded.end(), "a_"),
              std::find(folded.begin(), folded.end(), "aB"));
    // Searching follows the order of the last Sort, so "GAMMA" now finds "gamma", and Find returns
    // the stored entry itself.
    EXPECT_EQ(a.Find(StrRef("GAMMA")), a.Edit(6));
    EXPECT_EQ(a.Search(StrRef("zeta")), 7);
    EXPECT_EQ(a.Search(StrRef("")), 0);
}

// Search gives the place where the text would go, found or not, and 0 for an empty array. GetIndex
// and Find tell a missing text by -1 and nullptr.
TEST(StrArray, SearchGivesTheInsertionPoint)
{
    StrArray a;
    EXPECT_EQ(a.Search(StrRef("b")), 0);
    EXPECT_EQ(a.Find(StrRef("b")), nullptr);
    Fill(a, {"c", "a"});
    a.Sort(1);
    EXPECT_EQ(a.Search(StrRef("b")), 1);
    EXPECT_EQ(a.GetIndex(StrRef("b")), -1);
    EXPECT_EQ(a.GetIndex(StrRef("c")), 1);
}

TEST(StrArray, EditRemoveClearAndCopy)
{
    StrArray a;
    Fill(a, {"one", "two", "three"});
    EXPECT_EQ(a.Get(3), nullptr);
    EXPECT_EQ(a.Get(-1), nullptr);
    a.Edit(0)->Append("!");
    a.Remove(1);
    // An index past the end removes nothing.
    a.Remove(7);
    EXPECT_EQ(Texts(a), (std::vector<std::string>{"one!", "three"}));

    StrArray b;
    Fill(b, {"first"});
    // Copy appends to what b already holds. The strings are b's own, so clearing a leaves them in
    // place.
    b.Copy(&a);
    EXPECT_EQ(Texts(b), (std::vector<std::string>{"first", "one!", "three"}));
    a.Clear();
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(Texts(b).size(), 3u);
    EXPECT_EQ(a.Put()->Length(), 0);
}

TEST(StrArray, FailedAllocationPropagates)
{
    StrArray a;
    bool thrown = false;
    {
        zvtest::FailAllocations fail;
        try {
            a.Put();
        } catch (const std::bad_alloc &) {
            thrown = true;
        }
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(a.Count(), 0);
}

TEST(StrPtrArray, RefersToTextWithoutCopying)
{
    StrPtrArray a;
    StrBuf texts[200];
    for (int i = 0; i < 200; ++i) {
        texts[i].Set(std::to_string(i).c_str());
        ASSERT_TRUE(a.Put(texts[i], nullptr));
    }
    EXPECT_EQ(a.Count(), 200);
    // Growth is half as much again plus 75, in whole numbers: 75, then 112 + 75 = 187, then 280 +
    // 75 = 355, which holds all 200.
    EXPECT_EQ(a.Capacity(), 187 * 3 / 2 + 75);
    // The pointers are equal, so the text was not copied.
    EXPECT_EQ(a.Get(150)->Text(), texts[150].Text());
    EXPECT_EQ(a.Get(200), nullptr);
    a.Clear();
    EXPECT_EQ(a.Count(), 0);
    // Clear drops the entries but keeps the room.
    EXPECT_EQ(a.Capacity(), 355);
}

TEST(StrPtrArray, FailedAllocationReportsMaxMemory)
{
    StrPtrArray a;
    StrBuf text;
    text.Set("x");
    // Fills the first 75 places exactly, so the next Put has to allocate.
    for (int i = 0; i < 75; ++i)
        a.Put(text, nullptr);

    Error e;
    bool put;
    {
        zvtest::FailAllocations fail;
        put = a.Put(text, &e);
    }
    EXPECT_FALSE(put);
    EXPECT_EQ(a.Count(), 75);
    EXPECT_EQ(a.Capacity(), 75);
    EXPECT_TRUE(e.CheckId(MsgDb::MaxMemory));
    StrBuf msg;
    e.Fmt(msg);
    EXPECT_STREQ(msg.Text(), "Request too large for server memory (try later?).");

    bool extended;
    {
        zvtest::FailAllocations fail;
        extended = a.Extend(1000, nullptr);
    }
    EXPECT_FALSE(extended);
    // The same call works once allocation does, and the entries move along into the larger room.
    EXPECT_TRUE(a.Extend(1000, nullptr));
    EXPECT_EQ(a.Get(74)->Text(), text.Text());
}

} // namespace
