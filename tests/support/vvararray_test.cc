// VVarArray: the quicksort against std::sort over inputs that reach each of its paths, Uniq and
// the three set operations.
#include "support/vvararray.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

// Items are pointers into the caller's vector of ints; Destroy records what it was given.
class IntArray : public VVarArray
{
public:
    // Comparing instead of subtracting cannot overflow. The call count serves the linear-cost
    // test.
    int Compare(const void *a, const void *b) override
    {
        ++compares;
        int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
        return x < y ? -1 : x > y;
    }
    // Frees nothing, because the ints belong to the caller's vector.
    void Destroy(void *item) override { destroyed.push_back(*static_cast<int *>(item)); }

    // The array keeps the addresses of the vector's elements, so the vector must outlive the array
    // and must not be resized while in use.
    void Fill(std::vector<int> &values)
    {
        for (int &v : values)
            *New() = &v;
    }
    std::vector<int> Values() const
    {
        std::vector<int> out;
        for (int i = 0; i < Count(); ++i)
            out.push_back(*static_cast<int *>(Get(i)));
        return out;
    }

    long compares = 0;
    std::vector<int> destroyed;
};

// Takes its argument by value: sorting the caller's vector in place would change the ints that the
// array points to.
std::vector<int> Sorted(std::vector<int> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

TEST(VVarArray, SortsLikeStdSort)
{
    // A fixed seed makes each run use the same data. The one generator serves all shapes and sizes
    // in turn, so reordering them changes the random inputs.
    std::mt19937 rng(1234);
    struct Shape
    {
        const char *name;
        // A plain function pointer is enough, as the lambdas below capture nothing.
        int (*make)(int i, int n, std::mt19937 &rng);
    };
    const Shape shapes[] = {
        {"random", [](int, int, std::mt19937 &r) { return static_cast<int>(r() % 100000); }},
        {"few values", [](int, int, std::mt19937 &r) { return static_cast<int>(r() % 3); }},
        {"all equal", [](int, int, std::mt19937 &) { return 7; }},
        {"ascending", [](int i, int, std::mt19937 &) { return i; }},
        {"descending", [](int i, int n, std::mt19937 &) { return n - i; }},
        {"organ pipe", [](int i, int n, std::mt19937 &) { return std::min(i, n - i); }},
        {"sawtooth", [](int i, int, std::mt19937 &) { return i % 17; }},
        // Both halves reversed around the median: the partition exchanges nothing and the
        // insertion-sort shortcut gives up, so the sort recurses.
        {"halves reversed",
         [](int i, int n, std::mt19937 &) {
             // For n = 8 this gives 3 2 1 0, then 4, then 11 10 9: each side is descending, yet
             // everything left of the middle is smaller than it and everything right of it is
             // larger.
             return i < n / 2 ? n / 2 - 1 - i : i == n / 2 ? n / 2 : 2 * n - i;
         }},
        {"nearly sorted",
         [](int i, int, std::mt19937 &r) { return r() % 50 ? i : static_cast<int>(r() % 1000); }},
    };
    const int sizes[] = {0, 1, 2, 6, 7, 8, 40, 41, 100, 1000, 5000};
    for (const Shape &shape : shapes)
        for (int n : sizes) {
            std::vector<int> values;
            for (int i = 0; i < n; ++i)
                values.push_back(shape.make(i, n, rng));
            IntArray a;
            a.Fill(values);
            a.Sort(0, a.Count());
            EXPECT_EQ(a.Values(), Sorted(values)) << shape.name << " n=" << n;
        }
}

TEST(VVarArray, SortsASubrange)
{
    std::vector<int> values = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    IntArray a;
    a.Fill(values);
    // The second argument is a length, not an end index: the five items at indexes 2 to 6, which
    // are 7 6 5 4 3, get sorted and the rest stay.
    a.Sort(2, 5);
    EXPECT_EQ(a.Values(), (std::vector<int>{9, 8, 3, 4, 5, 6, 7, 2, 1, 0}));
}

TEST(VVarArray, SortedInputCostsLinearCompares)
{
    // The partition exchanges nothing and the insertion-sort shortcut then finishes at once.
    std::vector<int> values;
    for (int i = 0; i < 1000; ++i)
        values.push_back(i);
    IntArray a;
    a.Fill(values);
    a.Sort(0, a.Count());
    EXPECT_EQ(a.Values(), values);
    // Allows fewer than three compares per item. A sort of 1000 items at n log2 n cost would need
    // about 10000.
    EXPECT_LT(a.compares, 3000);
}

TEST(VVarArray, Med3)
{
    std::vector<int> values = {1, 2, 3};
    IntArray a;
    a.Fill(values);
    const int orders[][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    // Med3 takes and returns indexes, not items. Index 1 holds the median value 2, whatever the
    // order of the arguments.
    for (const auto &o : orders)
        EXPECT_EQ(a.Med3(o[0], o[1], o[2]), 1);
}

TEST(VVarArray, UniqKeepsFirstOfEachRunWithoutDestroying)
{
    std::vector<int> values = {1, 1, 2, 2, 2, 3};
    IntArray a;
    a.Fill(values);
    a.Uniq();
    EXPECT_EQ(a.Values(), (std::vector<int>{1, 2, 3}));
    // The address shows which of the equal items survived: the first 2 is at values[2], the others
    // at values[3] and values[4].
    EXPECT_EQ(a.Get(1), &values[2]);
    EXPECT_TRUE(a.destroyed.empty());
}

TEST(VVarArray, SetOperations)
{
    struct Case
    {
        VVarArray::Op op;
        std::vector<int> mine, theirs;
        std::vector<int> mineAfter, theirsAfter, destroyed;
    };
    // Both inputs are in ascending order. The difference destroys matching items of both sides,
    // hence 2, 2, 3, 3. The intersection keeps mine's 2 and 3 and destroys mine's 1 and the
    // other's 2 and 3, leaving 4 behind. The union moves 4 across, destroys one of each equal pair
    // and empties the other array.
    const Case cases[] = {
        {VVarArray::OpDiff, {1, 2, 3}, {2, 3, 4}, {1}, {4}, {2, 2, 3, 3}},
        {VVarArray::OpIntersect, {1, 2, 3}, {2, 3, 4}, {2, 3}, {4}, {1, 2, 3}},
        {VVarArray::OpUnion, {1, 2, 3}, {2, 3, 4}, {1, 2, 3, 4}, {}, {2, 3}},
        {VVarArray::OpUnion, {}, {5}, {5}, {}, {}},
        {VVarArray::OpDiff, {1, 5}, {}, {1, 5}, {}, {}},
        {VVarArray::OpIntersect, {}, {1}, {}, {1}, {}},
    };
    for (const Case &c : cases) {
        // The cases are const and Fill needs modifiable ints, so each round works on copies that
        // live until its checks are done.
        std::vector<int> mine = c.mine, theirs = c.theirs;
        IntArray a, b;
        a.Fill(mine);
        b.Fill(theirs);
        EXPECT_EQ(a.Diff(c.op, b), static_cast<int>(c.mineAfter.size()));
        EXPECT_EQ(a.Values(), c.mineAfter) << "op " << c.op;
        EXPECT_EQ(b.Values(), c.theirsAfter) << "op " << c.op;
        // Items dropped from either array go through a's Destroy, so a's record alone holds them
        // all. It is sorted because the order of destruction is not part of the check.
        std::vector<int> destroyed = a.destroyed;
        std::sort(destroyed.begin(), destroyed.end());
        EXPECT_EQ(destroyed, c.destroyed) << "op " << c.op;
    }

    // For equal pairs the union keeps the other's item.
    std::vector<int> mine = {2}, theirs = {2};
    IntArray a, b;
    a.Fill(mine);
    b.Fill(theirs);
    a.Diff(VVarArray::OpUnion, b);
    // The values are equal, so only the address can tell whose item was kept.
    EXPECT_EQ(a.Get(0), &theirs[0]);
    // The capacity equals both counts added, 1 + 1, although only one item remains.
    EXPECT_EQ(a.Capacity(), 2);
}

} // namespace
