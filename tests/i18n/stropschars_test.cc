// StrOps character counts in the current charset, argument abbreviation, depot paths and the
// bucket hashes.
#include "support/strops.h"

#include <gtest/gtest.h>
#include <random>
#include <string>

#include "i18n/charsetapi.h"
#include "i18n/globalcharset.h"
#include "support/strbuf.h"

namespace {

// Sets the global charset for one block and puts it back even when an ASSERT leaves the test
// early. The destructor sets 0 and not the previous value, so these scopes must not be nested.
struct CharSetScope
{
    explicit CharSetScope(int cs) { GlobalCharSet::Set(cs); }
    ~CharSetScope() { GlobalCharSet::Set(0); }
};

TEST(StrOpsChars, CountCopyAndSafeLen)
{
    StrRef e("\xC3\xA9");
    // With charset 0 each byte counts as a character, so the two bytes of one accented letter
    // count as 2.
    EXPECT_EQ(StrOps::CharCnt(e), 2);
    {
        CharSetScope utf8(CharSetApi::UTF_8);
        EXPECT_EQ(StrOps::CharCnt(e), 1);
        EXPECT_EQ(StrOps::CharCnt(StrRef("a\xE2\x82\xAC"
                                         "b\xF0\x9F\x98\x80")),
                  4);
        EXPECT_EQ(StrOps::CharCnt(StrRef("a\xE2\x82")), 2); // a cut character counts once

        // The limit counts characters, so 2 of "a\xC3\xA9z" copies three bytes. A limit beyond the
        // end copies everything, and a cut character at the end is copied as it stands.
        struct Copy
        {
            const char *in;
            int n;
            const char *out;
        } copies[] = {
            {"a\xC3\xA9z", 2, "a\xC3\xA9"},
            {"a\xC3\xA9z", 1, "a"},
            {"ab", 5, "ab"},
            {"\xE2\x82\xAC\xE2\x82\xAC", 1, "\xE2\x82\xAC"},
            {"abc", 0, ""},
            {"a\xE2\x82", 2, "a\xE2\x82"},
        };
        for (const Copy &c : copies) {
            StrBuf out;
            StrOps::CharCopy(StrRef(c.in), out, c.n);
            EXPECT_STREQ(out.Text(), c.out) << c.in << " " << c.n;
        }
        StrBuf self("a\xC3\xA9z");
        // Source and destination are the same buffer, so the copy must not clear its output before
        // reading its input.
        StrOps::CharCopy(self, self, 2);
        EXPECT_STREQ(self.Text(), "a\xC3\xA9");

        // The safe length ends before the first bad or cut character. In the fourth case it is 1,
        // although good bytes follow the stray 0x80.
        struct Safe
        {
            const char *in;
            int len;
        } safes[] = {{"abc", 3},
                     {"ab\xE2\x82", 2},
                     {"ab\xE2\x82\xAC", 5},
                     {"a\x80"
                      "bc",
                      1},
                     {"", 0}};
        for (const Safe &s : safes)
            EXPECT_EQ(StrOps::SafeLen(StrRef(s.in)), s.len) << s.in;
    }
    StrBuf out;
    // Back in charset 0 the same call counts bytes and splits the accented letter in two.
    StrOps::CharCopy(StrRef("a\xC3\xA9z"), out, 2);
    EXPECT_STREQ(out.Text(), "a\xC3");
    EXPECT_EQ(StrOps::SafeLen(StrRef("ab\xE2\x82")), 4);

    CharSetScope sjis(CharSetApi::SHIFTJIS);
    // Two bytes form the first character, "a" is the second, and the lone lead byte 0x81 at the
    // end counts as the third.
    EXPECT_EQ(StrOps::CharCnt(StrRef("\x82\xA0"
                                     "a\x81")),
              3);
}

TEST(StrOpsChars, ScrunchArgs)
{
    // The width is a target, not a hard limit: "one" stays whole at width 2, and seven arguments
    // at width 6 still give eleven characters, where (3) stands for the omitted d, e and f. Given
    // an escape set, control characters are escaped along with the listed ones: the tab becomes
    // %09 although only "@" is listed. With a null set nothing is escaped.
    struct Case
    {
        std::vector<const char *> args;
        int width;
        const char *escapes;
        const char *out;
    } cases[] = {
        {{"sync", "a-very-long-file-name", "b"}, 20, nullptr, "sync a...e b"},
        {{"one"}, 2, nullptr, "one"},
        {{"a", "b", "c", "d", "e", "f", "g"}, 6, nullptr, "a b c (3) g"},
        {{"abcdefghijkl", "x"}, 10, nullptr, "a...l x"},
        {{"abcdefgh", "x"}, 6, nullptr, "... x"},
        {{"a@b", "c\nd"}, 40, "@", "a%40b c%0Ad"},
        {{"a@b", "c\nd"}, 40, nullptr, "a@b c\nd"},
        {{"a\tb", "x"}, 40, "@", "a%09b x"},
    };
    for (const Case &c : cases) {
        std::vector<StrRef> refs;
        for (const char *a : c.args)
            refs.emplace_back(a);
        StrBuf out;
        StrOps::ScrunchArgs(out, int(refs.size()), refs.data(), c.width, ' ', c.escapes);
        EXPECT_STREQ(out.Text(), c.out) << c.args[0] << " width " << c.width;
    }
    StrBuf out("keep");
    // With no arguments the output keeps what it held; it is not cleared.
    StrOps::ScrunchArgs(out, 0, nullptr, 10);
    EXPECT_STREQ(out.Text(), "keep");

    CharSetScope utf8(CharSetApi::UTF_8);
    StrRef args[] = {StrRef("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"),
                     StrRef("x")};
    StrBuf u;
    StrOps::ScrunchArgs(u, 2, args, 10, ',');
    EXPECT_STREQ(u.Text(), "\xC3\xA9...\xC3\xA9,x"); // cut by characters, not bytes
}

TEST(StrOpsDepot, Paths)
{
    StrBuf name;
    StrOps::GetDepotName("//depot/main/x", name);
    EXPECT_STREQ(name.Text(), "depot");
    // A depot name needs two slashes in front and one behind, so "//depot" alone yields nothing.
    for (const char *none : {"//depot", "/depot/x", "depot/x"}) {
        StrBuf n;
        StrOps::GetDepotName(none, n);
        EXPECT_EQ(n.Length(), 0) << none;
    }

    // Only a dot in the last path component counts. Without one the output is left alone, so "old"
    // survives, whereas "x." sets it to an empty extension.
    struct Ext
    {
        const char *path, *ext;
    } exts[] = {{"//d/a.b/c.txt", "txt"}, {"//d/a.b/c", "old"}, {"file.tar.gz", "gz"}, {"x.", ""}};
    for (const Ext &e : exts) {
        StrBuf ext("old");
        StrOps::GetDepotFileExtension(StrBuf(e.path), ext);
        EXPECT_STREQ(ext.Text(), e.ext) << e.path;
    }

    StrBuf out("old");
    EXPECT_EQ(StrOps::StreamNameInPath("//s/main/x", 1, out), 1);
    EXPECT_STREQ(out.Text(), "//s/main");
    out.Set("old");
    // The stream name must be followed by a further component. When the path is too short the
    // result is 0 and the output is untouched.
    EXPECT_EQ(StrOps::StreamNameInPath("//s/main", 1, out), 0);
    EXPECT_STREQ(out.Text(), "old");
    EXPECT_EQ(StrOps::StreamNameInPath("//s/a/b/c", 2, out), 2);
    EXPECT_STREQ(out.Text(), "//s/a/b");
    // At depth 0 success also returns 0, so only the output tells it from a path that was too
    // short.
    EXPECT_EQ(StrOps::StreamNameInPath("//s/a", 0, out), 0 /* depth */);
    EXPECT_STREQ(out.Text(), "//s");
}

TEST(StrOpsDepot, CommonPath)
{
    StrBuf common;
    int flag = 0;
    // An empty common path takes the directory of the first file, with its slash. Later calls can
    // only shorten it.
    StrOps::CommonPath(common, flag, StrRef("//d/main/a/x.c"));
    EXPECT_STREQ(common.Text(), "//d/main/a/");
    StrOps::CommonPath(common, flag, StrRef("//d/main/a/y.c"));
    EXPECT_STREQ(common.Text(), "//d/main/a/");
    // Two files in the same directory leave the flag at 0. It becomes 1 below, when a file from
    // another directory shortens the path.
    EXPECT_EQ(flag, 0);
    StrOps::CommonPath(common, flag, StrRef("//d/main/b/z.c"));
    EXPECT_STREQ(common.Text(), "//d/main/");
    EXPECT_EQ(flag, 1);

    StrBuf c2;
    int f2 = 0;
    // A path without a slash has no directory to take, and just its first character is kept.
    StrOps::CommonPath(c2, f2, StrRef("name"));
    EXPECT_STREQ(c2.Text(), "n");

    // Differing in case only: the same in case mode 1, different in mode 0.
    StrBuf c3("//D/Main/");
    int f3 = 0;
    StrOps::CommonPath(c3, f3, StrRef("//d/main/x"));
    EXPECT_STREQ(c3.Text(), "//D/Main/");
    // The case mode is a global shared with other tests, so it is saved here and restored after
    // the check.
    int saved = StrPtr::caseUse;
    StrPtr::caseUse = 0;
    StrBuf c4("//D/Main/");
    StrOps::CommonPath(c4, f3, StrRef("//d/main/x"));
    // "D" and "d" now differ, so only the two slashes before them are common.
    EXPECT_STREQ(c4.Text(), "//");
    StrPtr::caseUse = saved;

    // Never left ending in a single "." once the paths differ in a directory.
    StrBuf c5("//d/a.x/");
    int f5 = 0;
    // The shared text is "//d/a.", and its final dot is dropped as well.
    StrOps::CommonPath(c5, f5, StrRef("//d/a.y/"));
    EXPECT_STREQ(c5.Text(), "//d/a");
}

TEST(StrOpsHash, Buckets)
{
    // The hash multiplies by 293 and adds the next byte: 97 * 293 + 98 = 28519, and 28519 % 1000 =
    // 519.
    EXPECT_EQ(StrOps::HashStringToBucket(StrRef("ab"), 1000), 519);
    EXPECT_EQ(StrOps::HashStringToBucket(StrRef(""), 7), 0);
    // As a signed byte 0xFF is -1, which is negative and not a multiple of 10, so the unsigned sum
    // decides: 255 % 10 = 5.
    EXPECT_EQ(StrOps::PartitionBucketSum(StrRef("\xFF"), 10), 5);
    EXPECT_EQ(StrOps::PartitionBucketSumOnUnsignedCharPlatform(StrRef("\xFF"), 10), 5);
    EXPECT_EQ(StrOps::PartitionBucketSum(StrRef("\xFF\xFF"), 2), 0); // -2, a multiple of 2
    EXPECT_EQ(StrOps::PartitionBucketSum(StrRef("ab"), 10), (97 + 98) % 10);

    // The 16-at-a-time sums equal the byte-by-byte definitions.
    std::mt19937 rng(3);
    // Lengths of 0 to 99 cover empty texts, texts shorter than one block of 16, and whole blocks
    // with and without a remainder.
    for (int t = 0; t < 200; t++) {
        std::string s(rng() % 100, '\0');
        for (char &c : s)
            c = char(rng() % 256);
        int n = 1 + int(rng() % 50);
        long long sgn = 0, uns = 0;
        unsigned h = 0;
        for (unsigned char c : s) {
            sgn += (signed char)c;
            uns += c;
            // The unsigned hash wraps at 32 bits, and that wrapped value is part of the expected
            // result.
            h = h * 293 + c;
        }
        // A negative sum falls back to the unsigned one unless it divides evenly. For the single
        // byte 0xFD and 3 buckets the signed sum is -3, which gives 0, although 253 % 3 is 1.
        int want = sgn >= 0 ? int(sgn % n) : sgn % n == 0 ? 0 : int(uns % n);
        StrRef r(s.data(), int(s.size()));
        EXPECT_EQ(StrOps::PartitionBucketSum(r, n), want);
        EXPECT_EQ(StrOps::PartitionBucketSumOnSignedCharPlatform(r, n), want);
        EXPECT_EQ(StrOps::PartitionBucketSumOnUnsignedCharPlatform(r, n), int(uns % n));
        EXPECT_EQ(StrOps::HashStringToBucket(r, n), s.empty() ? 0 : int(h % unsigned(n)));
    }
}

} // namespace
