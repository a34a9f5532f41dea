// Tests of the dictionaries: indexed names, the StrDict operations over each concrete
// dictionary, duplicate names, removal order, the 20-entry limit, iterators and the file form.
// The array dictionaries are also checked against a plain model over many random operations.
#include "support/strdict.h"

#include "support/error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// A null pointer becomes the text "<null>", so a lookup that found nothing reads differently from
// an empty value and can be compared as a plain string. The copy goes by length, so a NUL inside
// the text would show up.
std::string Str(const StrPtr *s)
{
    return s ? std::string(s->Text(), static_cast<std::size_t>(s->Length())) : "<null>";
}

// Every (name, value) by position.
std::vector<std::pair<std::string, std::string>> Positions(StrDict &d)
{
    std::vector<std::pair<std::string, std::string>> out;
    StrRef var, val;
    // The walk stops at the first position for which GetVar returns false. The two StrRefs do not
    // own their text, so each pair is copied into strings before the next call points them
    // elsewhere.
    for (int i = 0; d.GetVar(i, var, val); ++i)
        out.emplace_back(Str(&var), Str(&val));
    return out;
}

using Vars = std::vector<std::pair<std::string, std::string>>;

TEST(StrVarName, IndexedNames)
{
    // The indexes field picks which of the two built names is checked; y is ignored when it is 1.
    // The smallest int is written as -2147483647 - 1 because 2147483648 is not an int literal that
    // could be negated.
    struct Case
    {
        const char *name;
        int indexes, x, y;
        const char *want;
    } cases[] = {
        {"depotFile", 1, 3, 0, "depotFile3"},
        {"name", 2, 0, 1, "name0,1"},
        {"x", 2, 2, 10, "x2,10"},
        {"n", 1, -1, 0, "n-1"},
        {"", 1, 7, 0, "7"},
        {"m", 2, -2147483647 - 1, -2147483647 - 1, "m-2147483648,-2147483648"},
    };
    for (const Case &c : cases) {
        StrRef base(c.name);
        StrVarName one(base, c.x), two(base, c.x, c.y);
        // The cast gives both arms a common StrPtr type, so the reference binds to the chosen
        // object itself and no copy is checked in its place.
        const StrPtr &v = c.indexes == 1 ? static_cast<StrPtr &>(one) : two;
        EXPECT_STREQ(v.Text(), c.want);
        EXPECT_EQ(v.Length(), static_cast<int>(std::strlen(c.want)));
    }
}

TEST(StrVarName, LongNamesAreBuiltWholeNeverCut)
{
    // With the second pair of indexes, the suffix is 11 + 1 + 10 = 22 bytes, so the lengths run
    // from names of 62 bytes up to ones of several thousand.
    for (std::size_t n : {40u, 41u, 52u, 63u, 64u, 200u, 5000u}) {
        std::string base(n, 'f');
        StrVarName one(StrRef(base.c_str()), 12345);
        StrVarName two(StrRef(base.c_str()), -2147483647 - 1, 2147483647);
        EXPECT_EQ(Str(&one), base + "12345");
        EXPECT_EQ(Str(&two), base + "-2147483648,2147483647");
        // Str reads by length and would not notice a missing terminator, so the byte just past the
        // text is checked separately.
        EXPECT_EQ(one.Text()[one.Length()], 0);
        EXPECT_EQ(two.Text()[two.Length()], 0);
    }
    // A 40-byte name with two 11-character indexes still fits the object itself.
    std::string base(40, 'g');
    // The longest possible suffix is 11 + 1 + 11 = 23 bytes; 40 + 23 is 63, and the NUL makes 64.
    StrVarName v(StrRef(base.c_str()), -2147483647 - 1, -2147483647 - 1);
    // Text that starts within the object's own bytes shows that no separate storage was used for
    // the name.
    const char *self = reinterpret_cast<const char *>(&v);
    EXPECT_TRUE(v.Text() >= self && v.Text() < self + sizeof(v));
}

// Runs a check over each general-purpose dictionary kind.
template <class D> class EveryDict : public ::testing::Test
{
};
using DictKinds = ::testing::Types<StrBufDict, StrPtrDict, BufferDict>;
TYPED_TEST_SUITE(EveryDict, DictKinds);

