// Error: severities, the message slots, argument streaming, formatting in all its forms, copies
// that must outlive their source, merging and the look-up helpers.
#include "support/error.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "support/errorprivate.h"
#include "support/strbuf.h"
#include "support/strdict.h"
#include "support/strops.h"

namespace {

// Test messages of subsystem 9 (no catalog uses it).
const ErrorId InfoMsg = {ErrorOf(9, 1, E_INFO, 0, 1), "note %what%"};
// The arguments of ErrorOf are subsystem, sub-code, severity, generic code and argument count, as
// the Dump test at the end spells out for FailMsg.
const ErrorId WarnMsg = {ErrorOf(9, 2, E_WARN, 17, 0), "careful"};
const ErrorId FailMsg = {ErrorOf(9, 3, E_FAILED, 2, 1), "No such counter '%counter%'."};
const ErrorId FailMsg2 = {ErrorOf(9, 4, E_FAILED, 4, 2), "%a% and %b%"};
const ErrorId FatalMsg = {ErrorOf(9, 5, E_FATAL, 35, 0), "doom"};
// The text before the bar is used when %argc% has a value, the text after it when it has none.
const ErrorId ChangeMsg = {ErrorOf(9, 6, E_FAILED, 17, 1), "[%argc% - no|No] such changelist."};
// The %!% placeholder consumes one argument without showing it, so the second argument streamed in
// becomes %argc%.
const ErrorId ViewMsg = {ErrorOf(9, 7, E_WARN, 17, 2),
                         "%!%[%argc% - file(s)|File(s)] not in client view."};

// Takes the buffer's length instead of stopping at a null byte, so stray bytes would show in a
// comparison.
std::string Text(const Error &e, int flags = EF_PLAIN)
{
    StrBuf buf;
    e.Fmt(buf, flags);
    return std::string(buf.Text(), buf.Length());
}

// The "<unset>" result tells a missing variable, or a missing dictionary, from one that is set to
// an empty value.
std::string Value(StrDict *dict, const char *name)
{
    const StrPtr *v = dict ? dict->GetVar(StrRef(name)) : nullptr;
    return v ? std::string(v->Text(), v->Length()) : "<unset>";
}

TEST(Error, SeveritiesAndTheirTests)
{
    struct Case
    {
        const ErrorId *id;
        int severity, test, info, warning, error, fatal;
        const char *word;
    };
    // Test is 1 from warning upwards and stays 0 for info. A fatal error also counts as an error
    // and shares its word, so only IsFatal tells the two apart. The null id leaves the Error never
    // set.
    const Case cases[] = {
        {nullptr, E_EMPTY, 0, 0, 0, 0, 0, "empty"},   {&InfoMsg, E_INFO, 0, 1, 0, 0, 0, "info"},
        {&WarnMsg, E_WARN, 1, 0, 1, 0, 0, "warning"}, {&FailMsg, E_FAILED, 1, 0, 0, 1, 0, "error"},
        {&FatalMsg, E_FATAL, 1, 0, 0, 1, 1, "error"},
    };
    for (const Case &c : cases) {
        Error e;
        if (c.id)
            e.Set(*c.id);
        EXPECT_EQ(e.GetSeverity(), c.severity);
        EXPECT_EQ(e.Test(), c.test) << c.word;
        EXPECT_EQ(e.IsInfo(), c.info) << c.word;
        EXPECT_EQ(e.IsWarning(), c.warning) << c.word;
        EXPECT_EQ(e.IsError(), c.error) << c.word;
        EXPECT_EQ(e.IsFatal(), c.fatal) << c.word;
        EXPECT_STREQ(e.FmtSeverity(), c.word);
        EXPECT_EQ(e.GetGeneric(), c.id ? c.id->Generic() : 0);
    }
}

TEST(Error, SeverityNeverDropsAndEqualSeverityTakesTheNewerGeneric)
{
    Error e;
    e.Set(FailMsg);
    // A less severe message is added to the list but changes neither the severity nor the generic
    // code.
    e.Set(InfoMsg);
    EXPECT_EQ(e.GetSeverity(), E_FAILED);
    EXPECT_EQ(e.GetGeneric(), 2);
    // At equal severity the newer generic code wins: 2 becomes 4.
    e.Set(FailMsg2);
    EXPECT_EQ(e.GetGeneric(), 4);
    EXPECT_EQ(e.GetErrorCount(), 3);

    e.Clear();
    EXPECT_EQ(e.GetSeverity(), E_EMPTY);
    EXPECT_FALSE(e.CheckIds(FailMsg));
    // After Clear even a warning sets the severity and fills the first slot again, so nothing of
    // the earlier failure shows.
    e.Set(WarnMsg);
    EXPECT_EQ(e.GetErrorCount(), 1);
    EXPECT_EQ(Text(e), "careful");
}

TEST(Error, HoldsTwentyMessagesAndOverwritesTheLast)
{
    Error e;
    ErrorId ids[25];
    // Slots 0 to 18 keep the first 19 messages. From the twentieth on, each Set writes slot 19,
    // which ends up holding ids[24].
    for (int i = 0; i < 25; ++i) {
        ids[i] = {ErrorOf(9, 100 + i, E_FAILED, 1, 0), "m"};
        e.Set(ids[i]);
    }
    EXPECT_EQ(e.GetErrorCount(), 20);
    for (int i = 0; i < 19; ++i)
        EXPECT_EQ(e.GetId(i)->code, ids[i].code);
    EXPECT_EQ(e.GetId(19)->code, ids[24].code);
    EXPECT_EQ(e.GetId(20), nullptr);
    EXPECT_EQ(e.GetId(-1), nullptr);

    // Lowers the count from 20 to 8 by dropping the later messages; the first eight stay in place.
    e.LimitErrorCount();
    EXPECT_EQ(e.GetErrorCount(), 8);
    EXPECT_EQ(e.GetId(7)->code, ids[7].code);
}

TEST(Error, ArgumentsFillPlaceholdersInOrder)
{
    const ErrorId Mixed = {ErrorOf(9, 8, E_FAILED, 1, 3),
                           "100%% of %'a|b'% for %user%: %!% %path% %path%"};
    Error e;
    // Arguments pair with placeholders from left to right: user is "bob", %!% swallows "hidden",
    // and the two %path% take "/one" and "/two". The doubled percent sign and the quoted a|b take
    // none, and "surplus" has no placeholder left.
    e.Set(Mixed) << "bob"
                 << "hidden"
                 << "/one"
                 << "/two"
                 << "surplus";
    StrDict *d = e.GetDict();
    EXPECT_EQ(Value(d, "user"), "bob");
    EXPECT_EQ(Value(d, "path"), "/one"); // the first value set under a name is shown
    EXPECT_EQ(Value(d, "!"), "<unset>");
    // The count is 3 because path is stored twice, once for each occurrence, and the swallowed
    // argument is not stored.
    EXPECT_EQ(d->VGetCount(), 3);
    EXPECT_EQ(Text(e), "100% of a|b for bob:  /one /one");

    Error numbers;
    // 4000000000 does not fit a signed 32-bit integer, so it prints correctly only through an
    // unsigned or wider overload.
    numbers.Set(FailMsg2) << -42 << 4000000000u;
    EXPECT_EQ(Text(numbers), "-42 and 4000000000");
    Error wide;
    wide.Set(FailMsg2) << 9000000000LL << -7L;
    EXPECT_EQ(Text(wide), "9000000000 and -7");
    Error refs;
    StrBuf s;
    s.Set("x");
    refs.Set(FailMsg2) << s << &s;
    EXPECT_EQ(Text(refs), "x and x");
}

TEST(Error, SetWithDictionaryTakesACopyOfItsVariables)
{
    Error e;
    {
        // The dictionary goes out of scope before the text is formatted, so the error must hold
        // its own copy of the variables.
        StrBufDict given;
        given.SetVar("a", "from dict");
        given.SetVar("b", "too");
        e.Set(FailMsg) << "streamed";
        // Setting with a dictionary replaces the arguments streamed so far. The older message
        // stays, but its %counter% now expands to nothing.
        e.Set(FailMsg2, &given);
    }
    EXPECT_EQ(Value(e.GetDict(), "counter"), "<unset>");
    EXPECT_EQ(Text(e), "from dict and too\nNo such counter ''.");
    // A null dictionary leaves the current variables alone: a and b are still the two counted.
    e.Set(FailMsg2, nullptr);
    EXPECT_EQ(e.GetDict()->VGetCount(), 2);
}

TEST(Error, CatalogStyleFormats)
{
    Error none;
    none.Set(ChangeMsg);
    EXPECT_EQ(Text(none), "No such changelist.");
    Error three;
    three.Set(ChangeMsg) << "3";
    EXPECT_EQ(Text(three), "3 - no such changelist.");
    Error view;
    view.Set(ViewMsg) << "//depot/..."
                      << "2";
    EXPECT_EQ(Text(view), "2 - file(s) not in client view.");
}

TEST(Error, FmtForms)
{
    Error empty;
    StrBuf buf;
    buf.Set("kept");
    // Formatting an empty error does not touch the buffer.
    empty.Fmt(buf);
    EXPECT_STREQ(buf.Text(), "kept");

    Error info;
    info.Set(InfoMsg) << "x";
    // An informational message is appended to what the buffer holds.
    info.Fmt(buf);
    EXPECT_STREQ(buf.Text(), "keptnote x");

    Error two;
    two.Set(FailMsg) << "c1";
    two.Set(WarnMsg);
    // A failure replaces the buffer's contents instead. Messages come out newest first, so the
    // warning set last leads, although the failure decides the severity.
    two.Fmt(buf);
    EXPECT_STREQ(buf.Text(), "careful\nNo such counter 'c1'.");

    struct Case
    {
        int position, flags;
        const char *text;
    };
    // Position -1 formats the whole list; positions from 1 upwards pick one message in the order
    // they were set, and one past the end gives empty text. EF_NEWLINE adds its line end only to
    // the whole list. The code shown is subsystem * 1024 + sub-code, so 9 * 1024 + 2 = 9218.
    const Case cases[] = {
        {-1, EF_PLAIN, "careful\nNo such counter 'c1'."},
        {-1, EF_NEWLINE, "careful\nNo such counter 'c1'.\n"},
        {1, EF_NEWLINE, "No such counter 'c1'."},
        {2, EF_PLAIN, "careful"},
        {3, EF_PLAIN, ""},
        {-1, EF_CODE | EF_INDENT, "9218:\tcareful\n9219:\tNo such counter 'c1'."},
    };
    for (const Case &c : cases) {
        StrBuf out;
        two.Fmt(c.position, out, c.flags);
        EXPECT_STREQ(out.Text(), c.text) << c.position << "/" << c.flags;
    }
}

TEST(Error, ReplacementFormatUnlessNoXlate)
{
    Error e;
    e.Set(FailMsg) << "c1";
    // The variable lfmt0 replaces the format of message 0, and the arguments still expand inside
    // it. EF_NOXLATE goes back to the built-in format.
    e.GetDict()->SetVar(StrRef("lfmt0"), StrRef("Zähler '%counter%' fehlt."));
    EXPECT_EQ(Text(e), "Zähler 'c1' fehlt.");
    EXPECT_EQ(Text(e, EF_NOXLATE), "No such counter 'c1'.");
}

TEST(Error, Expand2)
{
    std::string longName(70, 'n');
    struct Case
    {
        const char *format;
        const char *text;
    };
    // A bracket group depends on its variable: if that is unset or empty, the alternative after
    // the bar is used, or nothing when there is no bar. Unclosed quotes, brackets and percent
    // signs are copied as they stand, and quoted text is not expanded.
    const Case cases[] = {
        {"plain", "plain"},
        {"%x% and %unset%.", "X and ."},
        {"100%", "100%"},
        {"a %% b", "a % b"},
        {"%'a|b'% for %x%", "a|b for X"},
        {"%'[%x%]'%", "[%x%]"},
        {"%'unclosed", "%'unclosed"},
        {"[%x%|none]", "X"},
        {"[%unset%|none]", "none"},
        {"[%empty%|none]", "none"},
        {"[a%x%b]", "aXb"},
        {"[a%unset%b]", ""},
        {"<[pre %x% post|alt]>", "<pre X post>"},
        {"[%x%", "[%x%"},
        {"tail %x", "tail %x"},
    };
    BufferDict dict;
    dict.SetVar(StrRef("x"), StrRef("X"));
    dict.SetVar(StrRef("empty"), StrRef(""));
    // Variable names are cut to 63 characters on look-up, so the 70-character name below finds
    // this entry.
    dict.SetVar(StrRef(longName.substr(0, 63).c_str()), StrRef("first63"));
    for (const Case &c : cases) {
        StrBuf out;
        // The marker shows that Expand2 appends to the buffer and does not overwrite it.
        out.Set(">");
        StrOps::Expand2(out, StrRef(c.format), dict);
        EXPECT_EQ(std::string(out.Text()), std::string(">") + c.text) << c.format;
    }
    StrBuf out;
    StrOps::Expand2(out, StrRef(("%" + longName + "%").c_str()), dict);
    EXPECT_STREQ(out.Text(), "first63");
}

// A format that repeats a large argument is cut at the message limit, marked, and never inside
// a UTF-8 sequence; the limit is per format, on top of what the buffer already holds.
TEST(Error, Expand2CutsAMessageThatWouldGrowPastTheLimit)
{
    const int limit = StrOps::MessageTextLimit;
    const std::string mark = StrOps::MessageCutMark;
    std::string kilo(1024, 'k');
    // Expanding this fully with the 1024-byte value would produce 100000 * 1024 = 102400000 bytes.
    std::string repeated;
    for (int i = 0; i < 100000; ++i)
        repeated += "%a%";
    struct Case
    {
        const char *name;
        std::string format, value;
        std::string expect; // empty: the cut text
    };
    std::string euros;
    for (int i = 0; i < 400; ++i)
        euros += "\xe2\x82\xac";
    // The third case fills the limit to the last byte, (limit - 1024) + 1024, and must come
    // through without a cut or a mark. The other three exceed the limit.
    const Case cases[] = {
        {"repeated argument", repeated, kilo, ""},
        {"one long literal", std::string(limit + 10, 'x'), "", ""},
        {"exactly the limit", std::string(limit - 1024, 'y') + "%a%", kilo,
         std::string(limit - 1024, 'y') + kilo},
        {"UTF-8 at the cut", "zz%a%" + repeated, euros, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BufferDict dict;
        dict.SetVar(StrRef("a"), StrRef(c.value.data(), static_cast<int>(c.value.size())));
        StrBuf out;
        out.Set(">");
        StrOps::Expand2(out, StrRef(c.format.data(), static_cast<int>(c.format.size())), dict);
        std::string got(out.Text(), static_cast<size_t>(out.Length()));
        ASSERT_EQ(got[0], '>');
        // Removes the marker that was in the buffer beforehand, so the lengths below count this
        // format's text alone.
        got.erase(0, 1);
        if (!c.expect.empty()) {
            EXPECT_EQ(got, c.expect);
            continue;
        }
        ASSERT_GT(got.size(), mark.size());
        EXPECT_EQ(got.substr(got.size() - mark.size()), mark);
        std::string kept = got.substr(0, got.size() - mark.size());
        EXPECT_LE(kept.size(), static_cast<size_t>(limit));
        // Backing up to a character boundary may give away a few bytes, but no more than three.
        EXPECT_GE(kept.size(), static_cast<size_t>(limit - 3));
        // The kept text is a prefix of the whole expansion and ends on a character boundary.
        if (c.value == euros) {
            // Two z bytes come before euro signs of three bytes each, so an uncut last character
            // leaves a length of 2 + 3k; 2 + 3 * 4 = 14 would pass and 15 would not.
            EXPECT_EQ((kept.size() - 2) % 3, 0u);
        }
    }
}

TEST(Error, Expand)
{
    struct Case
    {
        const char *text;
        const char *result;
    };
    // Unlike Expand2, Expand leaves an unknown variable in the text with its percent signs, treats
    // brackets as plain characters and drops a lone percent sign at the end.
    const Case cases[] = {
        {"run %x% now", "run X now"},       {"100%", "100"},   {"50%% off", "50% off"},
        {"%nope% and %x%", "%nope% and X"}, {"%empty%|", "|"}, {"[%x%|y]", "[X|y]"},
    };
    BufferDict dict;
    dict.SetVar(StrRef("x"), StrRef("X"));
    dict.SetVar(StrRef("empty"), StrRef(""));
    for (const Case &c : cases) {
        StrBuf out;
        StrOps::Expand(out, StrRef(c.text), dict);
        EXPECT_STREQ(out.Text(), c.result) << c.text;
    }

    BufferDict missing;
    StrBuf out;
    // The optional last dictionary collects the names that had no value, each with an empty one.
    // The text still shows them unexpanded, and x is not recorded because it was found.
    StrOps::Expand(out, StrRef("%a%%x%%b%"), dict, &missing);
    EXPECT_STREQ(out.Text(), "%a%X%b%");
    EXPECT_EQ(missing.VGetCount(), 2);
    EXPECT_EQ(Value(&missing, "a"), "");
    EXPECT_EQ(Value(&missing, "b"), "");
}

// A message whose format lives in memory that goes away before the error does.
struct HeapId
{
    // Must be declared before id: members are initialised in declaration order, and id.fmt points
    // into this buffer, which is freed with the object.
    std::unique_ptr<char[]> text;
    ErrorId id;
    explicit HeapId(const char *fmt) : text(new char[std::strlen(fmt) + 1])
    {
        std::strcpy(text.get(), fmt);
        id = {ErrorOf(9, 20, E_FAILED, 3, 2), text.get()};
    }
};

TEST(Error, CopiesOutliveTheirSource)
{
    auto source = std::make_unique<Error>();
    {
        HeapId heap("moved %from% to %to%");
        source->Set(heap.id) << "here";
        // Snap has to run while the format is still alive; after it the error no longer reads the
        // caller's memory.
        source->Snap();
        // Overwriting the text before it is freed makes a leftover pointer show up as a run of X,
        // not as text that happens to survive.
        std::memset(heap.text.get(), 'X', std::strlen(heap.text.get()));
    }
    // The cursor moved with the formats: the next argument fills %to%.
    *source << "there";
    EXPECT_EQ(Text(*source), "moved here to there");

    Error copy(*source);
    Error assigned;
    // Gives the target a message of its own, so the count of 1 below proves that assignment
    // replaces and does not add.
    assigned.Set(WarnMsg);
    assigned = *source;
    Error merged;
    merged.Set(FailMsg) << "c";
    merged.Merge(*source);
    // Destroying the source first means that the copy, the assigned and the merged error pass only
    // if each owns its formats and arguments.
    source.reset();

    EXPECT_EQ(Text(copy), "moved here to there");
    EXPECT_EQ(Text(assigned), "moved here to there");
    EXPECT_EQ(assigned.GetErrorCount(), 1);
    EXPECT_EQ(Text(merged), "moved here to there\nNo such counter 'c'.");

    Error emptied;
    emptied.Set(FailMsg);
    // Assigning an empty error also clears the target's severity and messages.
    emptied = Error();
    EXPECT_EQ(emptied.GetSeverity(), E_EMPTY);
    EXPECT_EQ(Text(emptied), "");
}

TEST(Error, AssignmentKeepsTheArgumentCursor)
{
    Error a;
    a.Set(FailMsg2) << "one";
    Error b = a;
    // The copied cursor stands after "one", so "two" fills %b%. The dictionaries are separate,
    // which leaves %b% empty in a.
    b << "two";
    EXPECT_EQ(Text(b), "one and two");
    EXPECT_EQ(Text(a), "one and ");
}

TEST(Error, MergeTakesWhatFits)
{
    Error mine, theirs;
    // Set stores the same message ten times; skipping duplicates is left to Merge.
    for (int i = 0; i < 10; ++i)
        mine.Set(WarnMsg);
    ErrorId ids[15];
    for (int i = 0; i < 15; ++i) {
        ids[i] = {ErrorOf(9, 200 + i, E_FAILED, 36, 0), "t"};
        theirs.Set(ids[i]);
    }
    // Ten slots are free, so ids[0] to ids[9] go in and the last five are dropped. Unlike Set,
    // Merge does not overwrite the last slot when the list is full.
    mine.Merge(theirs);
    EXPECT_EQ(mine.GetErrorCount(), 20);
    EXPECT_EQ(mine.GetId(10)->code, ids[0].code);
    EXPECT_EQ(mine.GetId(19)->code, ids[9].code);
    EXPECT_EQ(mine.GetSeverity(), E_FAILED);
    EXPECT_EQ(mine.GetGeneric(), 36);
}

TEST(Error, MergeSkipsDuplicatesAndCarriesArguments)
{
    Error mine, theirs;
    mine.Set(FailMsg) << "c1";
    theirs.Set(FailMsg) << "c2";
    theirs.Set(FailMsg2) << "A"
                         << "B";
    // FailMsg is in both errors, so only FailMsg2 is added. The value "c1" already present is the
    // one shown, not "c2".
    mine.Merge(theirs, 1);
    EXPECT_EQ(mine.GetErrorCount(), 2);
    EXPECT_EQ(Text(mine), "A and B\nNo such counter 'c1'.");

    // Into an empty error, and one never set.
    Error cleared;
    cleared.Set(FatalMsg);
    cleared.Clear();
    cleared.Merge(theirs);
    EXPECT_EQ(cleared.GetErrorCount(), 2);
    // The generic code comes from the merged messages, 4 from FailMsg2; the 35 of the cleared
    // fatal message must not linger.
    EXPECT_EQ(cleared.GetGeneric(), 4);
    Error fresh;
    fresh.Merge(theirs);
    EXPECT_EQ(Text(fresh), Text(theirs));

    // An empty other changes nothing; a less severe one adds its messages only.
    Error none;
    mine.Merge(none);
    EXPECT_EQ(mine.GetErrorCount(), 2);
    Error warn;
    warn.Set(WarnMsg);
    mine.Merge(warn);
    EXPECT_EQ(mine.GetErrorCount(), 3);
    EXPECT_EQ(mine.GetSeverity(), E_FAILED);
}

// The arguments of an error may sit in a caller's dictionary (an unmarshalled error). Merging
// into it must not lose them.
TEST(Error, MergeIntoExternalDictionaryKeepsOriginalArguments)
{
    BufferDict external;
    external.SetVar(StrRef("counter"), StrRef("outside"));
    ErrorPrivate mine;
    // Points the error at a dictionary it does not own, with the fields filled by hand because Set
    // is not involved here.
    mine.whichDict = &external;
    mine.ids[0] = FailMsg;
    mine.errorCount = 1;

    ErrorPrivate theirs;
    theirs.errorDict.SetVar(StrRef("a"), StrRef("A"));
    theirs.ids[0] = FailMsg2;
    theirs.errorCount = 1;

    mine.Merge(&theirs, 0);
    // The merge moves the error over to its own dictionary, which must receive the outside
    // variables as well as the merged ones; otherwise counter would be lost.
    EXPECT_EQ(mine.whichDict, &mine.errorDict);
    EXPECT_EQ(Value(mine.whichDict, "counter"), "outside");
    EXPECT_EQ(Value(mine.whichDict, "a"), "A");
    EXPECT_EQ(mine.errorCount, 2);

    // Assignment takes the arguments over the same way.
    ErrorPrivate copy;
    ErrorPrivate shared;
    shared.whichDict = &external;
    shared.ids[0] = FailMsg;
    shared.errorCount = 1;
    copy = shared;
    // The copy points at its own dictionary, not at the shared one, so it does not depend on the
    // lifetime of external.
    EXPECT_EQ(copy.whichDict, &copy.errorDict);
    EXPECT_EQ(Value(copy.whichDict, "counter"), "outside");
}

TEST(Error, CheckIdsAndMapError)
{
    Error e;
    // An error that was never set has no dictionary at all, so callers of GetDict must expect
    // null.
    EXPECT_FALSE(e.CheckId(FailMsg));
    EXPECT_EQ(e.GetDict(), nullptr);
    e.Set(FailMsg);
    e.Set(WarnMsg);
    // CheckId matches the failure but not the warning added after it, whereas CheckIds finds
    // either one.
    EXPECT_TRUE(e.CheckId(FailMsg));
    EXPECT_FALSE(e.CheckId(WarnMsg));
    EXPECT_TRUE(e.CheckIds(WarnMsg));
    // Same subsystem and sub-code under another severity is the same message.
    EXPECT_TRUE(e.CheckIds(ErrorId{ErrorOf(9, 2, E_FATAL, 1, 0), "other"}));
    EXPECT_FALSE(e.CheckIds(FatalMsg));

    // Both the WarnMsg and the FailMsg row match a message in the error, and the result comes from
    // the WarnMsg row, the earlier of the two. The null row ends the table.
    const ErrorIdMap map[] = {
        {FatalMsg, InfoMsg},
        {WarnMsg, ChangeMsg},
        {FailMsg, ViewMsg},
        {ErrorId::NullErrorId, ErrorId::NullErrorId},
    };
    const ErrorId *mapped = e.MapError(map);
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(mapped->code, ChangeMsg.code);

    // MapError compares the whole code, severity included, so this fatal twin of WarnMsg does not
    // match although CheckIds accepts such a pair.
    const ErrorIdMap sameCodeOnly[] = {
        {ErrorId{ErrorOf(9, 2, E_FATAL, 17, 0), "careful"}, InfoMsg},
        {ErrorId::NullErrorId, ErrorId::NullErrorId},
    };
    EXPECT_EQ(e.MapError(sameCodeOnly), nullptr);
    Error never;
    EXPECT_EQ(never.MapError(map), nullptr);
}

TEST(Error, SystemErrors)
{
    Error e;
    // Set directly before the call, because Sys takes its reason from errno and any library call
    // in between could change it.
    errno = ENOENT;
    e.Sys("open", "/no/such");
    EXPECT_EQ(Text(e), std::string("open: /no/such: ") + std::strerror(ENOENT));
    EXPECT_EQ(e.GetGeneric(), 33);
    errno = EACCES;
    // The second call adds a message with its own reason; the first keeps the text of ENOENT, so
    // the reason is stored when the message is set.
    e.Net2("connect", "host:1666");
    EXPECT_EQ(Text(e), std::string("connect: host:1666: ") + std::strerror(EACCES) +
                           "\nopen: /no/such: " + std::strerror(ENOENT));

    // EACCES is still in errno from above, so clearing the network error must also clear what
    // IsSysError reads.
    Error::SetNetError(0);
    EXPECT_FALSE(Error::IsSysError());
    Error::SetNetError(EPIPE);
    EXPECT_TRUE(Error::IsNetError());
    EXPECT_EQ(Error::GetNetError(), EPIPE);
    StrBuf text;
    Error::StrError(text, EPIPE);
    EXPECT_STREQ(text.Text(), std::strerror(EPIPE));
}

TEST(Error, Dump)
{
    Error e;
    e.Set(FailMsg) << "c1";
    testing::internal::CaptureStdout();
    e.Dump("tag");
    std::string out = testing::internal::GetCapturedStdout();
    char address[32];
    // Dump prints the object's address, which differs between runs, so the expected text is built
    // with the same %p conversion.
    std::snprintf(address, sizeof address, "%p", static_cast<void *>(&e));
    // The number packs the fields from the top: 3 << 28 for severity, 1 << 24 for arguments, 2 <<
    // 16 for generic, 9 << 10 for subsystem and 3 for the sub-code, together 822223875. The format
    // is printed unexpanded, with its variables listed below it.
    EXPECT_EQ(out, std::string("Error tag ") + address +
                       "\n\tSeverity 3 (error)\n\tGeneric 2\n\tCount 1\n"
                       "\t\t0: 822223875 (sub 3 sys 9 gen 2 args 1 sev 3 code 9219)\n"
                       "\t\t0: No such counter '%counter%'.\n\t\tcounter = c1\n");
}

} // namespace
