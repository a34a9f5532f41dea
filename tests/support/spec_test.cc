// Form definitions: the definition string decoded and encoded (the job form and random fields),
// the option rules, malformed definitions, finding and adding fields, presets, value checks, the
// field maps and the debug dump.
#include "support/spec.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "msgs/msgdb.h"
#include "support/error.h"
#include "support/strbuftree.h"
#include "support/strdict.h"
#include "support/zvdebug.h"
#include "support/zvtunable.h"

namespace {

// Decodes definition strings into Spec objects, checks the fields, and encodes them again to
// confirm that nothing was lost. Str, Msg, Describe and Encoded turn the library's objects into
// std::string, so a failed comparison prints readable text. jobDef is shared by the decoding,
// value-check and already-failed-error tests, so changing it means changing their expectations
// too. The other tests build small forms of their own, by string or through Add, and look at
// searching, comparing, presets and field maps. The dump test works on process-wide debug settings
// and puts them back before it ends.
const char *const jobDef =
    "Job;code:101;rq;len:32;;Status;code:102;type:select;rq;len:10;pre:open;"
    "val:open/suspended/closed;;User;code:103;rq;len:32;pre:$user;;Date;code:104;type:date;ro;"
    "len:20;pre:$now;;Description;code:105;type:text;rq;pre:$blank;;";

// Copies by length instead of stopping at a zero byte, so a stray zero inside a value would show
// up in a comparison.
std::string Str(const StrPtr &s)
{
    return std::string(s.Text(), static_cast<size_t>(s.Length()));
}

std::string Msg(const Error &e)
{
    StrBuf buf;
    e.Fmt(buf);
    return Str(buf);
}

// Every attribute of a field, for comparisons that show what differs.
std::string Describe(const SpecElem *sd)
{
    // The index is left out, so two fields compare equal here even when they were added in a
    // different order; tests that care about it check it separately. words and maxwords pass
    // through std::to_string, which prints small integer types as numbers and not as characters.
    return Str(sd->tag) + " code=" + std::to_string(sd->code) + " type=" + sd->FmtType() +
           " opt=" + sd->FmtOpt() + " fmt=" + sd->FmtFmt() + " open=" + sd->FmtOpen() +
           " words=" + std::to_string(sd->words) + " maxwords=" + std::to_string(sd->maxwords) +
           " len=" + std::to_string(sd->len) + " seq=" + std::to_string(sd->seq) +
           " pre=" + Str(sd->presets) + " val=" + Str(sd->values) + " fixed=" + Str(sd->fixed);
}

std::string Encoded(const Spec &s)
{
    StrBuf out;
    s.Encode(&out);
    return Str(out);
}

TEST(Spec, JobDefinitionDecodes)
{
    Error e;
    Spec s(jobDef, "", &e);
    ASSERT_FALSE(e.Test()) << Msg(e);
    // Items missing from the definition show their defaults here: type word, one word, maxwords 0,
    // len 0. A lone rq gives required and a lone ro gives always, as Job and Date show.
    const std::vector<std::string> want = {
        "Job code=101 type=word opt=required fmt=normal open=none words=1 maxwords=0 len=32 "
        "seq=0 pre= val= fixed=",
        "Status code=102 type=select opt=required fmt=normal open=none words=1 maxwords=0 "
        "len=10 seq=0 pre=open val=open/suspended/closed fixed=",
        "User code=103 type=word opt=required fmt=normal open=none words=1 maxwords=0 len=32 "
        "seq=0 pre=$user val= fixed=",
        "Date code=104 type=date opt=always fmt=normal open=none words=1 maxwords=0 len=20 "
        "seq=0 pre=$now val= fixed=",
        "Description code=105 type=text opt=required fmt=normal open=none words=1 maxwords=0 "
        "len=0 seq=0 pre=$blank val= fixed=",
    };
    // Has to be an ASSERT: with fewer fields Get would return null below and Describe would
    // dereference it.
    ASSERT_EQ(s.Count(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Describe(s.Get(i)), want[i]);
        EXPECT_EQ(s.Get(i)->index, i);
    }
    EXPECT_EQ(s.Get(5), nullptr);
    EXPECT_EQ(s.Get(-1), nullptr);

    // The option comes back as opt: plus its flag; decoding that again changes nothing.
    const std::string enc = Encoded(s);
    // Items come out in the encoder's own order and defaults are left out: Job has no type item
    // because word is the default, and Description has no len because it is 0.
    EXPECT_EQ(enc, "Job;code:101;opt:required;rq;len:32;;"
                   "Status;code:102;type:select;opt:required;rq;len:10;pre:open;"
                   "val:open/suspended/closed;;"
                   "User;code:103;opt:required;rq;len:32;pre:$user;;"
                   "Date;code:104;type:date;opt:always;ro;len:20;pre:$now;;"
                   "Description;code:105;type:text;opt:required;rq;pre:$blank;;");
    // e can be used again only because it is still clear; decoding does nothing when it is handed
    // an error that is already set.
    Spec again(enc.c_str(), "", &e);
    ASSERT_EQ(again.Count(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Describe(again.Get(i)), want[i]);
    EXPECT_EQ(Encoded(again), enc);
}

TEST(Spec, OptionFlagsSettle)
{
    // rq and ro add up in either order, giving key, and ro also lifts opt:required to key. They
    // leave once and default as they are. z wins over all it is combined with here, even opt:once.
    struct Case
    {
        const char *items;
        const char *opt;
    } cases[] = {
        {"", "optional"},
        {";rq", "required"},
        {";ro", "always"},
        {";rq;ro", "key"},
        {";ro;rq", "key"},
        {";z", "empty"},
        {";rq;z", "empty"},
        {";opt:once;z", "empty"},
        {";opt:required;ro", "key"},
        {";opt:once;rq", "once"},
        {";opt:default;ro", "default"},
        {";opt:key", "key"},
        {";opt:empty", "empty"},
    };
    for (const Case &c : cases) {
        // Items carry their own leading semicolon, so ";rq;ro" makes "F;rq;ro;;" and the empty
        // case makes the bare field "F;;".
        std::string def = std::string("F") + c.items + ";;";
        Error e;
        Spec s(def.c_str(), "", &e);
        ASSERT_EQ(s.Count(), 1) << def;
        EXPECT_STREQ(s.Get(0)->FmtOpt(), c.opt) << def;
        // Whatever the spelling, the encoding reproduces the option.
        Spec again(Encoded(s).c_str(), "", &e);
        EXPECT_STREQ(again.Get(0)->FmtOpt(), c.opt) << Encoded(s);
    }
}

TEST(Spec, ItemsOfAField)
{
    Error e;
    // Unknown items, with or without a value, are skipped without an error. An item is split at
    // its first colon, so pre:a:b gives the preset "a:b". An empty len reads as 0.
    Spec s("Name;code:7;words:2;maxwords:3;len:-5;seq:9;fmt:C;open:isolate;unknown:x;bare;"
           "pre:a:b;val:x/y;fixed:F;;Size;code:12abc;len:;fmt:Q;;Last",
           "", &e);
    ASSERT_FALSE(e.Test()) << Msg(e);
    ASSERT_EQ(s.Count(), 3);
    EXPECT_EQ(Describe(s.Get(0)), "Name code=7 type=word opt=optional fmt=C open=isolate words=2 "
                                  "maxwords=3 len=-5 seq=9 pre=a:b val=x/y fixed=F");
    // Leading digits only; an unknown fmt word is ignored.
    EXPECT_EQ(Describe(s.Get(1)), "Size code=12 type=word opt=optional fmt=normal open=none "
                                  "words=1 maxwords=0 len=0 seq=0 pre= val= fixed=");
    // A field cut off by the end of the text has just its tag; its code is its position.
    EXPECT_EQ(Describe(s.Get(2)), "Last code=2 type=word opt=optional fmt=normal open=none "
                                  "words=1 maxwords=0 len=0 seq=0 pre= val= fixed=");
    // The skipped items are gone, and so are values equal to the default. Last has code 2 at
    // position 2, so no code is written, while Size at position 1 needs its code:12.
    EXPECT_EQ(Encoded(s), "Name;code:7;fmt:C;open:isolate;words:2;maxwords:3;seq:9;len:-5;"
                          "pre:a:b;val:x/y;fixed:F;;Size;code:12;;Last;;");
}

TEST(Spec, MalformedDefinitions)
{
    struct Case
    {
        const char *def;
        // Decoding stops at the bad word but keeps the field it belongs to: in the second case A
        // and Job remain and C is never reached, which makes 2.
        int count; // fields kept
        const char *msg;
    } cases[] = {
        {"Job;type:bogus;;", 1, "Unknown type 'bogus' for field 'Job'."},
        {"A;;Job;type:;;C;;", 2, "Unknown type '' for field 'Job'."},
        {"A;;B;opt:maybe;;C;;", 2, "Unknown option 'maybe' for field 'B'."},
        {"A;open:wide;;", 1, "Unknown option 'wide' for field 'A'."},
        {"A;type:Word;;", 1, "Unknown type 'Word' for field 'A'."},
    };
    for (const Case &c : cases) {
        Error e;
        Spec s(c.def, "", &e);
        EXPECT_TRUE(e.Test()) << c.def;
        EXPECT_EQ(Msg(e), c.msg) << c.def;
        EXPECT_EQ(s.Count(), c.count) << c.def;
    }
    // The failing word leaves the value as it was.
    Error e;
    // Two type items in one field: line is accepted first, then bogus fails, so the type must
    // still be line and not the default word.
    Spec s("Job;type:line;type:bogus;;", "", &e);
    EXPECT_TRUE(e.CheckId(MsgDb::FieldTypeBad));
    EXPECT_EQ(s.Get(0)->type, SDT_LINE);

    // An error already set stops decoding before it starts.
    Error pre;
    pre.Set(MsgDb::Syntax) << "x";
    Spec none(jobDef, "", &pre);
    EXPECT_EQ(none.Count(), 0);
}

TEST(Spec, SettersOfTheWordSets)
{
    SpecElem sd;
    sd.tag.Set("F");
    Error e;
    sd.SetFmt("R", &e);
    EXPECT_EQ(sd.fmt, SDF_RIGHT);
    // Format letters are case sensitive, so "r" does not match "R". Without an Error the setter
    // just leaves the old format in place.
    sd.SetFmt("r", nullptr); // no error to report to
    EXPECT_EQ(sd.fmt, SDF_RIGHT);
    EXPECT_FALSE(e.Test());
    sd.SetFmt("r", &e);
    EXPECT_EQ(Msg(e), "Unknown type 'r' for field 'F'.");
    // Errors stay set until cleared, and the check after the next three setters expects a clean
    // one.
    e.Clear();
    sd.SetOpen("propagate", &e);
    sd.SetOpt("once", &e);
    sd.SetType("bulk", &e);
    EXPECT_FALSE(e.Test());
    EXPECT_STREQ(sd.FmtOpen(), "propagate");
    EXPECT_STREQ(sd.FmtOpt(), "once");
    EXPECT_STREQ(sd.FmtType(), "bulk");
    // SpecTypes ends with a null pointer, and a name's place in it is the SpecType value. A new
    // type must go in at the same place in both, or this loop fails.
    for (int i = 0; SpecTypes[i]; ++i) {
        sd.SetType(SpecTypes[i], &e);
        EXPECT_EQ(sd.type, i);
    }
}

// Random fields survive encoding and decoding at their position, except the word counts of
// fields that hold no words.
TEST(Spec, RandomFieldsRoundTrip)
{
    // A fixed seed gives the same fields on each run, so a failure can be repeated. The numbers
    // are reduced with % because the standard distributions may give different results from one
    // library to another.
    std::mt19937 rng(1122);
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto text = [&](int maxLen) {
        // No semicolon among these, since it separates items and would split a value. The colon
        // and slash are there on purpose: both occur inside preset and value texts and have to
        // survive.
        static const char chars[] = "abcXYZ09 $/.,:-_\t";
        std::string s;
        for (int n = pick(maxLen + 1); n > 0; --n)
            s += chars[pick(sizeof chars - 1)];
        return s;
    };
    for (int round = 0; round < 300; ++round) {
        Spec s;
        int n = 1 + pick(8);
        for (int i = 0; i < n; ++i) {
            // The temporary string dies at the end of this statement, so the field must hold its
            // own copy of the tag. The "F" and number keep the tag from being empty.
            SpecElem *sd = s.Add(StrRef(("F" + std::to_string(i) + text(5)).c_str()));
            // These bounds have to stay within the enums, because Encode and Describe turn each
            // value into its word. Adding a value to an enum calls for a larger bound here if it
            // is to be covered.
            sd->type = static_cast<SpecType>(pick(8));
            sd->opt = static_cast<SpecOpt>(pick(7));
            sd->fmt = static_cast<SpecFmt>(pick(5));
            sd->open = static_cast<SpecOpen>(pick(3));
            // Mixes three kinds of code: large ones from 100 up, the field's own position, which
            // the encoder leaves out, and 0 down to -49. Without the middle kind the omitted code
            // would rarely be tried.
            sd->code = pick(3) ? 100 + pick(100000) : (pick(2) ? i : -pick(50));
            sd->words = static_cast<signed char>(pick(5) - 1);
            sd->maxwords = static_cast<signed char>(pick(12));
            // One time in three the length is drawn from -35000 to 34999. What does not fit a
            // 16-bit short wraps around, so 34999 becomes -30537; the stored value is what has to
            // survive.
            sd->len = static_cast<short>(pick(3) ? 0 : pick(70000) - 35000);
            sd->seq = pick(2) ? 0 : pick(1000);
            sd->presets.Set(text(8).c_str());
            sd->values.Set(text(8).c_str());
            sd->fixed.Set(pick(3) ? "" : text(6).c_str());
        }
        const std::string enc = Encoded(s);
        Error e;
        Spec back(enc.c_str(), "", &e);
        ASSERT_FALSE(e.Test()) << enc << "\n" << Msg(e);
        ASSERT_EQ(back.Count(), n) << enc;
        for (int i = 0; i < n; ++i) {
            SpecElem *sd = s.Get(i);
            // The encoder leaves word counts out for such fields, so decoding yields the defaults
            // 1 and 0. The source field is set to match only now, after enc was taken from it, so
            // that Describe can compare the rest.
            if (!sd->IsWords()) {
                sd->words = 1;
                sd->maxwords = 0;
            }
            ASSERT_EQ(Describe(back.Get(i)), Describe(sd)) << enc;
            // Compare returns true when the fields differ, so false means a match.
            EXPECT_FALSE(back.Get(i)->Compare(*sd));
        }
        EXPECT_EQ(Encoded(back), enc);
    }
}

TEST(Spec, CodeIsWrittenOnlyWhenItIsNotThePosition)
{
    Spec s;
    s.Add(StrRef("A"));
    s.Add(StrRef("B"))->code = 5;
    s.Add(StrRef(""));
    // A sits at position 0 with code 0, so no code is written. The third field has an empty tag
    // and the default code 2, leaving just its two closing semicolons after those of B.
    EXPECT_EQ(Encoded(s), "A;;B;code:5;;;;");
}

TEST(Spec, AddAtPositions)
{
    Error e;
    Spec s("A;;B;;C;;", "", &e);
    SpecElem src;
    src.tag.Set("X");
    src.code = 42;
    src.type = SDT_LLIST;
    src.fixed.Set("fx");
    src.index = 77;
    // Position 1 puts X between A and B. The index is the number of fields that were there before,
    // 3, and not the position nor the 77 in src; the other attributes are copied.
    SpecElem *x = s.Add(&src, 1, &e);
    EXPECT_EQ(x->index, 3);
    EXPECT_EQ(x->code, 42);
    EXPECT_EQ(x->type, SDT_LLIST);
    EXPECT_EQ(Str(x->fixed), "fx");
    // A position past the end appends, and position 0 puts the field in front.
    s.Add(&src, 99, &e)->tag.Set("Y");
    s.Add(&src, 0, &e)->tag.Set("Z");
    std::string order, indexes;
    for (int i = 0; i < s.Count(); ++i) {
        order += Str(s.Get(i)->tag);
        indexes += std::to_string(s.Get(i)->index);
    }
    EXPECT_EQ(order, "ZAXBCY");
    // Indexes tell the order of adding, while Get goes by position. A, B and C got 0 to 2, X got
    // 3, Y got 4 and Z got 5, so reading Z A X B C Y gives 503124.
    EXPECT_EQ(indexes, "503124");
    SpecElem *added = s.Add(StrRef("W"));
    // A field added by tag alone takes the current count, here 6, as both its code and its index.
    EXPECT_EQ(added->code, 6);
    EXPECT_EQ(added->index, 6);
}

TEST(Spec, FindByCodeFixedTextAndTag)
{
    Error e;
    Spec s("Zero;code:0;;Fix;code:9;fixed:sys;;Other;code:3;fixed:sys;;Mixed;code:4;;", "", &e);
    StrRef sys("sys"), none("nope"), empty("");
    EXPECT_EQ(Str(s.Find(9, &e)->tag), "Fix");
    EXPECT_EQ(Str(s.Find(0, &e)->tag), "Zero");
    // Code 0 with a fixed text looks only at fixed texts, never at code 0.
    EXPECT_EQ(Str(s.Find(0, &e, &sys)->tag), "Fix");
    EXPECT_EQ(s.Find(0, nullptr, &none), nullptr);
    // An empty fixed text counts as none given, so the search goes by code again and finds code 0.
    EXPECT_EQ(Str(s.Find(0, &e, &empty)->tag), "Zero");
    // Either matches, the first in order wins.
    EXPECT_EQ(Str(s.Find(3, &e, &sys)->tag), "Fix");
    EXPECT_EQ(Str(s.Find(3, &e, &none)->tag), "Other");
    EXPECT_FALSE(e.Test());
    EXPECT_EQ(s.Find(77, &e), nullptr);
    EXPECT_EQ(Msg(e), "Can't find numbered field in spec.");
    EXPECT_TRUE(e.CheckId(MsgDb::FieldBadIndex));

    e.Clear();
    EXPECT_EQ(Str(s.Find(StrRef("mIXED"), &e)->tag), "Mixed");
    // Case is ignored but the whole tag must match; a leading part is not enough.
    EXPECT_EQ(s.Find(StrRef("Mixe"), &e), nullptr);
    EXPECT_EQ(Msg(e), "Unknown field name 'Mixe'.");
    EXPECT_EQ(s.Find(StrRef("x"), nullptr), nullptr);
}

// Past a handful of fields look-ups go through an index: it must answer as the scan does (first
// of equal tags or codes, tags folded), see fields added after a look-up, and not be fooled by a
// field changed after it was built.
TEST(Spec, FindInALargeFormAnswersAsAScan)
{
    Error e;
    StrBuf def;
    // Codes run from 200 to 249 and then start over, so fields 5 and 55 both have 205. The extra
    // "field7" at position 60 differs from Field7 by case alone, which makes it a duplicate tag
    // with a code of its own.
    for (int i = 0; i < 60; ++i)
        def << "Field" << i << ";code:" << (200 + i % 50) << ";;";
    def << "field7;code:999;;";
    Spec s(def.Text(), "", &e);
    ASSERT_FALSE(e.Test());
    for (int i = 0; i < s.Count(); ++i) {
        // Works out the answer the slow way, taking the first field whose tag matches without
        // regard to case. For position 60 that is field 7, not the field itself.
        const SpecElem *scan = nullptr;
        for (int j = 0; j < s.Count() && !scan; ++j)
            if (!s.Get(j)->tag.CCompare(s.Get(i)->tag))
                scan = s.Get(j);
        EXPECT_EQ(s.Find(s.Get(i)->tag), scan) << Str(s.Get(i)->tag);
    }
    EXPECT_EQ(s.Find(StrRef("FIELD7")), s.Get(7));
    EXPECT_EQ(s.Find(205), s.Get(5)); // codes 200-249 repeat from field 50 on
    EXPECT_EQ(s.Find(999), s.Get(60));
    EXPECT_EQ(s.Find(StrRef("Field60"), &e), nullptr);
    EXPECT_TRUE(e.CheckId(MsgDb::FieldUnknown));

    // The look-ups above came first, so the field is added when an index may already exist; it
    // must be found by tag and by code at position 61.
    s.Add(StrRef("Late"))->code = 77;
    EXPECT_EQ(s.Find(StrRef("late")), s.Get(61));
    EXPECT_EQ(s.Find(77), s.Get(61));

    // These writes go straight to the fields, so the Spec is not told that its index is out of
    // date. Old names and codes must stop matching and new ones must be found.
    s.Get(3)->tag.Set("Renamed");
    s.Get(4)->code = 555;
    EXPECT_EQ(s.Find(StrRef("Renamed")), s.Get(3));
    EXPECT_EQ(s.Find(StrRef("Field3")), nullptr);
    EXPECT_EQ(s.Find(555), s.Get(4));
    // Field 4 gave up code 204, so the next holder, field 54, has to be found instead of a stale
    // or missing entry.
    EXPECT_EQ(s.Find(204), s.Get(54));
}

TEST(Spec, CompareLooksAtWhatMatters)
{
    Error e;
    // Field 1 differs from field 0 in ignored attributes only. Fields 2 to 8 each change one thing
    // that counts: code, tag, type, option, words, values and open. The last three have code 0.
    Spec s("A;code:5;len:3;seq:1;pre:p;;A;code:5;len:9;seq:2;pre:q;fmt:C;;"
           "A;code:6;;B;code:5;;A;code:5;type:line;;A;code:5;rq;;A;code:5;words:2;;"
           "A;code:5;val:x;;A;code:5;open:isolate;;"
           "N;code:0;fixed:f;;M;code:0;fixed:f;;N;code:0;fixed:g;;",
           "", &e);
    SpecElem *a = s.Get(0);
    EXPECT_FALSE(a->Compare(*s.Get(1))); // length, sequence, presets and format are ignored
    for (int i = 2; i <= 8; ++i)
        EXPECT_TRUE(a->Compare(*s.Get(i))) << i;
    // N and M have different tags but the same fixed text, so they match; the next line has equal
    // tags and different texts, so they do not.
    EXPECT_FALSE(s.Get(9)->Compare(*s.Get(10))); // code 0: the fixed texts decide
    EXPECT_TRUE(s.Get(9)->Compare(*s.Get(11)));
}

TEST(Spec, CheckValueOfSelectFields)
{
    Error e;
    Spec s(jobDef, "", &e);
    SpecElem *status = s.Find(StrRef("Status"));
    struct Case
    {
        const char *in;
        bool ok;
        const char *out;
    } cases[] = {
        {"open", true, "open"},
        {"SUSPENDED", true, "suspended"},
        {"Closed", true, "closed"},
        {"clos", false, "clos"},
        {"", false, ""},
        {"open/closed", false, "open/closed"},
        {"closedx", false, "closedx"},
    };
    for (const Case &c : cases) {
        StrBuf v(c.in);
        // A match ignores case and rewrites v to the spelling in the definition, so SUSPENDED
        // becomes suspended. A value that fails is left untouched. The slash separates choices, so
        // "open/closed" is not a value itself.
        EXPECT_EQ(status->CheckValue(v), c.ok) << c.in;
        EXPECT_EQ(Str(v), c.out);
    }
    StrBuf any("Anything at all");
    EXPECT_TRUE(s.Find(StrRef("Job"))->CheckValue(any));
    // Without a list of values, a select field accepts anything.
    status->values.Clear();
    EXPECT_TRUE(status->CheckValue(any));
}

TEST(Spec, Presets)
{
    // For a select field the presets are a comma list of name/value pairs, split at the first
    // slash, and an entry without a slash is the default. In "n/v,w", n gives v and no name gives
    // w, while the unknown m gives nothing and does not fall back to w. Names are case sensitive.
    // Other types return the whole text, except that $blank gives an empty one.
    struct Case
    {
        SpecType type;
        const char *presets;
        const char *name;
        const char *want;
    } cases[] = {
        {SDT_SELECT, "n/v,w", nullptr, "w"},   {SDT_SELECT, "n/v,w", "", "w"},
        {SDT_SELECT, "n/v,w", "n", "v"},       {SDT_SELECT, "n/v,w", "m", ""},
        {SDT_SELECT, "n/v,w", "N", ""},        {SDT_SELECT, "a/1,b/2,c", "b", "2"},
        {SDT_SELECT, "a/1,a/2", "a", "1"},     {SDT_SELECT, "only/pairs", nullptr, ""},
        {SDT_SELECT, "x/y/z", "x", "y/z"},     {SDT_SELECT, "", nullptr, ""},
        {SDT_WORD, "n/v,w", nullptr, "n/v,w"}, {SDT_TEXT, "$blank", "n", ""},
        {SDT_TEXT, "$blank", "", ""},
    };
    for (const Case &c : cases) {
        SpecElem sd;
        sd.type = c.type;
        sd.presets.Set(c.presets);
        EXPECT_EQ(Str(sd.GetPreset(c.name)), c.want) << c.presets << " " << (c.name ? c.name : "-");
    }
}

TEST(Spec, FieldMaps)
{
    Error e;
    Spec s("A;code:5;;B;code:0;;C;;", "", &e);
    StrBuf map("x");
    s.EncodeFieldMapToString(map, &e);
    // The map is appended to what the buffer holds, hence the leading x. Each field adds tag:code;
    // and one more semicolon closes the list, but a form with no fields adds nothing at all.
    EXPECT_EQ(Str(map), "xA:5;B:0;C:2;;");
    Spec empty;
    map.Clear();
    empty.EncodeFieldMapToString(map, &e);
    EXPECT_EQ(Str(map), "");

    StrBufTree all, coded;
    s.ExtractFieldMapToDict(&all, &e, 0);
    // The last argument 1 leaves out fields with code 0, so B is missing from coded but present in
    // all.
    s.ExtractFieldMapToDict(&coded, &e, 1);
    EXPECT_EQ(all.GetVarCount(), 3);
    EXPECT_EQ(Str(*all.GetVar("B")), "0");
    EXPECT_EQ(coded.GetVarCount(), 2);
    EXPECT_EQ(coded.GetVar("B"), nullptr);
    EXPECT_EQ(Str(*coded.GetVar("C")), "2");
}

// Debug output arrives here with the context given to SetCallback, which must point to a
// std::string. Appending joins the output of several calls into one text.
void Collect(void *context, StrBuf *text)
{
    static_cast<std::string *>(context)->append(text->Text(), static_cast<size_t>(text->Length()));
}

TEST(Spec, DumpAtLevelFive)
{
    // Declared before config so that it is destroyed after it; config holds a pointer to this
    // string for as long as it exists.
    std::string got;
    ZVDebugConfig config;
    config.SetCallback(Collect, &got);
    config.Install();
    Error e;
    Spec s("A;code:5;fixed:f;;B;;", "", &e);
    Spec empty;
    // One level below the threshold, to show that Dump then writes nothing.
    zvtunable.Set("spec=4");
    s.Dump("quiet");
    EXPECT_EQ(got, "");
    zvtunable.Set("spec=5");
    s.Dump("two");
    empty.Dump("none");
    // Tunables are shared by the whole process, so the level is put back before the test ends;
    // otherwise later tests would run with tracing on.
    zvtunable.Set("spec=0");
    zvtunable.UnsetAll();
    EXPECT_EQ(got, "Spec::Dump two\n"
                   "Spec::Dump .... elem  0 code=5 tag=A fixed=f\n"
                   "Spec::Dump .... elem  1 code=1 tag=B fixed=\n"
                   "Spec::Dump none\n"
                   "Spec::Dump .... No elems\n");
}

} // namespace