// StrPtrDict only refers to its texts, so it cannot hold the composed names and numbers.
template <class D> class OwningDict : public ::testing::Test
{
};
using OwningKinds = ::testing::Types<StrBufDict, BufferDict>;
TYPED_TEST_SUITE(OwningDict, OwningKinds);

// Thirteen set calls leave eleven variables, in the order they were set: the two null values add
// nothing, while a missing value, as for "flag" and "bare", is stored as empty text.
TYPED_TEST(OwningDict, SettersGettersAndIndexedNames)
{
    TypeParam d;
    StrBuf n("list"), v("value");
    d.SetVar("flag");
    d.SetVar("text", "t");
    // The cast is needed to choose the overload. A null value leaves the name absent, and the
    // later lookup of "nothing" confirms that it returns null and not an empty value.
    d.SetVar("nothing", static_cast<const char *>(nullptr));
    d.SetVar("none", static_cast<const StrPtr *>(nullptr));
    d.SetVar(n, 0, v);
    d.SetVar(n, 2, 10, v);
    d.VSetVar(StrRef("i"), -42);
    d.VSetVar(StrRef("b"), true);
    d.VSetVar(StrRef("ll"), 9223372036854775807LL);
    // The last argument is the value and those between it and the name are indexes: this sets "l3"
    // to "0", and the next call sets "l1,2" to "77".
    d.VSetVar(StrRef("l"), 3, false);
    d.VSetVar(StrRef("l"), 1, 2, 77LL);
    // The split is at the first '=', so the name is "k" and the value keeps the second '=' as
    // "v=w".
    d.SetVarV("k=v=w");
    d.SetVarV("bare");
    Vars want = {{"flag", ""},
                 {"text", "t"},
                 {"list0", "value"},
                 {"list2,10", "value"},
                 {"i", "-42"},
                 {"b", "1"},
                 {"ll", "9223372036854775807"},
                 {"l3", "0"},
                 {"l1,2", "77"},
                 {"k", "v=w"},
                 {"bare", ""}};
    EXPECT_EQ(Positions(d), want);
    EXPECT_EQ(d.GetVarCount(), 11);
    EXPECT_EQ(Str(d.GetVar(n, 2, 10)), "value");
    EXPECT_EQ(Str(d.GetVar("list", 0)), "value");
    EXPECT_EQ(d.GetVar("list", 1), nullptr);
    EXPECT_EQ(Str(d.GetVar("l", 1, 2)), "77");
    EXPECT_EQ(d.GetVar("nothing"), nullptr);
    EXPECT_EQ(Str(d.GetVar("flag")), "");

    StrBuf out("stale");
    // This lookup ignores case and copies the value into out, replacing what was there. A miss
    // returns 0 and also empties out, so the caller never sees the previous value.
    EXPECT_EQ(d.GetVarCCompare("TEXT", out), 1);
    EXPECT_EQ(Str(&out), "t");
    EXPECT_EQ(d.GetVarCCompare("absent", out), 0);
    EXPECT_EQ(out.Length(), 0);

    d.VClear();
    EXPECT_EQ(d.GetVarCount(), 0);
    EXPECT_EQ(d.GetVar("text"), nullptr);
}

TYPED_TEST(EveryDict, IteratorIsOwnedAndRestartsOnEveryRequest)
{
    TypeParam d;
    d.SetVar("a", "1");
    d.SetVar("b", "2");
    d.SetVar("c", "3");
    StrDictIterator *it = d.GetIterator();
    StrRef var, val;
    ASSERT_TRUE(it->Get(var, val));
    it->Next();
    ASSERT_TRUE(it->Get(var, val));
    EXPECT_EQ(Str(&var), "b");
    // The dictionary hands out the same iterator object every time and moves it back to the first
    // pair. A second request therefore disturbs a walk still in progress on that dictionary, and
    // the caller must not delete the pointer.
    EXPECT_EQ(d.GetIterator(), it);
    ASSERT_TRUE(it->Get(var, val));
    EXPECT_EQ(Str(&var), "a");
    int seen = 0;
    for (; it->Get(var, val); it->Next())
        ++seen;
    EXPECT_EQ(seen, 3);
}

