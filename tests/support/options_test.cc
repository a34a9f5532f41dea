// Options: the long-option table's invariants, parsing of short and long options with the error
// pair (specific message, then usage), the test parse, and the queries of parsed flags.
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#include "common/hermetic.h"
#include "msgs/msgsubsystem.h"
#include "msgs/msgsupp.h"
#include "support/error.h"
#include "support/options.h"
#include "support/strbuf.h"

namespace {

// Every parse made through Parsed gets this as its usage message. The text has no % parameters, so
// its formatted form equals fmt, which the error cases rely on when they compare whole messages.
const ErrorId usage = {ErrorOf(ES_SUPP, 1000, E_FAILED, 1, 0), "Usage: cmd [ -y -i fp ] host"};

// A null pointer becomes "<null>", so a flag that was not given can be told apart from one given
// with an empty value, which yields "".
std::string S(const StrPtr *p)
{
    return p ? std::string(p->Text(), p->Length()) : "<null>";
}

std::string Text(const Error &e)
{
    StrBuf b;
    e.Fmt(b);
    return std::string(b.Text(), b.Length());
}

// A parse of words against an option string and long codes; the words stay alive with it.
struct Parsed
{
    std::vector<std::string> words;
    // The refs point at the characters held in words, and argv points into refs, so neither vector
    // may change once the parse has run.
    std::vector<StrRef> refs;
    Options opts;
    Error e;
    int argc;
    StrPtr *argv;

