// VVarTree: random operations against std::map with the AVL shape checked throughout, the put
// modes, the cursor, and failed allocations reported as MsgDb::MaxMemory.
#include "support/vvartree.h"

#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "msgs/msgdb.h"
#include "support/error.h"
#include "support/failalloc.h"
#include "support/strbuf.h"

namespace {

struct Item
{
    int key;
    int value;
};

class ItemTree : public VVarTree
{
public:
    // Clear has to run here: once the base destructor is reached, the virtual Delete no longer
    // resolves to this class and the items could not be freed.
    ~ItemTree() override { Clear(); }

    // Only the key counts, so items with the same key are equal whatever their values, and the
    // probes below can carry any value.
    int Compare(const void *a, const void *b) const override
    {
        int x = static_cast<const Item *>(a)->key, y = static_cast<const Item *>(b)->key;
        return x < y ? -1 : x > y;
    }
    void *Copy(const void *item) const override
    {
        // If this allocation throws, the count below is not reached, so a refused copy never shows
        // up in live.
        Item *copy = new Item(*static_cast<const Item *>(item));
        ++live;
        return copy;
    }
    void Delete(void *item) const override
    {
        --live;
        delete static_cast<Item *>(item);
    }
    void Dump(void *item, StrBuf &buf) const override
    {
        buf.Set(std::to_string(static_cast<Item *>(item)->key).c_str());
    }

    // The probe is on the stack and gone after the call. What comes back is the tree's own copy,
    // or null when nothing was stored.
    Item *PutKey(int key, int value, PutMode mode, Error *e = nullptr)
    {
        Item probe{key, value};
        return static_cast<Item *>(Put(&probe, e, mode));
    }
    Item *GetKey(int key) const
    {
        Item probe{key, 0};
        return static_cast<Item *>(Get(&probe));
    }
    int RemoveKey(int key)
    {
        Item probe{key, 0};
        return Remove(&probe);
    }

    // Copies made and not yet deleted; mutable because Copy and Delete are const. It should equal
    // Count whenever the tree is the only owner.
    mutable int live = 0;
};

// Checks parent links and that every stored height and balance is right and within AVL bounds;
// returns the subtree's height.
int CheckShape(const VarTreeNode *n, const VarTreeNode *parent, std::string &problem)
{
    // An empty subtree has height 0, which makes a leaf's height 1.
    if (!n)
        return 0;
    // The walk goes on after a mismatch, and a later one overwrites the text, so the message names
    // the last problem found.
    if (n->Parent() != parent)
        problem = "parent link";
    // The heights are counted afresh from the links, not read from the nodes, so a wrong stored
    // height cannot hide itself further up.
    int lh = CheckShape(n->Left(), n, problem);
    int rh = CheckShape(n->Right(), n, problem);
    int h = std::max(lh, rh) + 1;
    if (n->Height() != h)
        problem = "height";
    // Balance is left minus right: subtrees of height 2 and 1 must store 1.
    if (n->Balance() != lh - rh)
        problem = "balance field";
    if (lh - rh > 1 || rh - lh > 1)
        problem = "out of balance";
    return h;
}

void ExpectSameAs(const ItemTree &tree, const std::map<int, int> &oracle, const char *when)
{
    std::string problem;
    CheckShape(tree.Root(), nullptr, problem);
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_EQ(problem, "") << when;
    ASSERT_EQ(tree.VerifyTree(), 0) << when;
    // Compared before the walks, because they step through the map without testing for its end.
    ASSERT_EQ(tree.Count(), static_cast<int>(oracle.size())) << when;
    auto it = oracle.begin();
    for (VarTreeNode *n = tree.FirstNode(); n; n = n->Next(), ++it) {
        const Item *item = static_cast<const Item *>(n->Item());
        ASSERT_EQ(item->key, it->first) << when;
        ASSERT_EQ(item->value, it->second) << when;
    }
    it = oracle.end();
    // Walks the Prev links from the last node, stepping the map iterator back before each
    // comparison since it starts at the end.
    for (VarTreeNode *n = tree.LastNode(); n; n = n->Prev())
        ASSERT_EQ(static_cast<const Item *>(n->Item())->key, (--it)->first) << when;
}

TEST(VVarTree, RandomOperationsMatchStdMapAndStayBalanced)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        ItemTree tree;
        std::map<int, int> oracle;
        for (int step = 0; step < 20000; ++step) {
            // Only 700 keys for 20000 steps, so adds often meet a present key and removals often
            // find one.
            int key = static_cast<int>(rng() % 700);
            int value = static_cast<int>(rng());
            switch (rng() % 6) {
            case 0:
            case 1: {
                bool had = oracle.count(key);
                Item *stored = tree.PutKey(key, value, VVarTree::PutAdd);
                ASSERT_EQ(stored == nullptr, had);
                // Like PutAdd, emplace leaves the value of a present key alone; the replacing case
                // below has to assign instead.
                oracle.emplace(key, value);
                break;
            }
            case 2: {
                Item *stored = tree.PutKey(key, value, VVarTree::PutAddOrReplace);
                ASSERT_NE(stored, nullptr);
                ASSERT_EQ(stored->value, value);
                oracle[key] = value;
                break;
            }
            case 3:
                // Both calls return how many entries went, 0 or 1.
                ASSERT_EQ(tree.RemoveKey(key), static_cast<int>(oracle.erase(key)));
                break;
            case 4: {
                Item *found = tree.GetKey(key);
                auto it = oracle.find(key);
                ASSERT_EQ(found != nullptr, it != oracle.end());
                if (found) {
                    ASSERT_EQ(found->value, it->second);
                }
                break;
            }
            case 5: {
                Item probe{key, 0};
                // The next Fetch gives the first key not below the probe, as lower_bound does. Up
                // to three fetches then check that the cursor advances in step with the map.
                tree.Position(&probe);
                auto it = oracle.lower_bound(key);
                for (int i = 0; i < 3; ++i, ++it) {
                    Item *fetched = static_cast<Item *>(tree.Fetch());
                    ASSERT_EQ(fetched != nullptr, it != oracle.end());
                    // Leaves before the iterator is read or moved at the map's end.
                    if (!fetched)
                        break;
                    ASSERT_EQ(fetched->key, it->first);
                }
                break;
            }
            }
            // The comparison walks the whole tree, so it is made only on every 97th step.
            if (step % 97 == 0)
                ExpectSameAs(tree, oracle, ("seed " + std::to_string(seed)).c_str());
        }
        ExpectSameAs(tree, oracle, "end");
        // Holds only if each replaced or removed item was deleted exactly once.
        ASSERT_EQ(tree.live, tree.Count());
        tree.Clear();
        EXPECT_EQ(tree.live, 0);
        EXPECT_EQ(tree.Count(), 0);
        EXPECT_EQ(tree.Root(), nullptr);
    }
}

