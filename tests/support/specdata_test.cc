// Form data: word splitting and joining, the base SpecData behaviours through a word-keeping
// subclass, the SpecDataTable layout of values and comments, system fields and extra tags.
#include "support/specdata.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "msgs/msgdb.h"
#include "msgs/msgdm.h"
#include "support/error.h"
#include "support/spec.h"
#include "support/specdatatable.h"
#include "support/specelem.h"
#include "support/strbuftree.h"
#include "support/strdict.h"

namespace {

// Sends form values and comments through SpecData and checks what is stored and what comes back.
// SpecWords splits a value into words and joins them again, and the base class uses this to check
// word counts before it calls the virtual Set, Get and Comment. WordData implements those with
// maps so the base can be watched on its own, while SpecDataTable keeps everything as named
// variables in a dictionary. Vars lists such a dictionary for comparison, and Str shows a null
// pointer as "<null>" so a missing value fails the comparison without crashing.
std::string Str(const StrPtr *s)
{
    return s ? std::string(s->Text(), static_cast<size_t>(s->Length())) : "<null>";
}

std::string Msg(const Error &e)
{
    StrBuf buf;
    e.Fmt(buf);
    return Str(&buf);
}

// Every (name, value) of a dictionary, in its iterator's order.
std::vector<std::pair<std::string, std::string>> Vars(StrDict &d)
{
    std::vector<std::pair<std::string, std::string>> out;
    StrDictIterator *it = d.GetIterator();
    StrRef var, val;
    // Both references are copied into strings before Next moves the iterator on, so the result
    // does not depend on the dictionary afterwards.
    for (; it->Get(var, val); it->Next())
        out.emplace_back(Str(&var), Str(&val));
    return out;
}

std::vector<std::string> Split(const char *text)
{
    SpecWords w;
    w.buf.Set(text);
    int n = w.Split();
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.emplace_back(w.wv[i]);
    // The list is closed by a null pointer even when it is full: with ten words this reads wv[10],
    // so the array needs eleven places.
    EXPECT_EQ(w.wv[n], nullptr);
    return out;
}

TEST(SpecWords, Split)
{
    using V = std::vector<std::string>;
    // A quote counts only at the start of a word. Its closing quote ends the word even with no
    // blank after it, so "a b"c makes two words, while in a"b the quote is an ordinary character.
    // An unclosed quote runs to the end of the text. Bytes above 127 are not blanks, whatever the
    // locale thinks of them. Words past the tenth are dropped.
    struct Case
    {
        const char *text;
        V words;
    } cases[] = {
        {"", {}},
        {" \t\r\n\v\f", {}},
        {"a", {"a"}},
        {"  a  b\tc\n", {"a", "b", "c"}},
        {"\"a b\" c", {"a b", "c"}},
        {"\"\" x", {"", "x"}},
        {"\"a b\"c", {"a b", "c"}},
        {"a\"b c\"", {"a\"b", "c\""}},
        {"\"never closed here", {"never closed here"}},
        {"x \"open", {"x", "open"}},
        {"caf\xc3\xa9 \xa0\x85z", {"caf\xc3\xa9", "\xa0\x85z"}},
        {"1 2 3 4 5 6 7 8 9 10 11 12", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Split(c.text), c.words) << c.text;
}

TEST(SpecWords, Join)
{
    // Empty words and words with a space or '#' are quoted; tabs and inner quotes do not cause it.
    // A count smaller than the list uses just the first words. A count above the words present,
    // above ten, or below one gives an empty text and not a partial one.
    struct Case
    {
        std::vector<const char *> words;
        int count;
        const char *text;
    } cases[] = {
        {{"plain", "", "with space"}, 3, "plain \"\" \"with space\""},
        {{"a#b", "tab\there", "q\"uote"}, 3, "\"a#b\" tab\there q\"uote"},
        {{"a", "b", "c"}, 2, "a b"},
        {{"a", "b"}, 3, ""},
        {{"a"}, 0, ""},
        {{"a"}, -1, ""},
        {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, 10, "1 2 3 4 5 6 7 8 9 10"},
        {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, 11, ""},
        {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, 120, ""},
    };
    for (const Case &c : cases) {
        SpecWords w;
        // Old content shows that Join replaces the buffer, also in the cases where the result is
        // empty.
        w.buf.Set("old");
        for (size_t i = 0; i < c.words.size(); ++i)
            w.wv[i] = const_cast<char *>(c.words[i]);
        w.Join(c.count);
        EXPECT_EQ(Str(&w.buf), c.text);
    }
}

// Keeps each line as its list of words, the way a scripting binding would.
class WordData : public SpecData
{
public:
    using SpecData::Comment;
    using SpecData::Get;
    using SpecData::Set;

    // Hands out pointers into the stored strings, so they hold only until that line is set again.
    // Returning 0 for a line never set is what makes GetLine return null.
    int Get(SpecElem *, int x, char **wv, char **cmt) override
    {
        auto it = lines.find(x);
        if (it == lines.end())
            return 0;
        size_t i = 0;
        for (; i < it->second.size(); ++i)
            wv[i] = it->second[i].data();
        // Ends the list for the caller, which takes one place more than the words themselves.
        wv[i] = nullptr;
        *cmt = nullptr;
        return 1;
    }
    // Reads words up to the null pointer and copies them. The line is cleared first, so setting it
    // twice replaces it and does not add to it.
    void Set(SpecElem *, int x, char **wv, Error *) override
    {
        auto &line = lines[x];
        line.clear();
        for (; *wv; ++wv)
            line.emplace_back(*wv);
    }
    // The comment text is all in wv[0], and a nonzero nl means it stood on a line of its own.
    void Comment(SpecElem *, int x, char **wv, int nl, Error *) override
    {
        comments[x] = std::string(wv[0]) + (nl ? " (own line)" : "");
    }

    std::map<int, std::vector<std::string>> lines;
    std::map<int, std::string> comments;
};

TEST(SpecData, WordCountsOfTheBase)
{
    SpecElem sd;
    sd.tag.Set("Owner");
    // Between two and three words are allowed. A quoted part counts as one, so one "two three"
    // four has three words and passes, while an empty value has none and fails.
    sd.words = 2;
    sd.maxwords = 3;
    struct Case
    {
        const char *value;
        bool ok;
        const char *back; // GetLine afterwards
    } cases[] = {
        {"one", false, nullptr},
        {"one two", true, "one two"},
        {"one \"two three\" four", true, "one \"two three\" four"},
        {"a b c d", false, nullptr},
        {"", false, nullptr},
    };
    for (const Case &c : cases) {
        // New for each case, so the check for empty lines below proves that a refused value was
        // never passed on to Set.
        WordData data;
        Error e;
        StrRef v(c.value);
        data.SetLine(&sd, 0, &v, &e);
        if (c.ok) {
            EXPECT_FALSE(e.Test()) << c.value;
            // Starts as non-null, so finding null afterwards shows that GetLine wrote to it.
            const char *cmt = "x";
            // The quotes were removed by splitting and are put back on joining, because "two
            // three" contains a space.
            EXPECT_EQ(Str(data.GetLine(&sd, 0, &cmt)), c.back);
            EXPECT_EQ(cmt, nullptr);
        } else {
            EXPECT_EQ(Msg(e), "Wrong number of words for field 'Owner'.") << c.value;
            EXPECT_TRUE(data.lines.empty());
        }
    }

    // With no maximum the count is exact; more than ten words are cut to ten when allowed.
    sd.maxwords = 0;
    WordData data;
    Error e;
    StrRef three("a b c");
    data.SetLine(&sd, 0, &three, &e);
    EXPECT_TRUE(e.CheckId(MsgDb::FieldWords));
    e.Clear();
    sd.words = 1;
    // Splitting stops at ten words, so the eleven count as ten, which lies within 1 to 20. The
    // value is accepted without the last word.
    sd.maxwords = 20;
    StrRef eleven("1 2 3 4 5 6 7 8 9 10 11");
    data.SetLine(&sd, 4, &eleven, &e);
    EXPECT_FALSE(e.Test());
    EXPECT_EQ(data.lines[4].size(), 10u);
    const char *cmt;
    EXPECT_EQ(Str(data.GetLine(&sd, 4, &cmt)), "1 2 3 4 5 6 7 8 9 10");
    EXPECT_EQ(data.GetLine(&sd, 5, &cmt), nullptr);

    // Every word a field may hold comes back, not just its minimum.
    sd.maxwords = 3;
    StrRef two("a b");
    // With words at 1 and maxwords at 3, returning just the minimum would give "a" and lose the
    // second word.
    data.SetLine(&sd, 6, &two, &e);
    EXPECT_EQ(Str(data.GetLine(&sd, 6, &cmt)), "a b");
}

TEST(SpecData, FormTextThroughTheBase)
{
    Error e;
    Spec spec("Owner;words:2;maxwords:3;;", "", &e);
    WordData data;
    // The tokenizer keeps the quotes in the value, and the word splitting behind SetLine removes
    // them, so two words are stored. Format then gives back the text that was read, character for
    // character.
    spec.Parse("Owner:\tone \"two three\"\n", &data, &e, 0);
    EXPECT_FALSE(e.Test());
    EXPECT_EQ(data.lines[0], (std::vector<std::string>{"one", "two three"}));
    StrBuf text;
    spec.Format(&data, &text);
    EXPECT_STREQ(text.Text(), "Owner:\tone \"two three\"\n");

    WordData bad;
    spec.Parse("\nOwner: one\n", &bad, &e, 0);
    EXPECT_EQ(Msg(e), "Error detected at line 2.\nWrong number of words for field 'Owner'.");
}

TEST(SpecData, OtherTypesKeepTheWholeValue)
{
    SpecElem sd;
    sd.type = SDT_LINE;
    sd.words = 3; // ignored by types that hold no words
    WordData data;
    Error e;
    // Outer blanks, quotes and '#' would all be changed by splitting and joining. For a line field
    // the value goes to Set as a single word, so they come back as they were.
    StrRef v("  one  \"line\" # of text ");
    data.SetLine(&sd, 0, &v, &e);
    EXPECT_FALSE(e.Test());
    ASSERT_EQ(data.lines[0].size(), 1u);
    const char *cmt;
    EXPECT_EQ(Str(data.GetLine(&sd, 0, &cmt)), "  one  \"line\" # of text ");

    StrRef c("## note");
    // The base passes the comment on with its hashes; removing them is left to the class that
    // stores it.
    data.SetComment(&sd, 1, &c, 1, &e);
    EXPECT_EQ(data.comments[1], "## note (own line)");
}

TEST(SpecData, BaseAccessorsAreForSubclasses)
{
    SpecData data;
    SpecElem sd;
    sd.type = SDT_TEXT;
    Error e;
    StrRef v("x");
    // Storing without an override is reported as a fatal error through the Error argument, and the
    // program goes on.
    data.SetLine(&sd, 0, &v, &e);
    EXPECT_TRUE(e.IsFatal());
    EXPECT_EQ(Msg(e), "Internal error: SpecData::Set called!");
    e.Clear();
    data.SetComment(&sd, 0, &v, 0, &e); // dropped
    EXPECT_FALSE(e.Test());
    const char *cmt;
    // GetLine has no Error argument, so the missing override ends the process instead.
    // EXPECT_DEATH runs the call in a child process and matches its error output, so this test
    // itself continues.
    EXPECT_DEATH(data.GetLine(&sd, 0, &cmt), "SpecData::Get called!");
}

SpecElem *Field(const char *tag, SpecType type)
{
    // Keeps each field alive until the program ends, so callers can hold the plain pointer. The
    // unique_ptr matters: the vector moves its elements as it grows, but the fields stay at their
    // addresses.
    static std::vector<std::unique_ptr<SpecElem>> fields;
    fields.push_back(std::make_unique<SpecElem>());
    fields.back()->tag.Set(tag);
    fields.back()->type = type;
    return fields.back().get();
}

TEST(SpecDataTable, Layout)
{
    // Lives outside the inner block so that it can be read after the table is gone.
    StrBufTree dict;
    {
        SpecDataTable data(&dict);
        EXPECT_EQ(data.Dict(), &dict);
        SpecElem *word = Field("Job", SDT_WORD);
        SpecElem *text = Field("Desc", SDT_TEXT);
        SpecElem *list = Field("View", SDT_WLIST);
        Error e;
        StrRef a("a b"), t("line\n"), l0("//x/... //c/x/..."), l1("//y/..."), c1("## after"),
            c2("## own"), c3("#### hashes");
        // A field with a single value is stored under its bare tag and its comment under the tag
        // plus Comment. List fields add the line number to both names, giving View0 and
        // ViewComment0.
        data.SetLine(word, 0, &a, &e);
        data.SetComment(word, 1, &c1, 0, &e);
        data.SetLine(text, 0, &t, &e);
        data.SetLine(list, 0, &l0, &e);
        data.SetComment(list, 1, &c1, 0, &e); // after line 0: stored at 0, line 1 empty
        data.SetComment(list, 2, &c2, 1, &e); // a line of its own
        data.SetLine(list, 3, &l1, &e);
        data.SetComment(list, 4, &c3, 0, &e);
        EXPECT_FALSE(e.Test());

        using P = std::pair<std::string, std::string>;
        EXPECT_EQ(Vars(dict), (std::vector<P>{{"Desc", "line\n"},
                                              {"Job", "a b"},
                                              {"JobComment", "## after"},
                                              {"View0", "//x/... //c/x/..."},
                                              {"View1", ""},
                                              {"View2", ""},
                                              {"View3", "//y/..."},
                                              {"View4", ""},
                                              {"ViewComment0", "## after"},
                                              {"ViewComment2", "## own"},
                                              {"ViewComment3", "#### hashes"}}));

        const char *cmt = "x";
        EXPECT_EQ(Str(data.GetLine(word, 0, &cmt)), "a b");
        // The hashes at the start are removed on reading and the blank after them stays; "####
        // hashes" loses all four in the same way. The dictionary keeps the full text.
        EXPECT_STREQ(cmt, " after");
        EXPECT_EQ(data.GetLine(word, 0, &cmt), dict.GetVar("Job")); // the stored value itself
        EXPECT_EQ(Str(data.GetLine(text, 0, &cmt)), "line\n");
        EXPECT_EQ(cmt, nullptr);
        std::vector<std::string> lines;
        // Reads until the first missing line, as a reader of the list would. This is why a comment
        // stores an empty value at its own number: without View1 the loop would stop there and
        // lose the three lines after it.
        for (int x = 0; StrPtr *v = data.GetLine(list, x, &cmt); ++x)
            lines.push_back(Str(v) + "|" + (cmt ? cmt : "-"));
        EXPECT_EQ(lines, (std::vector<std::string>{"//x/... //c/x/...| after", "|-", "| own",
                                                   "//y/...| hashes", "|-"}));
        EXPECT_EQ(data.GetLine(Field("Nope", SDT_LINE), 0, &cmt), nullptr);

        // An empty comment is no comment.
        StrRef none("");
        data.SetComment(text, 1, &none, 1, &e);
        data.GetLine(text, 0, &cmt);
        EXPECT_EQ(cmt, nullptr);
    }
    // The caller's dictionary outlives the table.
    EXPECT_EQ(Str(dict.GetVar("Job")), "a b");

    // Given no dictionary, the table creates one, which Dict returns.
    SpecDataTable own;
    StrRef v("x");
    Error e;
    own.SetLine(Field("A", SDT_WORD), 0, &v, &e);
    EXPECT_EQ(Str(own.Dict()->GetVar("A")), "x");
}

TEST(SpecDataTable, LongTagsKeepTheirWholeName)
{
    // Tags come from the server: indexed names built from them are never cut or overrun.
    std::string tag(300, 'T');
    SpecElem *list = Field(tag.c_str(), SDT_LLIST);
    SpecDataTable data;
    Error e;
    StrRef v("value"), c("## c");
    // Six digits after a tag of 300 characters make names longer than a small fixed buffer would
    // hold.
    data.SetLine(list, 123456, &v, &e);
    data.SetComment(list, 123457, &c, 0, &e);
    auto vars = Vars(*data.Dict());
    ASSERT_EQ(vars.size(), 3u);
    EXPECT_EQ(vars[0].first, tag + "123456");
    EXPECT_EQ(vars[1].first, tag + "123457");
    // The comment at 123457 belongs to the line before it, hence the 123456 in its name. It sorts
    // last because digits come before letters.
    EXPECT_EQ(vars[2].first, tag + "Comment123456");
    const char *cmt;
    EXPECT_EQ(Str(data.GetLine(list, 123456, &cmt)), "value");
    EXPECT_STREQ(cmt, " c");
}

TEST(SpecData, SystemFields)
{
    SpecData data;
    SpecElem sd;
    EXPECT_EQ(data.GetMaxSystemSpecCode(), 99999);
    struct Case
    {
        int code;
        const char *fixed;
        bool system;
    } cases[] = {{100000, "", false}, {100000, "f", true}, {99999, "", true},
                 {-1, "", true},      {0, "", true},       {2000000, "x", true}};
    for (const Case &c : cases) {
        sd.code = c.code;
        sd.fixed.Set(c.fixed);
        EXPECT_EQ(data.IsSystemField(&sd), c.system) << c.code << c.fixed;
    }
}

TEST(SpecData, ExtraTags)
{
    SpecData data;
    StrBufDict dict;
    // Each call stores the tag and its type under the given number, then the value under the tag
    // itself. A negative number leaves out the first two, so Long appears with its value alone.
    data.SetExtraTag(&dict, StrRef("Extra"), 0, StrRef("word"), StrRef("text"));
    data.SetExtraTag(&dict, StrRef("Flag"), 1, StrRef("bool"), true);
    data.SetExtraTag(&dict, StrRef("Count"), 2, StrRef("int"), -7);
    data.SetExtraTag(&dict, StrRef("Long"), -1, StrRef("long"), 123456789L);
    // Two to the power 40 does not fit in 32 bits, so a value cut short on the way to text would
    // show here.
    data.SetExtraTag(&dict, StrRef("Huge"), 3, StrRef("llong"), 1LL << 40);
    // Stores the numbered tag and type but no value, and with a negative number nothing at all, so
    // Never is absent below.
    data.SetExtraTagCommon(&dict, StrRef("Common"), 4, StrRef("line"));
    data.SetExtraTagCommon(&dict, StrRef("Never"), -2, StrRef("line"));
    using P = std::pair<std::string, std::string>;
    // This dictionary keeps the order in which variables were set, unlike the tree, so the order
    // of the writes is checked too.
    std::vector<P> want = {
        {"extraTag0", "Extra"},    {"extraTagType0", "word"}, {"Extra", "text"},
        {"extraTag1", "Flag"},     {"extraTagType1", "bool"}, {"Flag", "1"},
        {"extraTag2", "Count"},    {"extraTagType2", "int"},  {"Count", "-7"},
        {"Long", "123456789"},     {"extraTag3", "Huge"},     {"extraTagType3", "llong"},
        {"Huge", "1099511627776"}, {"extraTag4", "Common"},   {"extraTagType4", "line"},
    };
    EXPECT_EQ(Vars(dict), want);
}

} // namespace