    // The default flag admits zero, one, two, or more than three remaining words. It lacks
    // OPT_THREE, so a case that leaves exactly three must pass its own flag.
    Parsed(std::vector<std::string> w, const char *optString, std::vector<int> longOpts = {},
           int flag = Options::OPT_ONE | Options::OPT_NONE | Options::OPT_TWO | Options::OPT_MORE)
        : words(std::move(w))
    {
        // The loop variable has to be a reference: a copy of each string would die at the end of
        // its turn and leave the ref pointing at freed characters.
        for (const std::string &s : words)
            refs.emplace_back(s.c_str(), int(s.size()));
        argc = int(refs.size());
        // Taken only after refs is complete, because a growing vector may move its array. argv
        // walks these StrRef objects as StrPtr, so the two types must have the same size.
        argv = refs.data();
        // A zero ends the list of long codes, so a case without long options passes just that
        // zero.
        longOpts.push_back(0);
        // The parse changes argc and argv in place: afterwards they describe the words that were
        // not consumed as options.
        opts.ParseLong(argc, argv, optString, longOpts.data(), flag, usage, &e);
    }
    // Both members are tested because OPT_MAKEONE can leave argc at 1 while argv is null.
    std::string Left() const { return argv && argc ? S(&argv[0]) : "<none>"; }
};

TEST(Options, TableInvariants)
{
    // kinds is counted in the order of kindChars: no value, then ':', '#', '?' and '$'.
    int rows = 0, kinds[5] = {}, longOnly = 0, helped = 0, letterCodes = 0;
    std::set<int> codes;
    const char kindChars[] = {0, ':', '#', '?', '$'};
    // The walk stops at the row whose name is null. rows is raised in the loop header so that rows
    // skipped by the continue below, those without help, are still counted.
    for (const Options::OptionInfo *r = Options::list; r->name; r++, rows++) {
        SCOPED_TRACE(r->name);
        // Codes must be unique because a code is what selects a row. Names and short forms may
        // repeat: client appears as 1002 with 'c' and as 1006 with 'C'.
        EXPECT_TRUE(codes.insert(r->optionCode).second) << r->optionCode;
        if (r->optionCode < 256) {
            ++letterCodes;
            EXPECT_EQ(r->optionCode, r->shortForm); // the code is the flag it mirrors
        } else {
            EXPECT_GE(r->optionCode, 1001);
            EXPECT_LE(r->optionCode, 2130);
        }
        longOnly += r->shortForm == 0;
        int k = int(std::find(kindChars, kindChars + 5, char(r->valueType)) - kindChars);
        // An unknown value type makes find return the end, index 5. This has to stop the test
        // before kinds is indexed out of bounds.
        ASSERT_LT(k, 5);
        ++kinds[k];
        if (!r->help)
            continue;
        ++helped;
        EXPECT_EQ(r->help->Severity(), E_INFO);
        EXPECT_EQ(r->help->Subsystem(), ES_SUPP);
        // The help text must open with the row's own name and letter: for change with 'c' that is
        // "%'--change (-c)'%: ", and without a short form the bracketed part is dropped.
        std::string form = "%'--" + std::string(r->name) +
                           (r->shortForm ? std::string(" (-") + char(r->shortForm) + ")" : "") +
                           "'%: ";
        // The help of run starts with a "%s" parameter in front of the quoted name, so it cannot
        // match the common form.
        if (std::string(r->name) != "run") {
            EXPECT_EQ(std::string(r->help->fmt).substr(0, form.size()), form);
        }
        EXPECT_EQ(r->help->fmt[strlen(r->help->fmt) - 1], '.');
    }
    EXPECT_EQ(rows, Options::listCount);
    // These totals pin the table as it stands, so adding or removing a row means updating them
    // together with the fixed indexes used further down.
    EXPECT_EQ(rows, 418);
    // The row after the last real one is the terminator, and its code is 0.
    EXPECT_EQ(Options::list[418].optionCode, 0);
    EXPECT_EQ(letterCodes, 28);
    EXPECT_EQ(longOnly, 129);
    EXPECT_EQ(helped, 409);
    // The five kinds add up to the whole table: 239 + 135 + 33 + 9 + 2 = 418.
    EXPECT_EQ(std::vector<int>(kinds, kinds + 5), (std::vector<int>{239, 135, 33, 9, 2}));

    const struct
    {
        int index;
        const char *name;
        int code, shortForm, kind;
        const char *help;
    } shown[] = {
        {0, "change", 99, 'c', ':',
         "%'--change (-c)'%: specifies the changelist to use for the command."},
        {1, "port", 112, 'p', ':', "%'--port (-p)'%: specifies the network address of the server."},
        {2, "user", 117, 'u', ':', "%'--user (-u)'%: specifies the user name."},
        {3, "client", 1002, 'c', ':', "%'--client (-c)'%: specifies the client workspace name."},
        {10, "max", 109, 'm', '#', "%'--max (-m)'%: specifies the maximum number of objects."},
        {27, "client", 1006, 'C', ':', "%'--client (-C)'%: specifies the client workspace name."},
        {40, "progress", 1018, 'I', '?',
         "%'--progress (-I)'%: indicates that the command should display progress information."},
        {363, "run", 2076, 0, '$', "%s'--run'%: run an Extension-supplied command."},
        {417, "zip", 2130, 0, 0, "%'--zip'%: request a zip file of requested files."},
    };
    for (const auto &s : shown) {
        const Options::OptionInfo &r = Options::list[s.index];
        EXPECT_STREQ(r.name, s.name);
        EXPECT_EQ(r.optionCode, s.code) << s.index;
        EXPECT_EQ(r.shortForm, s.shortForm) << s.index;
        EXPECT_EQ(r.valueType, s.kind) << s.index;
        // Must be an ASSERT, since the next line reads through the help pointer.
        ASSERT_TRUE(r.help);
        EXPECT_STREQ(r.help->fmt, s.help);
    }
}

TEST(Options, ShortFlags)
{
    // -y takes no value and -i takes the next word, so FP is consumed. Parsing stops at host, the
    // first word without a dash.
    Parsed p({"-y", "-i", "FP", "host"}, "hyndflri:");
    EXPECT_FALSE(p.e.Test());
    EXPECT_EQ(S(p.opts['y']), "true");
    EXPECT_EQ(S(p.opts['i']), "FP");
    EXPECT_EQ(p.argc, 1);
    EXPECT_EQ(p.Left(), "host");

    // A value may be attached to its letter, stand in the next word, or follow a letter bundled
    // behind another flag: in -qm10, q is a plain flag and 10 belongs to m.
    for (auto words : {std::vector<std::string>{"-m10"}, {"-m", "10"}, {"-qm10"}}) {
        Parsed m(words, "qm#");
        EXPECT_EQ(S(m.opts['m']), "10");
        EXPECT_EQ(m.argc, 0);
    }
    Parsed shared({"-fv", "-", "x"}, "fv");
    EXPECT_EQ(S(shared.opts['f']), "true");
    EXPECT_EQ(S(shared.opts['v']), "true");
    EXPECT_EQ(shared.argc, 2);
    EXPECT_EQ(shared.Left(), "-"); // a lone dash is an argument

    // With '+', a flag takes a second letter and a value: -xAval gives A and val, while -xB finds
    // v2 in the next word. With '.', a value counts only when attached, so the bare -d gets an
    // empty one.
    Parsed plus({"-xAval", "-xB", "v2", "-dc", "-d"}, "x+d.");
    EXPECT_EQ(S(plus.opts.GetValue('x', 'A', 0)), "val");
    EXPECT_EQ(S(plus.opts.GetValue('x', 'B', 0)), "v2");
    // The second letter is part of the key: asking for x with 0 finds neither the A nor the B
    // entry.
    EXPECT_EQ(S(plus.opts.GetValue('x', 0, 0)), "<null>");
    EXPECT_EQ(S(plus.opts.GetValue('d', 0, 0)), "c");
    EXPECT_EQ(S(plus.opts.GetValue('d', 0, 1)), "");

    // A '$' option takes its value and then ends option parsing. -x therefore stays an argument
    // although it is in the option string, and -y raises no error although it is not.
    Parsed dollar({"-e", "cmd", "-x", "-y"}, "e$x");
    EXPECT_FALSE(dollar.e.Test());
    EXPECT_EQ(S(dollar.opts['x']), "<null>");
    EXPECT_EQ(dollar.argc, 2);
    EXPECT_EQ(dollar.Left(), "-x");
}

TEST(Options, LongOptions)
{
    // Code 109 is the letter m, so --max is stored under 'm', just as -m would be. The last
    // argument of GetValue picks the occurrence, counting from 0.
    Parsed eq({"--max=5", "--max", "7"}, "m#", {109});
    EXPECT_EQ(S(eq.opts.GetValue('m', 0, 0)), "5");
    EXPECT_EQ(S(eq.opts.GetValue('m', 0, 1)), "7");
    EXPECT_EQ(eq.argc, 0);

    // The list of codes picks which of the rows named client is meant.
    Parsed c1({"--client=ws"}, "", {1006});
    EXPECT_EQ(S(c1.opts['C']), "ws");
    Parsed c2({"--client", "ws"}, "", {1002});
    EXPECT_EQ(S(c2.opts['c']), "ws");

    // A '?' option takes a value only after '=', so the first --progress gets an empty one. --run
    // is a '$' option and takes the next word even though it starts with a dash.
    Parsed opt({"--progress", "--progress=2", "--zip", "--run", "-x", "y"}, "", {1018, 2130, 2076});
    EXPECT_EQ(S(opt.opts.GetValue('I', 0, 0)), "");
    EXPECT_EQ(S(opt.opts.GetValue('I', 0, 1)), "2");
    EXPECT_EQ(S(opt.opts[2130]), "true");
    EXPECT_EQ(S(opt.opts[2076]), "-x");
    EXPECT_EQ(opt.Left(), "y");
    StrBuf f;
    // Options are indexed in the order they were parsed: 0 and 1 are the two --progress, 2 is
    // --zip. Having no letter, zip is printed by its long name.
    EXPECT_TRUE(opt.opts.FormatOption(2, f));
    EXPECT_EQ(std::string(f.Text()), "--zip true");
}

// Every parse error: the specific message first, then the usage message (shown first).
TEST(Options, ErrorsComeWithTheUsage)
{
    const struct
    {
        std::vector<std::string> words;
        const char *opts;
        std::vector<int> longOpts;
        int flag;
        const ErrorId *id;
        // A null text means that only the error codes are compared for this case.
        const char *text;
    } cases[] = {
        {{"-m", "-1"},
         "m#",
         {},
         Options::OPT_NONE,
         &MsgSupp::NeedsNonNegArg,
         "Option: -m needs a non-negative integer argument."},
        {{"-m", "x"}, "m#", {}, Options::OPT_NONE, &MsgSupp::NeedsNonNegArg, nullptr},
        {{"--max=-2"},
         "",
         {109},
         Options::OPT_NONE,
         &MsgSupp::NeedsNonNegArg,
         "Option: --max needs a non-negative integer argument."},
        {{"--force=1"}, "", {'f'}, Options::OPT_NONE, &MsgSupp::ExtraArg, "Unexpected arguments."},
        {{"-zq"}, "q", {}, Options::OPT_NONE, &MsgSupp::Invalid, "Invalid option: -zq."},
        {{"--nosuch"},
         "",
         {109},
         Options::OPT_NONE,
         &MsgSupp::Invalid,
         "Invalid option: --nosuch."},
        {{"--max"},
         "",
         {109},
         Options::OPT_NONE,
         &MsgSupp::NeedsArg,
         "Option: --max needs argument."},
        {{"-i"}, "i:", {}, Options::OPT_NONE, &MsgSupp::NeedsArg, "Option: -i needs argument."},
        {{"-x"},
         "x+",
         {},
         Options::OPT_NONE,
         &MsgSupp::Needs2Arg,
         "Option: -x needs a flag and an argument."},
        {{"a"}, "", {}, Options::OPT_NONE, &MsgSupp::ExtraArg, nullptr},
        {{}, "", {}, Options::OPT_ONE, &MsgSupp::WrongArg, "Missing/wrong number of arguments."},
        {{"a", "b"}, "", {}, Options::OPT_ONE | Options::OPT_THREE, &MsgSupp::WrongArg, nullptr},
    };
    for (const auto &c : cases) {
        // The case without words has no first element to show, so it is traced as an empty string.
        SCOPED_TRACE(c.words.empty() ? "" : c.words[0]);
        Parsed p(c.words, c.opts, c.longOpts, c.flag);
        // Exactly two errors must exist before both are read by index below.
        ASSERT_EQ(p.e.GetErrorCount(), 2);
        EXPECT_EQ(p.e.GetId(0)->code, c.id->code);
        EXPECT_EQ(p.e.GetId(1)->code, usage.code);
        if (c.text) {
            EXPECT_EQ(Text(p.e), std::string(usage.fmt) + "\n" + c.text);
        }
    }
    // One word more than the limit of 256: the options at indexes 0 to 255 are kept, and the 257th
    // raises a fatal error instead of being stored.
    std::vector<std::string> many(257, "-v");
    Parsed tooMany(many, "v");
    EXPECT_TRUE(tooMany.e.CheckId(MsgSupp::TooMany));
    EXPECT_TRUE(tooMany.e.IsFatal());
    EXPECT_EQ(tooMany.opts.HasOption(255), 1);
    EXPECT_EQ(tooMany.opts.HasOption(256), 0);

    // The count comes before the value: a 257th flag without its value is one too many.
    const struct
    {
        std::string last;
        const char *opts;
        std::vector<int> longOpts;
    } lacking[] = {{"-i", "vi:", {}}, {"--max", "v", {109}}, {"-x", "vx+", {}}};
    for (const auto &c : lacking) {
        SCOPED_TRACE(c.last);
        // These fill the table exactly, so the last word is both one too many and short of its
        // value. Only the first of the two complaints may appear.
        std::vector<std::string> words(256, "-v");
        words.push_back(c.last);
        Parsed p(words, c.opts, c.longOpts);
        EXPECT_TRUE(p.e.CheckId(MsgSupp::TooMany));
        EXPECT_FALSE(p.e.CheckId(MsgSupp::NeedsArg));
        EXPECT_FALSE(p.e.CheckId(MsgSupp::Needs2Arg));
    }
}

TEST(Options, ArgumentCountsAndExplain)
{
    // Each flag admits its own count only. OPT_MORE starts at four: 4 and 9 pass, while 3 and 0
    // fail.
    const struct
    {
        int n, flag;
        bool ok;
    } counts[] = {
        {0, Options::OPT_NONE, true},  {1, Options::OPT_ONE, true},  {2, Options::OPT_TWO, true},
        {3, Options::OPT_THREE, true}, {4, Options::OPT_MORE, true}, {9, Options::OPT_MORE, true},
        {3, Options::OPT_MORE, false}, {2, Options::OPT_ONE, false}, {0, Options::OPT_MORE, false}};
    for (const auto &c : counts) {
        Parsed p(std::vector<std::string>(size_t(c.n), "arg"), "", {}, c.flag);
        EXPECT_EQ(!p.e.Test(), c.ok) << c.n << " " << c.flag;
    }
    // With no words at all, OPT_MAKEONE reports one argument but leaves argv null, so a caller
    // must test argv before reading the argument.
    Parsed one({}, "", {}, Options::OPT_MAKEONE);
    EXPECT_FALSE(one.e.Test());
    EXPECT_EQ(one.argc, 1);
    EXPECT_EQ(one.argv, nullptr);

    // Naming an option after --explain limits the help to that option: change is in the code list
    // too, yet only max is described. The usage comes first here, unlike with parse errors.
    Parsed explain({"--explain", "--max"}, "m#", {109, 'c'});
    ASSERT_EQ(explain.e.GetErrorCount(), 2);
    EXPECT_EQ(explain.e.GetId(0)->code, usage.code);
    EXPECT_EQ(explain.e.GetId(1)->code, MsgSupp::OptMax.code);
    // Without a further option, the help of every listed option follows the usage.
    Parsed all({"--explain"}, "m#c:", {109, 'c'});
    ASSERT_EQ(all.e.GetErrorCount(), 3);
    // Help follows the order of the code list, not of the table: change comes last here although
    // it is row 0 and max is row 10.
    EXPECT_EQ(all.e.GetId(2)->code, MsgSupp::OptChange.code);
    Parsed letter({"--explain", "-c"}, "m#c:", {109, 'c'});
    ASSERT_EQ(letter.e.GetErrorCount(), 2);
    EXPECT_EQ(letter.e.GetId(1)->code, MsgSupp::OptChange.code);
}

TEST(Options, CharWordsAndTestParse)
{
    char w0[] = "-y", w1[] = "-iFP", w2[] = "host";
    char *words[] = {w0, w1, w2};
    char **argv = words;
    int argc = 3;
    Options o;
    Error e;
    o.Parse(argc, argv, "yi:", Options::OPT_ONE, usage, &e);
    EXPECT_FALSE(e.Test());
    EXPECT_EQ(argc, 1);
    // argv moves forward within the caller's own array: two words were consumed, so it now points
    // at the third.
    EXPECT_EQ(argv, words + 2);
    EXPECT_EQ(S(o['i']), "FP");

    // The test parse looks at dashed words anywhere and leaves the words alone.
    char t0[] = "file", t1[] = "-a", t2[] = "x", t3[] = "-b";
    char *twords[] = {t0, t1, t2, t3};
    Options t;
    const int none[] = {0};
    // The leading file does not end this parse, unlike a normal one. -a takes x as its value, and
    // -b is still found behind it.
    t.ParseTest(4, twords, "a:b", none, &e);
    EXPECT_FALSE(e.Test());
    EXPECT_EQ(S(t['a']), "x");
    EXPECT_EQ(S(t['b']), "true");
    Options bad;
    // e can be reused because the earlier parses left it empty, so the single error counted next
    // comes from -b, which this option string lacks.
    bad.ParseTest(4, twords, "a:", none, &e);
    ASSERT_EQ(e.GetErrorCount(), 1); // no usage in a test parse
    EXPECT_TRUE(e.CheckId(MsgSupp::Invalid));
}

TEST(Options, Queries)
{
    // The queries below go by parse order: 0 is -v, 1 is -xA, 2 is the second -v and 3 is -m.
    Parsed p({"-v", "-xAone", "-v", "-m", "3"}, "vx+m#");
    Options copy(p.opts);
    StrBuf name, value;
    copy.GetOptionName(1, name);
    copy.GetOptionValue(1, value);
    EXPECT_EQ(std::string(name.Text()), "xA");
    EXPECT_EQ(std::string(value.Text()), "one");
    Error e;
    EXPECT_TRUE(copy.FormatOption(1, &e));
    // Formatting into an Error joins name and value with '=' and quotes the value, while
    // formatting into a StrBuf puts a plain space between them.
    EXPECT_EQ(Text(e), "-xA='one'");
    StrBuf f;
    // Index 4 is past the last option. The failed call adds nothing to f, as the comparison after
    // the next call shows.
    EXPECT_FALSE(copy.FormatOption(4, f));
    EXPECT_TRUE(copy.FormatOption(3, f));
    EXPECT_EQ(std::string(f.Text()), "-m 3");
    StrBuf dump;
    copy.Dump(&dump);
    // The flags are printed as character codes: 118 is v, 120 is x, 109 is m, and 65 is the second
    // letter A.
    EXPECT_EQ(std::string(dump.Text()), "Flag 118 Flags2 0 Val true\nFlag 120 Flags2 65 Val one\n"
                                        "Flag 118 Flags2 0 Val true\nFlag 109 Flags2 0 Val 3\n");
    // Removes the second -v and closes the gap, so -m moves from index 3 to 2 and index 3 becomes
    // empty.
    copy.Discard('v', 0, 1);
    EXPECT_EQ(copy.HasOption(3), 0);
    EXPECT_EQ(S(copy.GetValue('v', 0, 1)), "<null>");
    EXPECT_EQ(S(copy.GetValue('m', 0, 0)), "3");
    EXPECT_EQ(S(p.opts.GetValue('v', 0, 1)), "true"); // the copy is its own

    Error le;
    // FindCode turns a code into a table index, and that index is what GetShortForm and
    // GetLongForm expect.
    EXPECT_EQ(Options::FindCode(1006, &le), 27);
    EXPECT_EQ(Options::GetShortForm(27, &le), 'C');
    EXPECT_STREQ(Options::GetLongForm(417, &le), "zip");
    // Index 418, the terminator row, is still accepted: it gives 0 and null without an error.
    // Index 419 is the first one refused.
    EXPECT_EQ(Options::GetShortForm(418, &le), 0);
    EXPECT_EQ(Options::GetLongForm(418, &le), nullptr);
    EXPECT_FALSE(le.Test());
    EXPECT_EQ(Options::FindCode(3000, &le), -1);
    EXPECT_EQ(Text(le), "Option code 3000 not found in list.");
    Error ie;
    EXPECT_EQ(Options::GetShortForm(419, &ie), -1);
    EXPECT_EQ(Options::GetLongForm(419, &ie), nullptr);
    EXPECT_TRUE(ie.CheckId(MsgSupp::BadListIndex));
    EXPECT_TRUE(ie.IsFatal());
}

// The committed table and help entries are what the generator writes today.
TEST(Options, TableIsGenerated)
{
    std::string dir = zvtest::MakeTempDir("optgen");
    // The generator writes into these two subdirectories, so they are created first. The && makes
    // a failed mkdir fail the whole command.
    std::string cmd = "mkdir -p " + dir + "/msgs " + dir +
                      "/support && /usr/bin/python3 " ZV_SOURCE_DIR "/tools/gen_options.py " + dir +
                      " >/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0);
    // A few rows' names as the list of every name gives them, in index order.
    const struct
    {
        int index;
        const char *name;
    } rows[] = {{5, "delete"},
                {44, "retries"},
                {99, "description"},
                {150, "status"},
                {200, "keep-have"},
                {250, "quiesce-wait"},
                {300, "bypass-exclusive-lock"},
                {362, "script-api-version"},
                {400, "client-case-insensitive"},
                {416, "services"}};
    for (const auto &r : rows)
        EXPECT_STREQ(Options::list[r.index].name, r.name) << r.index;
    for (const char *f : {"support/optionslist.cc", "msgs/msgsupphelp.h", "msgs/msgsupphelp.cc"}) {
        // cmp -s returns 0 only for identical bytes. A hand edit of one of these files, or a
        // changed generator that was not rerun, fails here.
        std::string diff = "cmp -s " + dir + "/" + f + " " ZV_SOURCE_DIR "/" + f;
        EXPECT_EQ(system(diff.c_str()), 0) << f;
    }
}

} // namespace
