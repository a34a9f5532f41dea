// Tests of PathSys in the four syntaxes: composing (SetLocal, SetCanon), splitting (ToParent),
// converting to canonical form (GetCanon) and the prefix test (IsUnderRoot), one table each.
#include "sys/pathsys.h"

#include "i18n/charsetapi.h"
#include "support/error.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Runs path operations for four operating systems on one host, since the syntax is picked by
// number and not by the platform. Each table row gets a new object, which is given a text or a
// root, runs one operation, and is compared by its return value and the text left behind. The
// enum's values are the numbers that PathSys::Create takes, and they also index the name table
// used in failure messages. Case folding is the one setting shared by the whole process, so the
// test that changes it puts it back.
enum Os
{
    UNIX = 0,
    VMS = 1,
    NT = 2,
    MAC = 3
};

// The order of the names must follow the enum, since os is used as the index without a range
// check.
const char *OsName(int os)
{
    static const char *const names[] = {"UNIX", "VMS", "NT", "MAC"};
    return names[os];
}

// The caller owns the result. Create gives null for a number outside the four, so only enum values
// belong here.
std::unique_ptr<PathSys> Make(int os)
{
    return std::unique_ptr<PathSys>(PathSys::Create(os));
}

// A case: the operation's two texts and what it should give.
struct Compose
{
    int os;
    // The object's whole text afterwards is compared with want, not just the part that was added.
    const char *root, *in, *want;
};

struct Canon
{
    int os;
    const char *path, *root;
    // 1 if the path lies at or under the root, else 0, with the target left empty.
    int ret;
    const char *want; // the target's text
};

struct Parent
{
    int os;
    // want is what remains of the path, leaf the part that was cut off.
    const char *path, *want, *leaf;
    int ret;
};

struct Under
{
    int os;
    const char *path, *root;
    int want;
};

} // namespace

// Only "." and ".." at the front of the local path are resolved: "../x/./y" on /ws gives /x/./y,
// with the inner dot kept. Climbing stops at the top, so ".." on /ws gives "/". An absolute path
// replaces the root, and an empty one leaves it as it is.
TEST(PathSys, SetLocal)
{
    // On NT, "\abs" keeps the root's drive, "c:x" on drive C is joined as relative, and "D:x" on
    // another drive is taken as it stands; ".." does not climb above \\srv\share. On the Mac one
    // leading colon means relative and a second climbs a level, so "::x" on Vol:ws gives Vol:x. On
    // VMS "[-]" climbs, ending at [000000], "[.sub]" goes down, "[a.b]" replaces the directory,
    // and a bare "f" gains a dot.
    const Compose cases[] = {
        {UNIX, "/ws", "../x/./y", "/x/./y"},
        {UNIX, "/ws/", "a", "/ws/a"},
        {UNIX, "/ws", "/abs", "/abs"},
        {UNIX, "/ws", "./a", "/ws/a"},
        {UNIX, "/ws/sub", "../../a", "/a"},
        {UNIX, "/ws", "..", "/"},
        {UNIX, "/ws", "", "/ws"},
        {UNIX, "", "a", "a"},
        {UNIX, "/ws", ".hidden/..x", "/ws/.hidden/..x"},
        {NT, "C:\\ws", "x", "C:\\ws\\x"},
        {NT, "C:\\ws\\", "a", "C:\\ws\\a"},
        {NT, "C:\\ws", "..\\x", "C:\\x"},
        {NT, "C:\\ws\\sub", "../.\\..\\x", "C:\\x"},
        {NT, "C:\\ws", ".\\a/b", "C:\\ws\\a/b"},
        {NT, "C:\\ws", "\\abs", "C:\\abs"},
        {NT, "C:\\ws", "/abs", "C:/abs"},
        {NT, "C:\\ws", "D:\\abs", "D:\\abs"},
        {NT, "C:\\ws", "\\\\srv\\share\\x", "\\\\srv\\share\\x"},
        {NT, "C:\\ws", "c:x", "C:\\ws\\x"},
        {NT, "C:\\ws", "c:\\abs", "C:\\abs"},
        {NT, "C:\\ws", "D:x", "D:x"},
        {NT, "\\\\srv\\share", "..\\x", "\\\\srv\\share\\x"},
        {MAC, "Vol:ws", "::x", "Vol:x"},
        {MAC, "Vol:ws", ":x", "Vol:ws:x"},
        {MAC, "Vol:ws", "x", "Vol:ws:x"},
        {MAC, "Vol:ws:", "x", "Vol:ws:x"},
        {MAC, "Vol:ws", "Other:y", "Other:y"},
        {MAC, "", "x", ":x"},
        {VMS, "dev:[ws]", "f.c", "dev:[ws]f.c"},
        {VMS, "dev:[ws]", "f", "dev:[ws]f."},
        {VMS, "dev:[ws]", "other:[x]y.z", "other:[x]y.z"},
        {VMS, "dev:[ws.a]", "[-]f", "dev:[ws]f."},
        {VMS, "dev:[ws]", "[.sub]f.c", "dev:[ws.sub]f.c"},
        {VMS, "dev:[ws]", "[a.b]f.c", "dev:[a.b]f.c"},
        {VMS, "dev:[ws.a]", "[-.x]f.c", "dev:[ws.x]f.c"},
        {VMS, "dev:[ws]", "[--]f.c", "dev:[000000]f.c"},
    };
    for (const Compose &c : cases) {
        auto p = Make(c.os);
        // SetLocal has to replace what the object held, so none of this may be left in the result.
        p->Set("junk");
        p->SetLocal(StrRef(c.root), StrRef(c.in));
        EXPECT_EQ(std::string(p->Text()), c.want)
            << OsName(c.os) << " SetLocal(" << c.root << ", " << c.in << ")";
    }
}