// The array dictionaries append duplicates and remove by swapping in the last pair.
template <class D> class ArrayDict : public ::testing::Test
{
};
using ArrayKinds = ::testing::Types<StrBufDict, StrPtrDict>;
TYPED_TEST_SUITE(ArrayDict, ArrayKinds);

TYPED_TEST(ArrayDict, DuplicatesRemovalAndReplace)
{
    TypeParam d;
    d.SetVar("a", "first");
    d.SetVar("a", "second");
    EXPECT_EQ(d.GetVarCount(), 2);
    EXPECT_EQ(Str(d.GetVar("a")), "first");
    d.ReplaceVar("a", "third"); // removes only the first, then appends
    EXPECT_EQ(Positions(d), (Vars{{"a", "second"}, {"a", "third"}}));
    // A null replacement must not remove the old value either: the count would then fall to 1.
    d.ReplaceVar("a", nullptr);
    EXPECT_EQ(d.GetVarCount(), 2);

    d.VClear();
    d.SetVar("x", "1");
    d.SetVar("y", "2");
    d.SetVar("z", "3");
    // Removing "x" from position 0 moves the last pair, "z", into its place, so positions held
    // from before a removal may name another pair.
    d.RemoveVar("x");
    EXPECT_EQ(Positions(d), (Vars{{"z", "3"}, {"y", "2"}}));
    d.RemoveVar("absent");
    EXPECT_EQ(d.GetVarCount(), 2);

    // Names compare as exact bytes to the NUL.
    d.VClear();
    d.SetVar("Case", "1");
    EXPECT_EQ(d.GetVar("case"), nullptr);
    // The StrRef is nine bytes long, but the lookup stops at its NUL and so matches the four-byte
    // name.
    EXPECT_EQ(Str(d.GetVar(StrRef("Case\0junk", 9))), "1");
}

// A model of the array dictionaries: append, first match, remove by swapping in the last.
TYPED_TEST(ArrayDict, MatchesAPlainModelAcrossTheHashThreshold)
{
    // The fixed seed makes every run perform the same operations, so a failure reported by round
    // and step can be reproduced.
    std::mt19937 rng(20261221);
    std::deque<std::string> texts; // stable storage for StrPtrDict's references
    for (int round = 0; round < 4; ++round) {
        TypeParam d;
        Vars model;
        // The rounds draw from 10, 40, 160 and 360 names. Few names give many duplicates and
        // frequent hits on removal; many names let the dictionary grow larger.
        int names = round == 0 ? 10 : 40 * round * round;
        for (int step = 0; step < 3000; ++step) {
            std::string name = "v" + std::to_string(rng() % static_cast<unsigned>(names));
            // Values 0 to 5 set, 6 and 7 remove, and 8 clears, but only on steps divisible by 500.
            // The remaining steps change nothing and just repeat the lookup below.
            int op = static_cast<int>(rng() % 10);
            if (op < 6) {
                texts.push_back(name);
                // This pointer is taken before the next push_back. A deque leaves its elements in
                // place when it grows at the end, so the pointer stays good; a vector could move
                // the strings and leave it dangling.
                const char *var = texts.back().c_str();
                texts.push_back(std::to_string(step));
                // StrPtrDict's parser entry must keep the same dictionary as SetVar does.
                if constexpr (std::is_same_v<TypeParam, StrPtrDict>) {
                    // Odd steps use Append and even steps SetVar, so both entries work on one
                    // dictionary in turn. The enclosing constexpr test keeps the Append call out
                    // of the StrBufDict build.
                    if (step % 2)
                        d.Append(StrRef(var), StrRef(texts.back().c_str()));
                    else
                        d.SetVar(var, texts.back().c_str());
                } else {
                    d.SetVar(var, texts.back().c_str());
                }
                model.emplace_back(name, texts.back());
            } else if (op < 8) {
                d.RemoveVar(name.c_str());
                for (std::size_t i = 0; i < model.size(); ++i)
                    if (model[i].first == name) {
                        // Only the first match goes, and the last pair fills its place. When the
                        // match is itself the last pair, it is copied onto itself and then popped.
                        model[i] = model.back();
                        model.pop_back();
                        break;
                    }
            } else if (op == 8 && step % 500 == 0) {
                d.VClear();
                model.clear();
            }
            // The expected answer is the first match in a linear scan of the model, so after each
            // step the dictionary's lookup is held to the oldest position, whatever index it uses.
            std::string want = "<null>";
            for (auto &p : model)
                if (p.first == name) {
                    want = p.second;
                    break;
                }
            ASSERT_EQ(Str(d.GetVar(name.c_str())), want) << "round " << round << " step " << step;
        }
        ASSERT_EQ(Positions(d), model) << "round " << round;
    }
}

