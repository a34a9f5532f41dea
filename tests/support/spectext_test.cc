// Form text: Spec::Parse and Spec::Format over SpecDataTable. The cases of the form text's own
// rules, errors with their line numbers, a thousand generated forms read back from their text
// (and from the same text with CR LF line ends), and mangled texts that must fail cleanly.
#include "support/spec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "msgs/msgdb.h"
#include "msgs/msgdm2.h"
#include "support/error.h"
#include "support/specdatatable.h"
#include "support/strbuftree.h"
#include "support/strdict.h"

namespace {

// A double semicolon closes a field and single ones part its attributes. The "pre:" values play no
// part in reading: an empty text read with this definition gives no variables at all, not even
// Status or Date.
const char *const jobDef =
    "Job;code:101;rq;len:32;;Status;code:102;type:select;rq;len:10;pre:open;"
    "val:open/suspended/closed;;User;code:103;rq;len:32;pre:$user;;Date;code:104;type:date;ro;"
    "len:20;pre:$now;;Description;code:105;type:text;rq;pre:$blank;;";

// A workspace-like form with the list types, comments kept in a list, defaults and a bulk block.
const char *const clientDef =
    "Client;code:301;rq;ro;len:32;;Update;code:302;type:date;ro;;Owner;code:303;words:2;"
    "maxwords:3;;Options;code:304;type:line;opt:default;;Description;code:305;type:text;;"
    "View;code:306;type:wlist;words:2;z;fmt:C;;Paths;code:307;type:llist;;"
    "Notes;code:308;type:bulk;opt:default;;Status;code:309;type:select;val:open/closed;;";

using Vars = std::vector<std::pair<std::string, std::string>>;

// Built from pointer and length, so the copy does not depend on a terminating NUL and outlives the
// dictionary or buffer the text came from.
std::string Str(const StrPtr &s)
{
    return std::string(s.Text(), static_cast<size_t>(s.Length()));
}

// Gives "" for an Error without an entry, which is why the tables below write success as an empty
// error text.
std::string Msg(const Error &e)
{
    StrBuf buf;
    e.Fmt(buf);
    return Str(buf);
}

// The result keeps the dictionary's own order, and vectors compare in order. SpecDataTable's
// dictionary hands variables out by name, so expected lists put Description before Job even where
// the text has Job first.
Vars All(StrDict &d)
{
    Vars out;
    StrDictIterator *it = d.GetIterator();
    StrRef var, val;
    for (; it->Get(var, val); it->Next())
        out.emplace_back(Str(var), Str(val));
    return out;
}

// Both members can be filled at once: after a failure, vars still holds the fields stored before
// the reader stopped.
struct Parsed
{
    Vars vars;
    std::string error;
};

// Reads with a table that starts out empty. The variables are copied into strings before the table
// and its dictionary go out of scope, so the result can be kept after the return.
Parsed ParseText(const char *def, const char *text, int validate = 0)
{
    Error e;
    Spec spec(def, "", &e);
    EXPECT_FALSE(e.Test());
    SpecDataTable data;
    spec.Parse(text, &data, &e, validate);
    return {All(*data.Dict()), Msg(e)};
}

// The variables go in under the names the table itself uses, such as "View0" or "ViewComment0", so
// the output of ParseText can be passed straight back in. The dictionary is declared before the
// table that is given its address and so outlives it.
std::string FormatVars(const char *def, const Vars &vars, const char *comment = "")
{
    Error e;
    Spec spec(def, comment, &e);
    StrBufTree dict;
    for (const auto &[var, val] : vars)
        dict.SetVar(StrRef(var.c_str()), StrRef(val.c_str()));
    SpecDataTable data(&dict);
    StrBuf out;
    spec.Format(&data, &out);
    return Str(out);
}

TEST(SpecText, ParseCases)
{
    struct Case
    {
        const char *text;
        // Must be listed in name order, since the comparison with the result of All depends on
        // order.
        Vars vars;
        const char *error;
    } cases[] = {
        {"Job:\tjob001\t# dropped\n", {{"Job", "job001"}}, ""},
        {"Job:\tjob001 ## kept\n", {{"Job", "job001"}, {"JobComment", "## kept"}}, ""},
        {"jOB: job001\nSTATUS: open\n", {{"Job", "job001"}, {"Status", "open"}}, ""},
        {"Job: \"a # b\" c\n", {{"Job", "\"a # b\" c"}}, ""},
        {"# A job.\n\nJob:\n\tjob002\n\nDescription:\n\tline\n\n\tsecond\n\t\n",
         {{"Description", "line\n\nsecond\n"}, {"Job", "job002"}},
         ""},
        {"Description:\n\nJob: j\n", {{"Description", ""}, {"Job", "j"}}, ""},
        {"", {}, ""},
        {"Job:\n\nUser:\n", {}, ""},
        // Errors stop the reading; what was read stays, the line number is added.
        {"Job: a\n\tb\n",
         {{"Job", "a"}},
         "Error detected at line 2.\nToo many entries for field 'Job'."},
        {"Job: a\nUser: me\nJob: b\n",
         {{"Job", "a"}, {"User", "me"}},
         "Error detected at line 3.\nToo many entries for field 'Job'."},
        {"Job: a\n\n\nBogus: x\n",
         {{"Job", "a"}},
         "Error detected at line 4.\nUnknown field name 'Bogus'."},
        {"Job: a\nUser:", {{"Job", "a"}}, "Error detected at line 2.\nSyntax error in ''."},
        {"Job: a\nUser: \"me\n\n",
         {{"Job", "a"}},
         "Error detected at line 4.\nNo matching end quote in '\"me'."},
        {"Job: a\nUs er: me\n", {{"Job", "a"}}, "Error detected at line 2.\nSyntax error in 'Us'."},
        {"Description:\n\ttext\n## note\n\tmore\n", {{"Description", "text\n\nmore\n"}}, ""},
    };
    for (const Case &c : cases) {
        Parsed p = ParseText(jobDef, c.text);
        EXPECT_EQ(p.vars, c.vars) << c.text;
        EXPECT_EQ(p.error, c.error) << c.text;
    }
}

// A select value is matched in any case and stored as the definition spells it, so "CLOSED"
// becomes "closed". A bad value stops the reading before it is stored and carries its line. A
// missing field is found once the text has been read, so its message has no line number. Date may
// be absent because it lacks "rq", while View is demanded without having it.
TEST(SpecText, Validation)
{
    struct Case
    {
        const char *def;
        const char *text;
        Vars vars;
        const char *error;
    } cases[] = {
        {jobDef, "", {}, "Missing required field 'Job'."},
        {jobDef,
         "Job: j\nStatus: Closed\nUser: u\nDescription: d\n",
         {{"Description", "d\n"}, {"Job", "j"}, {"Status", "closed"}, {"User", "u"}},
         ""},
        {jobDef,
         "Job: j\nStatus: CLOSED\nUser: u\n",
         {{"Job", "j"}, {"Status", "closed"}, {"User", "u"}},
         "Missing required field 'Description'."},
        {jobDef,
         "Job: j\n\nStatus: shut\n",
         {{"Job", "j"}},
         "Error detected at line 3.\nValue for field 'Status' must be one of "
         "open/suspended/closed."},
        // A list that may be empty counts as given once its tag is there.
        {clientDef, "Client: c\nView:\n", {{"Client", "c"}}, ""},
        {clientDef, "Client: c\n", {{"Client", "c"}}, "Missing required field 'View'."},
        {clientDef, "View:\n", {}, "Missing required field 'Client'."},
    };
    for (const Case &c : cases) {
        Parsed p = ParseText(c.def, c.text, 1);
        EXPECT_EQ(p.vars, c.vars) << c.text;
        EXPECT_EQ(p.error, c.error) << c.text;
    }
    // Without validation nothing is checked.
    EXPECT_EQ(ParseText(jobDef, "Status: shut\n").error, "");
}

// Data that refuses one field the way a host that lost a built-in field would.
class MissingField : public SpecDataTable
{
public:
    // The base class is not called for User, so nothing is stored for that field and the reader
    // sees just the error. Other fields are stored as usual.
    void SetLine(SpecElem *sd, int x, const StrPtr *val, Error *e) override
    {
        if (sd->tag == "User")
            e->Set(MsgDb::FieldUnknown) << sd->tag;
        else
            SpecDataTable::SetLine(sd, x, val, e);
    }
};

// The reader turns the FieldUnknown raised by the data into SpecMissingBuiltin: the tag was valid
// in the definition, so "Unknown field name" would mislead. The line number is added as for other
// errors, here 2 for User.
TEST(SpecText, MissingBuiltinField)
{
    Error e;
    Spec spec(jobDef, "", &e);
    MissingField data;
    spec.Parse("Job: j\nUser: u\nDate: d\n", &data, &e, 0);
    EXPECT_TRUE(e.CheckId(MsgDm2::SpecMissingBuiltin));
    EXPECT_EQ(Msg(e), "Error detected at line 2.\nSpec is missing builtin field: 'User'");
    // The tag stays available as a variable of the error, not just inside the formatted message.
    EXPECT_EQ(Str(*e.GetDict()->GetVar("field")), "User");
}

// Fields come out in the definition's order with an empty line between them, whatever order the
// variables were set in. A text value without a final line feed gains one. A comment shares its
// number with the list entry it follows: ViewComment0 ends the line of View0, while ViewComment2
// stands alone because View2 is empty. With "fmt:C" the "##" is kept, but Paths lacks it, so
// "##dropped" is written as "# dropped" and would be lost on the next reading.
TEST(SpecText, FormatCases)
{
    struct Case
    {
        const char *def;
        Vars vars;
        const char *text;
    } cases[] = {
        {jobDef, {}, ""},
        {jobDef,
         {{"Job", "j1"}, {"JobComment", "##note"}, {"Status", "open"}, {"Description", "a\nb"}},
         "Job:\tj1\t# note\n\nStatus:\topen\n\nDescription:\n\ta\n\tb\n"},
        // Fields with option default or empty are written without a value.
        {clientDef, {}, "Options:\n\nView:\n\nNotes:\n"},
        {clientDef, {{"Options", ""}, {"Client", ""}}, "Client:\n\nOptions:\n\nView:\n\nNotes:\n"},
        // List lines: empty ones without a comment are skipped, comments by format.
        {clientDef,
         {{"View0", "//a/... //c/a/..."},
          {"View1", ""},
          {"View2", ""},
          {"View3", "//b/... //c/b/..."},
          {"ViewComment0", "## after a"},
          {"ViewComment2", "## own line"},
          {"Paths0", "one"},
          {"Paths1", "two"},
          {"PathsComment1", "##dropped"}},
         "Options:\n\nView:\n\t//a/... //c/a/...\t## after a\n\t## own line\n\t//b/... //c/b/...\n"
         "\nPaths:\n\tone\n\ttwo\t# dropped\n\nNotes:\n"},
        // Several lines given as one list value are written a line each.
        {clientDef,
         {{"Paths0", "one\ntwo\nthree"}, {"Paths1", "four"}},
         "Options:\n\nView:\n\nPaths:\n\tone\n\ttwo\n\tthree\n\tfour\n\nNotes:\n"},
        {clientDef,
         {{"Paths0", "one\n\ttwo"}},
         "Options:\n\nView:\n\nPaths:\n\tone\n\ttwo\n\nNotes:\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FormatVars(c.def, c.vars), c.text);
    // The comment given to Spec is written first, and an empty line parts it from the first field.
    EXPECT_EQ(FormatVars(jobDef, {{"Job", "x"}}, "# header\n"), "# header\n\nJob:\tx\n");
}

TEST(SpecText, ListCommentAfterAValue)
{
    // The comment goes to the value's line, an empty line takes its place, Format puts it back.
    const char *text = "Client:\tc\n\nView:\n\t//a/... //c/a/...  ## why\n\t//b/... //c/b/...\n";
    Parsed p = ParseText(clientDef, text);
    EXPECT_EQ(p.error, "");
    // The value takes number 0 and its comment uses up number 1, which is why the next value is
    // View2. The comment itself is filed under 0, the number of the value it follows.
    EXPECT_EQ(p.vars, (Vars{{"Client", "c"},
                            {"View0", "//a/... //c/a/..."},
                            {"View1", ""},
                            {"View2", "//b/... //c/b/..."},
                            {"ViewComment0", "## why"}}));
    // View1 is empty and has no comment, so it yields no line. The two blanks before "##" come
    // back as one tab, and Options and Notes appear because of their default option.
    EXPECT_EQ(FormatVars(clientDef, p.vars),
              "Client:\tc\n\nOptions:\n\nView:\n\t//a/... //c/a/...\t## why\n\t//b/... //c/b/...\n"
              "\nNotes:\n");
}

TEST(SpecText, LongTagsFromTheServer)
{
    // Tags come from the server's definition: the names built from them are kept whole.
    std::string tag(200, 'V');
    // The "fmt:C" is needed for the comment to be written back with both '#' signs.
    std::string def = tag + ";type:llist;fmt:C;;";
    std::string text = tag + ":\n\ta ## c\n\tb\n";
    Parsed p = ParseText(def.c_str(), text.c_str());
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(
        p.vars,
        (Vars{{tag + "0", "a"}, {tag + "1", ""}, {tag + "2", "b"}, {tag + "Comment0", "## c"}}));
    EXPECT_EQ(FormatVars(def.c_str(), p.vars), tag + ":\n\ta\t## c\n\tb\n");
    EXPECT_EQ(ParseText(def.c_str(), ("\n" + tag + "x: 1\n").c_str()).error,
              "Error detected at line 2.\nUnknown field name '" + tag + "x'.");
}

// Format can also fill a dictionary instead of a text. Comments are left out there, but the empty
// entry that held the place of one remains: the "## c" line leaves View0 as "" and the path stays
// at View1.
TEST(SpecText, FormatIntoADictionary)
{
    Error e;
    Spec spec(clientDef, "", &e);
    SpecDataTable data;
    spec.Parse("Client: c\nView:\n\t## c\n\t//a/... //c/a/...\nDescription:\n\tx\n", &data, &e, 0);
    ASSERT_FALSE(e.Test());
    StrBufDict out;
    spec.Format(&data, &out);
    Vars got;
    StrRef var, val;
    // GetVar by index returns false past the last variable, which ends the loop.
    for (int i = 0; out.GetVar(i, var, val); ++i)
        got.emplace_back(Str(var), Str(val));
    EXPECT_EQ(got, (Vars{{"Client", "c"},
                         {"Description", "x\n"},
                         {"View0", ""},
                         {"View1", "//a/... //c/a/..."}}));
}

// A generated form: per field, absent or its lines, each a value and/or a "##" comment.
struct Line
{
    // Empty when the line holds a comment alone.
    std::string value;
    std::string comment; // without the "##"
};
using Form = std::vector<std::vector<Line>>; // empty: field absent

// Makes random forms that must survive writing and reading unchanged, so each part avoids what the
// reader would trim or drop. The seed is fixed by the caller and Pick uses plain modulo on
// mt19937, whose sequence is laid down by the C++ standard, so a failing form turns up again on
// the next run.
class Generator
{
public:
    explicit Generator(unsigned seed) : rng(seed) {}

    // Gives 0 to n - 1. n must be above zero, or the modulo divides by zero.
    int Pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }

    // One value line: no blanks at either end, '#' and line feeds only inside quotes.
    std::string Value()
    {
        static const char *const words[] = {
            "job001", "//depot/main/...",         "a:b", "$user", "x",    "caf\xc3\xa9",
            "open",   "\xe6\x97\xa5\xe6\x9c\xac", "1.5", "-n",    "@home"};
        // Blanks inside a value are kept as they are, and a carriage return counts as one of them
        // when it does not end the line.
        static const char *const blanks[] = {" ", "\t", "  ", " \t ", "\r "};
        std::string v;
        for (int n = 1 + Pick(4); n > 0; --n) {
            // Blanks go between parts and not around them, because the reader trims the ends of a
            // value.
            if (!v.empty())
                v += blanks[Pick(5)];
            if (!Pick(6))
                v += std::string("\"") + (Pick(2) ? "in # quotes" : " : ") + "\"";
            else
                v += words[Pick(11)];
        }
        return v;
    }

    // A comment: anything but a line feed, never starting with '#' or empty.
    std::string Comment()
    {
        static const char chars[] = "abc XYZ #:\"\t'!";
        // The first character is drawn from three that are not '#', so the text put together later
        // starts with exactly two '#' signs.
        std::string c(1, "nt "[Pick(3)]);
        for (int n = Pick(12); n > 0; --n)
            c += chars[Pick(sizeof chars - 1)];
        return c;
    }

    // A text block: lines ending in line feeds, inner empty lines, never a blank-only line.
    std::string Block()
    {
        static const char chars[] = "ab #:\"\t\r\xc3\xa9";
        std::string b;
        int lines = Pick(5);
        for (int i = 0; i < lines; ++i) {
            // Empty lines are made just between other lines. One at the end of a block would be
            // dropped by the reader and the form would not compare equal.
            if (i && i + 1 < lines && !Pick(4)) {
                b += "\n";
                continue;
            }
            std::string line = Pick(3) ? "" : std::string(1, " \t"[Pick(2)]);
            // One visible letter in each such line keeps it from being blank. The bytes added
            // after it are drawn singly, so a two-byte UTF-8 character may be split, and the text
            // must still pass through byte for byte.
            line += "Wq"[Pick(2)];
            for (int n = Pick(20); n > 0; --n)
                line += chars[Pick(sizeof chars - 1)];
            b += line + "\n";
        }
        return b;
    }

    // Slot i of the form belongs to element i of the definition, which is how Fill pairs them
    // again.
    Form Make(const Spec &spec)
    {
        Form form(static_cast<size_t>(spec.Count()));
        for (int i = 0; i < spec.Count(); ++i) {
            const SpecElem *sd = spec.Get(i);
            // Notes shows why this matters: written as "Notes:" even when absent, it reads back as
            // an empty value, so an absent one would not compare equal. Options is also written
            // when absent, but a plain field without a value reads back as nothing.
            bool defaulted = sd->opt == SDO_DEFAULT || sd->opt == SDO_EMPTY;
            // Empty fields: absent, except text fields that the writer always lays out.
            if (!Pick(4) && !(sd->IsText() && defaulted))
                continue;
            auto &lines = form[static_cast<size_t>(i)];
            if (sd->IsText()) {
                // The block may be empty, yet the slot then holds one Line, which marks the field
                // as present with an empty value.
                lines.push_back({Block(), ""});
            } else if (sd->IsList()) {
                for (int n = 1 + Pick(5); n > 0; --n) {
                    Line l;
                    // 0 gives a comment on a line of its own, 1 a value with a comment after it
                    // where the format keeps those, 2 and 3 a bare value. In other lists a comment
                    // after a value is written with a single '#' and lost on reading.
                    int kind = Pick(4);
                    if (kind != 0)
                        l.value = Value();
                    if (kind == 0 || (kind == 1 && sd->fmt == SDF_COMMENT))
                        l.comment = Comment();
                    lines.push_back(l);
                }
            } else if (sd->type == SDT_SELECT) {
                std::string vals = Str(sd->values);
                std::vector<std::string> choices;
                // With "open/closed" the first pass takes 0 to 4, the second starts at 5 and runs
                // to the end at 11, and p = 12 then stops the loop.
                for (size_t p = 0, q; p <= vals.size(); p = q + 1) {
                    q = vals.find('/', p);
                    if (q == std::string::npos)
                        q = vals.size();
                    choices.push_back(vals.substr(p, q - p));
                }
                lines.push_back(
                    {choices[static_cast<size_t>(Pick(static_cast<int>(choices.size())))], ""});
            } else {
                lines.push_back({Value(), ""});
            }
        }
        return form;
    }

private:
    // All choices draw from this one sequence, so an extra draw anywhere changes the forms made
    // after it.
    std::mt19937 rng;
};

// What reading the form's text must give, laid down through the data's own calls in the order
// the reader makes them. With crlf, the text was read with CR LF line ends.
void Fill(const Spec &spec, const Form &form, SpecDataTable &data, bool crlf)
{
    Error e;
    for (int i = 0; i < spec.Count(); ++i) {
        SpecElem *sd = spec.Get(i);
        const auto &lines = form[static_cast<size_t>(i)];
        if (lines.empty())
            continue;
        if (sd->IsText()) {
            std::string block;
            // Each line of a block ends in a line feed, so the find cannot fail here.
            for (size_t p = 0, q; p < lines[0].value.size(); p = q + 1) {
                q = lines[0].value.find('\n', p);
                std::string line = lines[0].value.substr(p, q - p);
                // The reader keeps the carriage return at the end of a text line, but a line of
                // nothing else counts as empty and becomes a bare line feed.
                block += line + (crlf && !line.empty() ? "\r\n" : "\n");
            }
            StrRef v(block.c_str());
            data.SetLine(sd, 0, &v, &e);
            continue;
        }
        // Values and comments share one count. A value with a comment takes 0 and 1, so the next
        // line starts at 2, as in the View entries of ListCommentAfterAValue.
        int n = 0;
        for (const Line &l : lines) {
            // A comment runs up to the line feed and so keeps the carriage return. A value loses
            // it with its trailing blanks.
            std::string cmt = "##" + l.comment + (crlf ? "\r" : "");
            StrRef v(l.value.c_str()), c(cmt.c_str());
            if (!l.value.empty())
                data.SetLine(sd, n++, &v, &e);
            // The fourth argument tells SetComment whether the comment stands on its own line or
            // follows the value just set.
            if (!l.comment.empty())
                data.SetComment(sd, n++, &c, l.value.empty(), &e);
        }
    }
    // In a helper, ASSERT leaves just the helper: the calling test carries on after a failure
    // here.
    ASSERT_FALSE(e.Test());
}

TEST(SpecText, GeneratedFormsReadBackFromTheirText)
{
    // The headers differ in how they end, with a line feed, an empty line or neither, since the
    // first field must be found after each of them.
    const char *const comments[] = {"", "# A form.\n", "# Two lines\n#  of header.\n\n",
                                    "# no end"};
    Generator gen(1123);
    for (const char *def : {jobDef, clientDef}) {
        for (int round = 0; round < 500; ++round) {
            Error e;
            Spec spec(def, comments[gen.Pick(4)], &e);
            Form form = gen.Make(spec);
            // The expected data is built without the reader, so a fault shared by Format and Parse
            // cannot hide behind a matching round trip.
            SpecDataTable want;
            Fill(spec, form, want, false);
            StrBuf text;
            spec.Format(&want, &text);

            SpecDataTable got;
            spec.Parse(text.Text(), &got, &e, 0);
            ASSERT_FALSE(e.Test()) << text.Text() << Msg(e);
            ASSERT_EQ(All(*got.Dict()), All(*want.Dict())) << text.Text();
            StrBuf again;
            spec.Format(&got, &again);
            // Writing what was read must give the same text again, byte for byte.
            ASSERT_EQ(Str(again), Str(text));

            // The same text with CR LF line ends.
            std::string crlf;
            for (const char *p = text.Text(); *p; ++p)
                crlf += *p == '\n' ? std::string("\r\n") : std::string(1, *p);
            // CR LF needs its own expected data, because the carriage returns stay in text blocks
            // and in kept comments.
            SpecDataTable wantCrlf, gotCrlf;
            Fill(spec, form, wantCrlf, true);
            spec.Parse(crlf.c_str(), &gotCrlf, &e, 0);
            ASSERT_FALSE(e.Test()) << crlf << Msg(e);
            ASSERT_EQ(All(*gotCrlf.Dict()), All(*wantCrlf.Dict())) << crlf;
        }
    }
}

TEST(SpecText, MangledTextFailsCleanly)
{
    // Every failure of the reader carries the line it was found at, within the text.
    Generator gen(1124);
    const char alphabet[] = " \t\r\n:#\"aZ\x80";
    int failures = 0;
    for (const char *def : {jobDef, clientDef}) {
        for (int round = 0; round < 1500; ++round) {
            Error e;
            Spec spec(def, "", &e);
            SpecDataTable data;
            Fill(spec, gen.Make(spec), data, false);
            StrBuf formatted;
            spec.Format(&data, &formatted);
            std::string text = Str(formatted);
            // One to four single-byte edits: erase, overwrite or insert. An empty text can just be
            // inserted into, and its position is set to 0 without calling Pick(0).
            for (int n = 1 + gen.Pick(4); n > 0; --n) {
                size_t at =
                    text.empty() ? 0 : static_cast<size_t>(gen.Pick(static_cast<int>(text.size())));
                int how = gen.Pick(3);
                if (how == 0 && !text.empty())
                    text.erase(at, 1);
                else if (how == 1 && !text.empty())
                    text[at] = alphabet[gen.Pick(sizeof alphabet - 1)];
                else
                    text.insert(at, 1, alphabet[gen.Pick(sizeof alphabet - 1)]);
            }
            int validate = gen.Pick(2);
            SpecDataTable out;
            spec.Parse(text.c_str(), &out, &e, validate);
            // Many edits leave a readable form, for instance a changed letter in a value, so
            // success is accepted.
            if (!e.Test())
                continue;
            ++failures;
            // A missing field belongs to no line, so this error stands alone and may appear just
            // when validation was asked for.
            if (e.CheckId(MsgDb::FieldMissing)) {
                EXPECT_TRUE(validate);
                EXPECT_EQ(e.GetErrorCount(), 1);
                continue;
            }
            // The cause comes first and the line number is added after it, at index 1.
            ASSERT_EQ(e.GetErrorCount(), 2) << text;
            ASSERT_EQ(e.GetId(1)->UniqueCode(), MsgDb::LineNo.UniqueCode()) << text;
            // An error at the very end, after the last line feed, is reported one line further on,
            // hence the 1 added to the count.
            long lines = 1 + std::count(text.begin(), text.end(), '\n');
            long line = std::atol(e.GetDict()->GetVar("line")->Text());
            EXPECT_GE(line, 1);
            EXPECT_LE(line, lines) << text;
        }
    }
    // Of the 3000 texts more than 300 must fail, or the checks above would hardly have run.
    EXPECT_GT(failures, 300);
}

} // namespace