TEST(PathSys, SetCanon)
{
    // The input is always slash-separated and is rewritten for the syntax, while the root stays as
    // given: "C:/ws/" with "a" gives C:/ws/a. An NT root of "null" adds nothing. On VMS every part
    // but the last goes into the brackets, so "a/b/f" gives [ws.a.b]f., and [000000] gives way to
    // the first real directory.
    const Compose cases[] = {
        {UNIX, "/ws", "a/b", "/ws/a/b"},
        {UNIX, "/ws/", "a", "/ws/a"},
        {UNIX, "", "a", "/a"},
        {NT, "C:\\ws", "a/b", "C:\\ws\\a\\b"},
        {NT, "C:\\", "a", "C:\\a"},
        {NT, "C:/ws/", "a", "C:/ws/a"},
        {NT, "null", "a/b", "a\\b"},
        {NT, "\\\\srv\\share", "x/y", "\\\\srv\\share\\x\\y"},
        {MAC, "Vol:ws", "a/b", "Vol:ws:a:b"},
        {MAC, "Vol:", "a", "Vol:a"},
        {MAC, "", "a", ":a"},
        {VMS, "dev:[ws]", "a/b/f", "dev:[ws.a.b]f."},
        {VMS, "dev:[ws]", "f.txt", "dev:[ws]f.txt"},
        {VMS, "dev:[000000]", "a/f.c", "dev:[a]f.c"},
        {VMS, "dev:", "a/f", "dev:[a]f."},
    };
    for (const Compose &c : cases) {
        auto p = Make(c.os);
        p->SetCanon(StrRef(c.root), StrRef(c.in));
        EXPECT_EQ(std::string(p->Text()), c.want)
            << OsName(c.os) << " SetCanon(" << c.root << ", " << c.in << ")";
    }
}