TEST(StrBufDict, OwnsCopiesAndKeepsStorageAcrossClear)
{
    StrBufDict d;
    {
        std::string name = "transient", value = "copied";
        d.SetVar(name.c_str(), value.c_str());
        // Both originals are overwritten with text of the same length, so a dictionary that had
        // kept pointers to them would now return the X and Y characters.
        name.assign("XXXXXXXXX");
        value.assign("YYYYYY");
    }
    EXPECT_EQ(Str(d.GetVar("transient")), "copied");
    StrRef var, val;
    d.GetVar(0, var, val);
    const char *storage = val.Text();
    d.VClear();
    // "reused" is as long as "copied", so the value fits the storage left by the cleared pair and
    // need not grow.
    d.SetVar("other", "reused");
    d.GetVar(0, var, val);
    EXPECT_EQ(val.Text(), storage); // the pair and its storage come back

    // Setting a pair from its own storage after a clear keeps the text.
    d.VClear();
    d.VSetVar(var, val);
    EXPECT_EQ(Positions(d), (Vars{{"other", "reused"}}));

    d.SetVar("prefix.one", "1");
    d.SetVar("prefix.two", "2");
    // GetVarN matches on the start of the name and answers with the first such variable, here
    // "prefix.one".
    EXPECT_EQ(Str(d.GetVarN(StrRef("prefix."))), "1");
    EXPECT_EQ(d.GetVarN(StrRef("nope")), nullptr);

    // KeepOne returns the existing pair when the name is present. Otherwise it appends one, as the
    // count below shows, and the caller fills in its value through the returned pointer.
    StrBufPair *p = d.KeepOne(StrRef("prefix.two"));
    EXPECT_EQ(Str(&p->value), "2");
    int before = d.GetVarCount();
    p = d.KeepOne(StrRef("fresh"));
    EXPECT_EQ(d.GetVarCount(), before + 1);
    p->value.Set("filled");
    EXPECT_EQ(Str(d.GetVar("fresh")), "filled");

    StrBufDict copy(d);
    d.VClear();
    EXPECT_EQ(Str(copy.GetVar("fresh")), "filled");
    EXPECT_EQ(copy.GetVarCount(), before + 1);
    BufferDict args;
    args.SetVar("arg", "x");
    // Assignment works from another kind of dictionary and replaces the whole content: none of the
    // earlier variables remain beside "arg".
    copy = args;
    EXPECT_EQ(Positions(copy), (Vars{{"arg", "x"}}));
}

// A large dictionary filled without lookups is indexed at its first lookup, which several
// readers may reach at once; duplicates still answer with their first value.
TEST(StrBufDict, FirstLookupsOfALargeFillFromSeveralThreads)
{
    StrBufDict d;
    for (int round = 0; round < 2; ++round) {
        // The second round refills a dictionary whose index was already built, so entries left
        // from the first round would show up as wrong answers.
        d.VClear();
        // Past the first thousand positions, which are held apart from the rest.
        for (int i = 0; i < 3000; ++i)
            d.SetVar(("n" + std::to_string(i % 2400)).c_str(), std::to_string(i).c_str());
        std::atomic<int> wrong{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 4; ++t)
            readers.emplace_back([&d, &wrong, t] {
                for (int i = 0; i < 2400; ++i) {
                    // Since 7 and 2400 share no factor, each reader visits every name exactly
                    // once, and the 101 offset starts the readers at different names. The first
                    // value of name k is k itself; the duplicates set from 2400 on must not be
                    // returned.
                    int k = (i * 7 + t * 101) % 2400;
                    if (Str(d.GetVar(("n" + std::to_string(k)).c_str())) != std::to_string(k))
                        ++wrong;
                }
            });
        for (std::thread &r : readers)
            r.join();
        EXPECT_EQ(wrong, 0);
        // Built, the index follows later settings and removals.
        d.SetVar("late", "x");
        // "n3" was set at positions 3 and 2403. Removing the first leaves the second to answer,
        // with value 2403, and moves "late" from the end into position 3.
        d.RemoveVar("n3");
        EXPECT_EQ(Str(d.GetVar("late")), "x");
        EXPECT_EQ(Str(d.GetVar("n3")), "2403");
        EXPECT_EQ(d.GetVar("n2400"), nullptr);
        StrRef var, val;
        // With "late" moved away, position 2999 is again the last of the fill: 2999 % 2400 = 599.
        ASSERT_TRUE(d.GetVar(2999, var, val));
        EXPECT_EQ(Str(&var), "n599");
    }
}