TEST(VVarTree, AscendingAndDescendingRunsStayBalanced)
{
    ItemTree tree;
    std::map<int, int> oracle;
    for (int i = 1; i <= 1000; ++i) {
        tree.PutKey(i, i, VVarTree::PutAdd);
        oracle[i] = i;
    }
    ExpectSameAs(tree, oracle, "ascending");
    // 1000 nodes need at least 10 levels, since 9 hold only 511. The bound of 11 is tighter than
    // the AVL rule itself, which would admit 14.
    EXPECT_LE(tree.Root()->Height(), 11);
    for (int i = 1; i <= 1000; i += 2) {
        tree.RemoveKey(i);
        oracle.erase(i);
    }
    ExpectSameAs(tree, oracle, "odd keys removed");
    // Inserts above the 500 even keys that remain, each new key going just below the previous one,
    // which loads the opposite side from the first run.
    for (int i = 2000; i > 1000; --i) {
        tree.PutKey(i, i, VVarTree::PutAdd);
        oracle[i] = i;
    }
    ExpectSameAs(tree, oracle, "descending");
    while (tree.Count()) {
        // Shift takes the smallest item out of the tree and hands it to the caller, who must
        // delete it; otherwise live would not reach 0.
        Item *first = static_cast<Item *>(tree.Shift());
        ASSERT_EQ(first->key, oracle.begin()->first);
        oracle.erase(oracle.begin());
        tree.Delete(first);
        if (oracle.size() % 50 == 0)
            ExpectSameAs(tree, oracle, "shifting");
    }
    EXPECT_EQ(tree.Shift(), nullptr);
    EXPECT_EQ(tree.live, 0);
}

TEST(VVarTree, PutModes)
{
    ItemTree tree;
    Item *first = tree.PutKey(5, 50, VVarTree::PutAdd);
    ASSERT_NE(first, nullptr);

    EXPECT_EQ(tree.PutKey(5, 51, VVarTree::PutAdd), nullptr);
    EXPECT_EQ(tree.GetKey(5)->value, 50);

    // PutReplace never adds: for an absent key it returns null and the count stays at 1.
    EXPECT_EQ(tree.PutKey(6, 60, VVarTree::PutReplace), nullptr);
    EXPECT_EQ(tree.Count(), 1);

    Item *replaced = tree.PutKey(5, 52, VVarTree::PutAddOrReplace);
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(replaced->value, 52);
    EXPECT_EQ(tree.PutKey(5, 53, VVarTree::PutReplace)->value, 53);
    EXPECT_EQ(tree.Count(), 1);

    // Putting the stored item itself changes nothing.
    Item *stored = tree.GetKey(5);
    // A replacement that deleted the old item before copying the new one would read freed memory
    // here, so the same pointer must come back with no extra copy alive.
    EXPECT_EQ(tree.Put(stored, nullptr, VVarTree::PutAddOrReplace), stored);
    EXPECT_EQ(tree.live, 1);
}