TEST(PathSys, GetCanon)
{
    // The match must end at a separator, so /wsx is not under /ws, while the root itself gives 1
    // and an empty text. NT, Mac and VMS compare the root without regard to case. On VMS the dot
    // that ends a name without an extension is dropped: "f." becomes /f, but f.tar.gz stays whole.
    const Canon cases[] = {
        {UNIX, "/ws/a/b", "/ws", 1, "/a/b"},
        {UNIX, "/ws/a/b", "/ws/", 1, "/a/b"},
        {UNIX, "/ws", "/ws", 1, ""},
        {UNIX, "/ws/", "/ws", 1, ""},
        {UNIX, "/wsx/a", "/ws", 0, ""},
        {UNIX, "/w", "/ws", 0, ""},
        {NT, "c:\\WS\\a", "C:\\ws", 1, "/a"},
        {NT, "C:/ws/a\\b", "C:\\ws", 1, "/a/b"},
        {NT, "C:\\ws\\a", "C:\\ws\\", 1, "/a"},
        {NT, "C:\\ws", "C:\\ws", 1, ""},
        {NT, "C:\\wsx", "C:\\ws", 0, ""},
        {NT, "a\\b", "null", 1, "/a/b"},
        {MAC, "Vol:WS:a:b", "vol:ws", 1, "/a/b"},
        {MAC, "Vol:ws:a", "Vol:ws:", 1, "/a"},
        {MAC, "Vol:ws", "Vol:ws", 1, ""},
        {MAC, "Vol:wsx", "Vol:ws", 0, ""},
        {VMS, "dev:[ws.a.b]f.", "dev:[ws]", 1, "/a/b/f"},
        {VMS, "DEV:[WS]f.txt", "dev:[ws]", 1, "/f.txt"},
        {VMS, "dev:[ws.a]f.tar.gz", "dev:[ws]", 1, "/a/f.tar.gz"},
        {VMS, "dev:[a]f.", "dev:", 1, "/a/f"},
        {VMS, "dev:[ws]", "dev:[ws]", 1, ""},
        {VMS, "dev:[wsx]f", "dev:[ws]", 0, ""},
    };
    for (const Canon &c : cases) {
        auto p = Make(c.os);
        p->Set(c.path);
        StrBuf target;
        EXPECT_EQ(p->GetCanon(StrRef(c.root), target), c.ret)
            << OsName(c.os) << " " << c.path << " under " << c.root;
        EXPECT_EQ(std::string(target.Text()), c.want)
            << OsName(c.os) << " " << c.path << " under " << c.root;
    }

    // The relative part is appended: callers put the depot or client prefix in first.
    auto p = Make(UNIX);
    p->Set("/ws/a");
    // The target starts with a text of its own, which must still be in front afterwards.
    StrBuf target("//client");
    EXPECT_EQ(p->GetCanon(StrRef("/ws"), target), 1);
    EXPECT_EQ(target, StrRef("//client/a"));
}

TEST(PathSys, ToParent)
{
    // A trailing separator goes with the leaf, so "a/b/" splits into "a" and "b/", while the
    // separator of a top such as "/" or "C:\" stays with the parent. At the top the path is
    // unchanged and the result is 0. VMS first gives up the file, then one directory level at a
    // time with an empty leaf: [ws.a]f.c, [ws.a], [ws], [000000].
    const Parent cases[] = {
        {UNIX, "a/b/", "a", "b/", 1},
        {UNIX, "/a/b", "/a", "b", 1},
        {UNIX, "/a", "/", "a", 1},
        {UNIX, "a", "", "a", 1},
        {UNIX, "/", "/", "", 0},
        {UNIX, "", "", "", 0},
        {NT, "\\\\srv\\share\\dir", "\\\\srv\\share\\", "dir", 1},
        {NT, "\\\\srv\\share", "\\\\srv\\share", "", 0},
        {NT, "C:\\", "C:\\", "", 0},
        {NT, "C:\\a", "C:\\", "a", 1},
        {NT, "C:\\a\\b", "C:\\a", "b", 1},
        {NT, "C:/a/b/", "C:/a", "b/", 1},
        {NT, "a\\b", "a", "b", 1},
        {NT, "\\a", "\\", "a", 1},
        {MAC, "Vol:ws", "Vol", "ws", 1},
        {MAC, "Vol:a:b:", "Vol:a", "b:", 1},
        {MAC, "Vol:", "Vol:", "Vol:", 0},
        {VMS, "dev:[ws.a]f.c", "dev:[ws.a]", "f.c", 1},
        {VMS, "dev:[ws.a]", "dev:[ws]", "", 1},
        {VMS, "dev:[ws]", "dev:[000000]", "", 1},
        {VMS, "dev:[000000]", "dev:[000000]", "", 0},
        {VMS, "dev:[000000]f.c", "dev:[000000]", "f.c", 1},
        {VMS, "f.c", "f.c", "f.c", 0},
    };
    for (const Parent &c : cases) {
        auto p = Make(c.os);
        p->Set(c.path);
        // Starts filled, so the cases that want an empty leaf show that ToParent clears it.
        StrBuf leaf("old");
        EXPECT_EQ(p->ToParent(&leaf), c.ret) << OsName(c.os) << " " << c.path;
        EXPECT_EQ(std::string(p->Text()), c.want) << OsName(c.os) << " " << c.path;
        EXPECT_EQ(std::string(leaf.Text()), c.leaf) << OsName(c.os) << " " << c.path;
    }
}