TEST(BufferDict, TwentyEntriesThenTheLastIsReplaced)
{
    BufferDict d;
    for (int i = 1; i <= 21; ++i)
        d.SetVar(("n" + std::to_string(i)).c_str(), std::to_string(i).c_str());
    // The 21st setting is not refused: it overwrites the 20th entry, so "n20" is lost while "n19"
    // stays.
    EXPECT_EQ(d.GetVarCount(), 20);
    EXPECT_EQ(d.GetVar("n20"), nullptr);
    EXPECT_EQ(Str(d.GetVar("n21")), "21");
    EXPECT_EQ(Str(d.GetVar("n19")), "19");

    d.RemoveVar("n1"); // not the last: nothing happens
    EXPECT_EQ(d.GetVarCount(), 20);
    d.RemoveVar("n21");
    EXPECT_EQ(d.GetVarCount(), 19);
    EXPECT_EQ(d.GetVar("n21"), nullptr);

    // Duplicates: the first is found.
    BufferDict e;
    e.SetVar("dup", "one");
    e.SetVar("dup", "two");
    EXPECT_EQ(Str(e.GetVar("dup")), "one");
    // A value read back from the dictionary can be set again while its buffer grows.
    for (int i = 0; i < 10; ++i)
        e.SetVar("again", e.GetVar("dup"));
    EXPECT_EQ(Str(e.GetVar("again")), "one");

    BufferDict copy;
    // The source is cleared after the assignment, so the copy must hold its own text and not refer
    // to the source's buffer.
    copy = d;
    d.VClear();
    EXPECT_EQ(copy.GetVarCount(), 19);
    EXPECT_EQ(Str(copy.GetVar("n19")), "19");
    BufferDict built(copy);
    EXPECT_EQ(Positions(built), Positions(copy));
}

TEST(StrDict, SaveAndLoad)
{
    FILE *f = std::tmpfile();
    ASSERT_TRUE(f);
    // Skipped here are the comment, the line of blanks and the line without '='. Leading blanks
    // are dropped from "indented", and "k" is split at its first '='.
    std::fputs("# comment=skipped\nZVPORT=ssl:host:1666\n  \n   indented=yes\nnoequals\nk=v=w\n"
               "empty=\n",
               f);
    // A stream opened for update needs a reposition between writing and reading, and Load starts
    // from the current position.
    std::rewind(f);
    StrBufDict d;
    EXPECT_EQ(d.Load(f), 1);
    EXPECT_EQ(
        Positions(d),
        (Vars{{"ZVPORT", "ssl:host:1666"}, {"indented", "yes"}, {"k", "v=w"}, {"empty", ""}}));
    std::fclose(f);

    f = std::tmpfile();
    EXPECT_EQ(d.Save(f), 1);
    std::rewind(f);
    char text[256] = {};
    std::size_t n = std::fread(text, 1, sizeof(text) - 1, f);
    EXPECT_EQ(std::string(text, n), "ZVPORT=ssl:host:1666\nindented=yes\nk=v=w\nempty=\n");
    std::fclose(f);

    // An empty first line ends the read at once.
    f = std::tmpfile();
    // Unlike the line of blanks in the first file, which was only skipped, a line with nothing in
    // it stops the read, so "later" is never set.
    std::fputs("\nlater=1\n", f);
    std::rewind(f);
    StrBufDict none;
    none.Load(f);
    EXPECT_EQ(none.GetVarCount(), 0);
    std::fclose(f);
}