TEST(VVarTree, FindPositionAndFetch)
{
    ItemTree tree;
    Item probe{0, 0};
    EXPECT_EQ(tree.Find(&probe), nullptr);
    tree.Position(nullptr);
    EXPECT_EQ(tree.Fetch(), nullptr);

    for (int key : {10, 20, 30, 40})
        tree.PutKey(key, key, VVarTree::PutAdd);

    probe.key = 25;
    // For an absent key Find returns a node next to where the key would be. Which neighbour
    // depends on the tree's shape, so both are accepted, while GetNode wants an exact match.
    VarTreeNode *near = tree.Find(&probe);
    ASSERT_NE(near, nullptr);
    int nearKey = static_cast<Item *>(near->Item())->key;
    EXPECT_TRUE(nearKey == 20 || nearKey == 30);
    EXPECT_EQ(tree.GetNode(&probe), nullptr);

    std::vector<int> fetched;
    tree.Position(&probe);
    while (void *item = tree.Fetch())
        fetched.push_back(static_cast<Item *>(item)->key);
    EXPECT_EQ(fetched, (std::vector<int>{30, 40}));

    probe.key = 41;
    tree.Position(&probe);
    EXPECT_EQ(tree.Fetch(), nullptr);

    // A null position rewinds the cursor to the first item.
    tree.Position(nullptr);
    EXPECT_EQ(static_cast<Item *>(tree.Fetch())->key, 10);
    EXPECT_EQ(tree.RemoveNode(nullptr), 0);
}

TEST(VVarTree, FailedAllocationReportsMaxMemoryAndLeavesTreeAsItWas)
{
    ItemTree tree;
    std::map<int, int> oracle;
    for (int i = 0; i < 50; ++i) {
        // The keys are the even numbers 0 to 98, so 33 and 35 below are new while 10 is present.
        tree.PutKey(i * 2, i, VVarTree::PutAdd);
        oracle[i * 2] = i;
    }

    // Refuse the item copy, then only the node.
    for (int succeed : {0, 1}) {
        Error e;
        Item *stored;
        {
            // The argument is the number of allocations let through: with 0 the copy fails, with 1
            // the copy succeeds and the node fails.
            zvtest::FailAllocations fail(succeed);
            stored = tree.PutKey(33, 1, VVarTree::PutAdd, &e);
        }
        EXPECT_EQ(stored, nullptr);
        EXPECT_TRUE(e.IsFatal());
        EXPECT_TRUE(e.CheckId(MsgDb::MaxMemory));
        // In the second round a copy had been made, so 50 shows that it was deleted again.
        EXPECT_EQ(tree.live, 50);
        ExpectSameAs(tree, oracle, "after refused add");
    }

    Error e;
    Item *stored;
    {
        zvtest::FailAllocations fail;
        // Overwriting needs a fresh copy first. When that is refused, key 10 must still hold its
        // old value 5, which the comparison with the map confirms.
        stored = tree.PutKey(10, 99, VVarTree::PutAddOrReplace, &e);
    }
    EXPECT_EQ(stored, nullptr);
    EXPECT_TRUE(e.CheckId(MsgDb::MaxMemory));
    ExpectSameAs(tree, oracle, "after refused overwrite");

    // Without an Error the failure is only the null result.
    {
        zvtest::FailAllocations fail;
        stored = tree.PutKey(35, 1, VVarTree::PutAdd);
    }
    EXPECT_EQ(stored, nullptr);
    // The same put succeeds once memory is available, so the refused one left nothing behind that
    // blocks the key.
    EXPECT_NE(tree.PutKey(35, 1, VVarTree::PutAdd), nullptr);
}

class RefusingTree : public ItemTree
{
public:
    // Returning 0 stops Put before it stores anything, even in the mode that would otherwise add
    // to an empty tree.
    int CanPut(Error *) override { return 0; }
};

TEST(VVarTree, CanPutVetoesEveryPut)
{
    RefusingTree tree;
    EXPECT_EQ(tree.PutKey(1, 1, VVarTree::PutAddOrReplace), nullptr);
    EXPECT_EQ(tree.Count(), 0);
}

} // namespace