TEST(PathSys, IsUnderRoot)
{
    // Stricter than GetCanon in places: /ws is not under "/ws/" here, though /ws/a is. The VMS
    // rows give 0 even for the root itself, which GetCanon accepts.
    const Under cases[] = {
        {UNIX, "/ws/a", "/ws/", 1},       {UNIX, "/ws", "/ws", 1},
        {UNIX, "/ws/a", "/ws", 1},        {UNIX, "/wsx", "/ws", 0},
        {UNIX, "/w", "/ws", 0},           {UNIX, "/ws", "/ws/", 0},
        {NT, "C:\\WS\\a", "c:\\ws", 1},   {NT, "C:/ws", "C:\\ws", 1},
        {NT, "C:\\wsx", "C:\\ws", 0},     {MAC, "vol:WS:a", "Vol:ws", 1},
        {MAC, "Vol:wsx", "Vol:ws", 0},    {VMS, "dev:[ws.a]f", "dev:[ws]", 0},
        {VMS, "dev:[ws]", "dev:[ws]", 0},
    };
    for (const Under &c : cases) {
        auto p = Make(c.os);
        p->Set(c.path);
        EXPECT_EQ(p->IsUnderRoot(StrRef(c.root)), c.want)
            << OsName(c.os) << " " << c.path << " under " << c.root;
    }
}

TEST(PathSys, UnixPrefixesFollowTheCaseRule)
{
    // The rule holds for the whole process. It is saved first and restored at the end, and the
    // checks between are EXPECTs, which do not leave the test early.
    int saved = StrPtr::CaseUsage();
    for (int mode : {0, 1, 2}) {
        StrPtr::SetCaseFolding(mode);
        auto p = Make(UNIX);
        p->Set("/WS/a");
        StrBuf target;
        // Of the three modes only 1 makes /WS match /ws, and both calls must agree on it.
        EXPECT_EQ(p->IsUnderRoot(StrRef("/ws")), mode == 1) << "mode " << mode;
        EXPECT_EQ(p->GetCanon(StrRef("/ws"), target), mode == 1) << "mode " << mode;
        // Bytes that differ in the case bit but are not letters never match.
        p->Set("/w@");
        // '@' is 0x40 and '`' is 0x60. They differ by 0x20, as 'A' and 'a' do, so folding by that
        // bit alone would wrongly match them.
        EXPECT_EQ(p->IsUnderRoot(StrRef("/w`")), 0);
    }
    StrPtr::SetCaseFolding(saved);
}

TEST(PathSys, NtStepsThroughMultiByteCharacters)
{
    // U+8868 in Shift-JIS is 0x95 0x5C: its trail byte is a backslash.
    const std::string hyo = "\x95\x5C";
    auto p = Make(NT);
    // Must come before the path calls: without the character set, the second byte 0x5C would count
    // as a separator.
    p->SetCharSet(CharSetApi::SHIFTJIS);
    p->SetCanon(StrRef("C:\\ws"), StrRef((hyo + "/x").c_str()));
    EXPECT_EQ(std::string(p->Text()), "C:\\ws\\" + hyo + "\\x");

    StrBuf target;
    EXPECT_EQ(p->GetCanon(StrRef("C:\\ws"), target), 1);
    // Only real separators become slashes; the 0x5C inside the character stays as it is.
    EXPECT_EQ(std::string(target.Text()), "/" + hyo + "/x");

    StrBuf leaf;
    EXPECT_EQ(p->ToParent(&leaf), 1);
    EXPECT_EQ(std::string(leaf.Text()), "x");
    // The second step has to cut before the whole character. A search for the last backslash byte
    // would stop in the middle of it.
    EXPECT_EQ(p->ToParent(&leaf), 1);
    EXPECT_EQ(std::string(leaf.Text()), hyo);
    EXPECT_EQ(std::string(p->Text()), "C:\\ws");

    // A root ending in the character is not a root ending in a separator.
    p->Set(("C:\\" + hyo + "x").c_str());
    EXPECT_EQ(p->IsUnderRoot(StrRef(("C:\\" + hyo).c_str())), 0);
}