// The parser's entry appends as SetVar does on either side of the hash threshold, after
// removals too (which can leave the index in use below it).
TEST(StrPtrDict, AppendMatchesSetVarAroundTheIndex)
{
    // Each case sets count variables and then removes the first of them. {16, 1} and {20, 10}
    // leave 15 and 10; {40, 39} leaves only "v39".
    const struct
    {
        int count, removed;
    } cases[] = {{0, 0}, {13, 0}, {14, 0}, {15, 0}, {16, 0}, {40, 0}, {16, 1}, {20, 10}, {40, 39}};
    std::deque<std::string> texts;
    // Both dictionaries keep only pointers, so the texts live in the deque, whose elements stay
    // put as it grows. emplace_back returns the new element, which gives the pointer directly.
    auto text = [&texts](std::string t) { return texts.emplace_back(std::move(t)).c_str(); };
    for (const auto &c : cases) {
        StrPtrDict appended, set;
        for (int round = 0; round < 2; ++round) { // the second reuses the slots after VClear
            appended.VClear();
            set.VClear();
            for (int i = 0; i < c.count; ++i) {
                const char *name = text("v" + std::to_string(i));
                const char *value = text(std::to_string(i));
                appended.SetVar(name, value);
                set.SetVar(name, value);
            }
            for (int i = 0; i < c.removed; ++i) {
                appended.RemoveVar(("v" + std::to_string(i)).c_str());
                set.RemoveVar(("v" + std::to_string(i)).c_str());
            }
            // The names cover both situations: "new" is absent at first and a duplicate the second
            // time, while "v0" and "v39" are duplicates only in cases where they were set and not
            // removed.
            for (const char *name : {"new", "v0", "v39", "new"}) {
                const char *value = text(std::string(name) + "+");
                appended.Append(StrRef(name), StrRef(value));
                set.SetVar(name, value);
            }
            ASSERT_EQ(Positions(appended), Positions(set)) << c.count << "/" << c.removed;
            for (int i = 0; i < c.count; ++i) {
                std::string name = "v" + std::to_string(i);
                EXPECT_EQ(Str(appended.GetVar(name.c_str())), Str(set.GetVar(name.c_str())))
                    << c.count << "/" << c.removed << " " << name;
            }
            EXPECT_EQ(Str(appended.GetVar("new")), "new+") << c.count << "/" << c.removed;
        }
    }
}

TEST(StrDict, ArgvIsNamelessVariables)
{
    StrPtrDict d;
    char a[] = "-n", b[] = "//depot/...";
    char *argv[] = {a, b};
    // Each argument becomes a value under the empty name, in order. The dictionary only refers to
    // the character arrays, so they must outlive it.
    d.SetArgv(2, argv);
    EXPECT_EQ(Positions(d), (Vars{{"", "-n"}, {"", "//depot/..."}}));
}

} // namespace

namespace {

// Every value an iterator walk yields.
Vars Walk(StrDict &d)
{
    Vars out;
    StrRef var, val;
    for (StrDictIterator *it = d.GetIterator(); it->Get(var, val); it->Next())
        out.emplace_back(Str(&var), Str(&val));
    return out;
}

TEST(StrBufTree, SortedNamesWithSeveralValues)
{
    StrBufTree t;
    t.SetVar("b", "b1");
    t.SetVar("a", "a1");
    t.SetVar("b", "b2");
    // The count and the positions go by distinct name, with the first value standing for each;
    // only the iterator walk reaches "b2".
    EXPECT_EQ(t.GetVarCount(), 2);
    EXPECT_EQ(Positions(t), (Vars{{"a", "a1"}, {"b", "b1"}}));
    EXPECT_EQ(Str(t.GetVar("b")), "b1");
    EXPECT_EQ(Walk(t), (Vars{{"a", "a1"}, {"b", "b1"}, {"b", "b2"}}));
    EXPECT_EQ(t.GetVar("B"), nullptr); // byte order, whatever the case mode

    // Positional reads in any order, and after changes.
    for (int n = 0; n < 50; ++n)
        t.SetVar(("k" + std::to_string(n % 10) + std::to_string(n / 10)).c_str(), "v");
    StrRef var, val;
    // The names sort as "a", "b", then "k00" to "k04", "k10" to "k14" and so on. Position 40 is
    // the 39th of the k names, index 38 = 7 * 5 + 3, hence "k73".
    ASSERT_TRUE(t.GetVar(40, var, val));
    EXPECT_EQ(Str(&var), "k73");
    ASSERT_TRUE(t.GetVar(3, var, val));
    EXPECT_EQ(Str(&var), "k01");
    // Removing "a" shifts every later name down by one, so position 3 must now give "k02"; a
    // position remembered from the earlier reads would be wrong.
    t.RemoveVar("a");
    ASSERT_TRUE(t.GetVar(3, var, val));
    EXPECT_EQ(Str(&var), "k02");
    EXPECT_FALSE(t.GetVar(51, var, val));
    EXPECT_EQ(t.GetVarCount(), 51);

    StrBufTree copy(t);
    t.VClear();
    EXPECT_EQ(t.GetVarCount(), 0);
    EXPECT_EQ(copy.GetVarCount(), 51);
    EXPECT_EQ(Walk(copy).size(), 52u); // both values of "b"
    // A StrBufDict built from the tree receives every value, not one for each name, so "b" appears
    // twice and the count is 52 against the tree's 51.
    StrBufDict flat(copy);
    EXPECT_EQ(flat.GetVarCount(), 52);
}

class TreeIdxCase : public ::testing::TestWithParam<int>
{
protected:
    // caseUse is shared by the whole program, so it is put back to 1 after each case, even one
    // that stopped at a failed assertion; otherwise later tests would run in the wrong mode.
    void TearDown() override { StrPtr::caseUse = 1; }
};

TEST_P(TreeIdxCase, SettingOrderAndRemovalByTheTreesOwnComparison)
{
    StrPtr::caseUse = GetParam();
    StrBufTreeIdx t;
    t.SetVar("b", "b1");
    t.SetVar("a", "a1");
    t.SetVar("b", "b2");
    // Unlike StrBufTree, this one counts every value and keeps the order of setting, so the walk
    // and the positions agree.
    EXPECT_EQ(t.GetVarCount(), 3);
    EXPECT_EQ(Positions(t), (Vars{{"b", "b1"}, {"a", "a1"}, {"b", "b2"}}));
    EXPECT_EQ(Walk(t), Positions(t));
    EXPECT_EQ(Str(t.GetVar("b")), "b1");

    // Names that differ only in case are different names of the tree.
    t.SetVar("A", "A1");
    // Removal closes the gap and keeps the order. Swapping in the last pair, as the array
    // dictionaries do, would have put "A" before "b2".
    t.RemoveVar("a");
    EXPECT_EQ(Positions(t), (Vars{{"b", "b1"}, {"b", "b2"}, {"A", "A1"}}));
    EXPECT_EQ(Str(t.GetVar("A")), "A1");
    t.RemoveVar("B"); // no such name: nothing changes
    EXPECT_EQ(t.GetVarCount(), 3);
    // Both values of "b" go before "b3" is added at the end, whereas the array dictionaries
    // replace only the first match.
    t.ReplaceVar("b", "b3");
    EXPECT_EQ(Positions(t), (Vars{{"A", "A1"}, {"b", "b3"}}));
    t.VClear();
    EXPECT_EQ(t.GetVarCount(), 0);
    EXPECT_EQ(t.GetVar("A"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(CaseModes, TreeIdxCase, ::testing::Values(0, 1, 2));

TEST(StrDict, MissingRequiredVariableIsReported)
{
    StrBufDict d;
    d.SetVar("present", "1");
    Error e;
    EXPECT_EQ(Str(d.GetVar("present", &e)), "1");
    EXPECT_FALSE(e.Test());
    // A missing variable still returns null; the Error only records the failure as fatal, with the
    // name in its text. A lookup that succeeds leaves it unset.
    EXPECT_EQ(d.GetVar("clientName", &e), nullptr);
    EXPECT_TRUE(e.IsFatal());
    StrBuf text;
    e.Fmt(text);
    EXPECT_EQ(Str(&text), "Required parameter 'clientName' not set!");
}

} // namespace