TEST(PathSys, OwnTextAsRootOrLocal)
{
    auto p = Make(UNIX);
    p->Set("/ws");
    // The root is the object's own text, which the call is about to overwrite, so it must be used
    // or copied before that happens.
    p->SetLocal(*p, StrRef("a"));
    EXPECT_EQ(*p, StrRef("/ws/a"));
    p->Set("rel/x");
    // The same with the local part: "rel/x" must survive while /ws is put in front of it.
    p->SetLocal(StrRef("/ws"), *p);
    EXPECT_EQ(*p, StrRef("/ws/rel/x"));
    p->Set("/ws");
    p->SetCanon(*p, StrRef("b"));
    EXPECT_EQ(*p, StrRef("/ws/b"));

    auto n = Make(NT);
    n->Set("C:\\ws");
    n->SetLocal(*n, StrRef("x"));
    EXPECT_EQ(*n, StrRef("C:\\ws\\x"));
}

TEST(PathSys, CreateAndExpand)
{
    struct Case
    {
        const char *name;
        int os; // -1: refused
    };
    // Names are matched with their case: "NT" and "UNIX" are known, "nt" and "unix" are not.
    const Case cases[] = {{"UNIX", UNIX}, {"vms", VMS}, {"NT", NT}, {"Mac", MAC},
                          {"nt", -1},     {"unix", -1}, {"", -1}};
    for (const Case &c : cases) {
        Error e;
        std::unique_ptr<PathSys> p = PathSys::CreateUPtr(StrRef(c.name), &e);
        EXPECT_EQ(p != nullptr, c.os >= 0) << c.name;
        if (c.os < 0) {
            StrBuf text;
            e.Fmt(text);
            EXPECT_EQ(std::string(text.Text()),
                      std::string("Don't know how to translate paths for OS '") + c.name + "'!");
            // A refused name gives a null pointer, so the steps below must not run.
            continue;
        }
        EXPECT_FALSE(e.Test());
        // Each syntax shows itself in how it joins a canonical path.
        std::unique_ptr<PathSys> same(PathSys::Create(c.os));
        // An object made by name and one made by number must join alike: r and a/b give r/a/b on
        // UNIX but r\a\b on NT.
        p->SetCanon(StrRef("r"), StrRef("a/b"));
        same->SetCanon(StrRef("r"), StrRef("a/b"));
        EXPECT_EQ(*p, *same);
    }
    // The numbers just outside 0 to 3 give null, without an Error to explain it.
    EXPECT_EQ(PathSys::Create(4), nullptr);
    EXPECT_EQ(PathSys::Create(-1), nullptr);
    EXPECT_STREQ(PathSys::GetOS(), "UNIX");
    // Without a name the host's own syntax is used, which joins with slashes here.
    auto p = PathSys::CreateUPtr();
    p->SetCanon(StrRef("/r"), StrRef("a/b"));
    EXPECT_EQ(*p, StrRef("/r/a/b"));

    p->Set("dir/a%40b%2A%25");
    // Each % with two hex digits becomes one character: %40 is @, %2A is * and %25 is % itself. A
    // text without any stays the same.
    p->Expand();
    EXPECT_EQ(*p, StrRef("dir/a@b*%"));
    p->Set("plain");
    p->Expand();
    EXPECT_EQ(*p, StrRef("plain"));
}
