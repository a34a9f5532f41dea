// End to end against the stand-in server: merges opened, fed and closed by the server over a
// temporary workspace, decided automatically or by a scripted user, and answered with the
// decision's variables; action resolves shown, asked and answered. Digests by Python's hashlib.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "client/workspace_helper.h"
#include "common/hermetic.h"
#include "msgs/msgsubsystem.h"
#include "support/error.h"
#include "support/strbuf.h"

namespace {

using zvtest::Send;
using zvtest::Vars;

// hashlib.md5(...).hexdigest().upper()
const char *const md5Merged = "12A3E8A1CF2D4A7985FC057F83A1F839";     // "a\nY\nb\nT\n"
// Theirs is the blocks marked 15 and 10 of the list apart below, joined: "a", "b", "T". The Y line
// is missing, so this digest shows that your change was dropped.
const char *const md5Theirs = "1EF1258EA9DBCC6998D221F1722A9103";     // "a\nb\nT\n"
// Yours is the blocks marked 15 and 12 of apart, which is also the text RunMerge puts in the
// workspace file for the table of close cases.
const char *const md5Yours = "A1CF880A5020A27CBFBC622D7234C655";      // "a\nY\nb\n"
const char *const md5OnlyTheirs = "FA8BC3AB9AE4D4502CCBE25945D1C3DB"; // "a\nT\n"
const char *const md5A = "60B725F10C9C85C70D97880DFE8191B3";          // "a\n"
const char *const md5Hello = "B1946AC92492D2347C6235B4D2611184";      // "hello\n"
// The two-way merge sends this whole text as its single block, so the digest of the result is that
// of the block alone.
const char *const md5World = "591785B794601E212B260E25925636FD";      // "world\n"

// Answers prompts from a script; an exhausted script fails the prompt.
class ResolveUser : public zvtest::FileUser
{
public:
    using ClientUser::Prompt;
    // The prompt is recorded before the script is looked at, so a prompt that fails still counts.
    // The "quit" case has no answers and yet expects one prompt.
    void Prompt(const StrPtr &msg, StrBuf &rsp, int, int, Error *e) override
    {
        prompts.emplace_back(msg.Text());
        if (next >= answers.size()) {
            // This text comes back through the user's own output, where the tests look for it:
            // among the errors after a merge, among the messages after an action resolve.
            static const ErrorId eof = {ErrorOf(ES_CLIENT, 998, E_FAILED, 0, 0), "no more input"};
            e->Set(eof);
            return;
        }
        // Answers are used up in order across the whole command, so a confirmation takes the next
        // one: "at", "y" answers the choice and then the question whether to go through with it.
        rsp.Set(answers[next++].c_str());
    }
    std::vector<std::string> answers;
    size_t next = 0;
    // The message of each prompt in the order asked, compared as a count by the merge tests and
    // word for word by the action tests.
    std::vector<std::string> prompts;
};

using Blocks = std::vector<std::pair<int, std::string>>;
// Each pair is the bits and the text of one client-WriteMerge. As the digests above bear out, 15
// marks text that both sides have, 12 a line found in yours alone and 10 a line found in theirs
// alone.
const Blocks apart = {{15, "a\n"}, {12, "Y\n"}, {15, "b\n"}, {10, "T\n"}};
const Blocks onlyTheirs = {{15, "a\n"}, {10, "T\n"}};
const Blocks unchanged = {{15, "a\n"}};
// The same place changed on both sides: 17 carries the base text, 26 theirs and 28 yours. Accepted
// as merged, the three are written under ORIGINAL, THEIRS and YOURS marker lines.
const Blocks conflict = {{15, "a\n"}, {17, "B\n"}, {26, "T\n"}, {28, "Y\n"}};

// Stands for a variable the reply did not carry, so that a missing variable and one sent empty
// give different results in a comparison.
const char *const absent = "<absent>";

// What a merge left behind. The user is part of it so that a test can load the answers before
// RunMerge and read prompts, messages and errors after it.
struct Outcome
{
    std::vector<std::string> funcs;
    // Filled when there was at least one reply. The three names looked up are mergeHow, digest and
    // force, with absent for those not sent.
    std::map<std::string, std::string> vars; // of the last reply
    std::string content;
    ResolveUser user;
};

// Runs one merge of blocks over ws/f holding yours; open and close carry the extra variables.
void RunMerge(Outcome &out, const std::string &open, const Vars &openVars, const Blocks &blocks,
              const Vars &closeVars, const std::string &yours,
              const nlohmann::json &protocol = nlohmann::json::object(), bool noBits = false)
{
    zvtest::Workspace ws;
    ws.Write("f", yours);
    // The path and handle come first and the caller's variables after them. The handle "m" ties
    // the later write and close steps to this open.
    Vars ov = {{"path", ws.Path("f")}, {"handle", "m"}};
    ov.insert(ov.end(), openVars.begin(), openVars.end());
    nlohmann::json steps = {Send(open, ov)};
    // One write step for each block, in list order, since the result is the blocks joined in the
    // order they arrive.
    for (auto &[bits, data] : blocks) {
        Vars wv = {{"handle", "m"}, {"data", data}};
        // The two-way merge sends its data without bits, and the number in the pair is then
        // ignored.
        if (!noBits)
            wv.emplace_back("bits", std::to_string(bits));
        steps.push_back(Send("client-WriteMerge", wv));
    }
    // The values are the names of the functions the client answers with, so the function of the
    // reply alone tells an accepted merge from a declined one.
    Vars cv = {{"handle", "m"}, {"mergeConfirm", "dm-MergeYes"}, {"mergeDecline", "dm-MergeNo"}};
    cv.insert(cv.end(), closeVars.begin(), closeVars.end());
    steps.push_back(Send("client-CloseMerge", cv));
    // The command "resolve" reaches the server as "user-resolve", which is the key the steps are
    // filed under.
    zvtest::Session s(nlohmann::json{{"user-resolve", steps}}, protocol);
    s.client.Run("resolve", &out.user);
    auto replies = s.Replies()["resolve"];
    for (auto &m : replies)
        out.funcs.push_back(m.func);
    // The last reply is read with back(), which needs a vector that is not empty. With no reply
    // the map stays empty.
    if (!replies.empty())
        for (const char *name : {"mergeHow", "digest", "force"}) {
            const std::string *v = replies.back().Get(name);
            out.vars[name] = v ? *v : absent;
        }
    // Read while the workspace still exists: ws is local to this function, and the caller gets
    // just the copied text.
    out.content = ws.Read("f");
    // The temporaries never outlive the merge.
    EXPECT_EQ(zvtest::Listing(ws.root).size(), 1u);
}

// One row of the table: what the server sends and the user answers, then what must come back. The
// expectations cover the reply, the file, the number of prompts and the reported errors.
struct CloseCase
{
    const char *name;
    Blocks blocks;
    Vars close;
    std::vector<std::string> answers;
    // Sent as "server2" when it is not 0. It matters for an edited result: at 11 the reply says
    // "edit" and has no digest, at 10 the same edit is answered as "merged" with the digest.
    int level; // the server's protocol level, 0 for the default
    std::vector<std::string> funcs;
    // Expected variables of the last reply, with absent for one that must not be there. A declined
    // merge carries none of the three.
    const char *how, *digest, *force;
    const char *content;
    // A choice that needs confirming costs two prompts: theirs over your own changes, or a merged
    // result that still holds a conflict. Yours and skip cost one, and a decision by mergeAuto
    // costs none.
    size_t prompts;
    // Defaults to empty, so a row that does not name errors demands that there are none.
    std::vector<std::string> errors = {};
};

TEST(ClientResolve, CloseMergeDecisions)
{
    // The force values show how theirs was reached: "theirs" when theirs alone had changed, "no"
    // when nothing had changed, and "yes" when the user confirmed the loss of local changes.
    // Merged, edited and yours replies carry no force.
    std::vector<CloseCase> cases = {
        {"safe with both sides changed declines unasked",
         apart,
         {{"mergeAuto", "safe"}},
         {},
         0,
         {"dm-MergeNo"},
         absent,
         absent,
         absent,
         "a\nY\nb\n",
         0},
        {"force merges",
         apart,
         {{"mergeAuto", "force"}},
         {},
         0,
         {"dm-MergeYes"},
         "merged",
         md5Merged,
         absent,
         "a\nY\nb\nT\n",
         0},
        {"auto takes theirs when only theirs changed",
         onlyTheirs,
         {{"mergeAuto", "auto"}},
         {},
         0,
         {"dm-MergeYes"},
         "theirs",
         md5OnlyTheirs,
         "theirs",
         "a\nT\n",
         0},
        {"safe with nothing changed takes theirs",
         unchanged,
         {{"mergeAuto", "safe"}},
         {},
         0,
         {"dm-MergeYes"},
         "theirs",
         md5A,
         "no",
         "a\n",
         0},
        {"theirs over your changes",
         apart,
         {},
         {"at", "y"},
         0,
         {"dm-MergeYes"},
         "theirs",
         md5Theirs,
         "yes",
         "a\nb\nT\n",
         2},
        {"yours", apart, {}, {"ay"}, 0, {"dm-MergeYes"}, "yours", md5Yours, absent, "a\nY\nb\n", 1},
        {"skip", apart, {}, {"s"}, 0, {"dm-MergeNo"}, absent, absent, absent, "a\nY\nb\n", 1},
        {"quit",
         apart,
         {},
         {},
         0,
         {"dm-MergeNo"},
         absent,
         absent,
         absent,
         "a\nY\nb\n",
         1,
         {"no more input"}},
        {"edited at level 11",
         apart,
         {},
         {"ae"},
         11,
         {"dm-MergeYes"},
         "edit",
         absent,
         absent,
         "a\nY\nb\nT\n",
         1},
        {"edited at level 10 is merged",
         apart,
         {},
         {"ae"},
         10,
         {"dm-MergeYes"},
         "merged",
         md5Merged,
         absent,
         "a\nY\nb\nT\n",
         1},
        {"a conflict accepted merged has no digest",
         conflict,
         {},
         {"am", "y"},
         0,
         {"dm-MergeYes"},
         "merged",
         absent,
         absent,
         "a\n>>>> ORIGINAL \nB\n==== THEIRS \nT\n==== YOURS \nY\n",
         2},
        {"a file that begins with a conflict is never taken safely",
         {{17, "B\n"}, {26, "T\n"}, {28, "Y\n"}},
         {{"mergeAuto", "safe"}},
         {},
         0,
         {"dm-MergeNo"},
         absent,
         absent,
         absent,
         "a\nY\nb\n",
         0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new outcome for each row, so neither the position in the answers nor the recorded
        // prompts carry over from the row before.
        Outcome out;
        out.user.answers = c.answers;
        nlohmann::json protocol = nlohmann::json::object();
        if (c.level)
            protocol["server2"] = std::to_string(c.level);
        // The file always starts as "a", "Y", "b", whatever the blocks say. In the onlyTheirs row
        // the result is "a", "T", which shows that decision and content come from the blocks and
        // not from comparing the file. A decline leaves the starting text as it was.
        RunMerge(out, "client-OpenMerge3", {}, c.blocks, c.close, "a\nY\nb\n", protocol);
        EXPECT_EQ(out.funcs, c.funcs);
        // Without a reply the map has no entries, and looking them up would add three misleading
        // failures to the mismatch of funcs.
        if (!out.funcs.empty()) {
            EXPECT_EQ(out.vars["mergeHow"], c.how);
            EXPECT_EQ(out.vars["digest"], c.digest);
            EXPECT_EQ(out.vars["force"], c.force);
        }
        EXPECT_EQ(out.content, c.content);
        EXPECT_EQ(out.user.prompts.size(), c.prompts);
        EXPECT_EQ(out.user.errors, c.errors);
    }
}

TEST(ClientResolve, MergeKinds)
{
    // Without a base: the count line of a merge without base, and safe does not take theirs.
    Outcome noBase;
    // The one changed block belongs to theirs alone, so theirs could be taken if there were a
    // base. With noBase it is declined even though the user is never asked.
    RunMerge(noBase, "client-OpenMerge3", {{"noBase", ""}}, {{15, "a\n"}, {10, "T\n"}},
             {{"mergeAuto", "safe"}}, "a\n");
    EXPECT_EQ(noBase.funcs, std::vector<std::string>{"dm-MergeNo"});
    // An ASSERT, because back() on an empty vector is undefined.
    ASSERT_FALSE(noBase.user.messages.empty());
    EXPECT_EQ(noBase.user.messages.back(),
              "Diff chunks: 1 between yours and theirs (no common base)");

    // Two-way with the base digest (noBase is no concern of it): only theirs changed.
    Outcome twoWay;
    // The digest sent is that of "hello\n", which is exactly what the file holds, so yours counts
    // as unchanged. The incoming "world\n" differs from it, which leaves one change by theirs, and
    // safe may take it.
    RunMerge(twoWay, "client-OpenMerge2", {{"digest", md5Hello}, {"noBase", ""}}, {{0, "world\n"}},
             {{"mergeAuto", "safe"}}, "hello\n", nlohmann::json::object(), true);
    EXPECT_EQ(twoWay.funcs, std::vector<std::string>{"dm-MergeYes"});
    EXPECT_EQ(twoWay.vars["mergeHow"], "theirs");
    EXPECT_EQ(twoWay.vars["digest"], md5World);
    EXPECT_EQ(twoWay.vars["force"], "theirs");
    EXPECT_EQ(twoWay.content, "world\n");
    // The counts follow from the two digests: yours equals the base and gives 0, theirs differs
    // and gives 1. A merge without bits has no chunks to count, hence the other wording.
    EXPECT_EQ(twoWay.user.messages.back(),
              "Non-text diff: 0 yours + 1 theirs + 0 both + 0 conflicting");
}

TEST(ClientResolve, CloseWithoutConfirmSendsNothing)
{
    zvtest::Workspace ws;
    ws.Write("f", "a\n");
    // The close names a decline function but no confirm function. Then there is no reply of either
    // kind, not even the decline.
    nlohmann::json steps = {
        Send("client-OpenMerge3", {{"path", ws.Path("f")}, {"handle", "m"}}),
        Send("client-WriteMerge", {{"handle", "m"}, {"data", "a\n"}, {"bits", "15"}}),
        Send("client-CloseMerge", {{"handle", "m"}, {"mergeDecline", "dm-MergeNo"}}),
        // The handle is gone with the merge: a later block is a fatal error.
        Send("client-WriteMerge", {{"handle", "m"}, {"data", "x"}}),
    };
    zvtest::Session s(nlohmann::json{{"user-resolve", steps}});
    ResolveUser user;
    s.client.Run("resolve", &user);
    EXPECT_EQ(s.Replies()["resolve"].size(), 0u);
    EXPECT_EQ(ws.Read("f"), "a\n");
    EXPECT_EQ(zvtest::Listing(ws.root).size(), 1u);
    // Exactly one error: the close without confirm is silent, and the late block reports the
    // missing handle.
    ASSERT_EQ(user.errors.size(), 1u);
    EXPECT_NE(user.errors[0].find("m: deleted handled!"), std::string::npos) << user.errors[0];
}

// An action resolve's texts: each a message of its own, packed by the server.
nlohmann::json Info(const std::string &fmt)
{
    // All texts share one code and differ in the format alone. The %name% parts are filled in by
    // the client, so "type: %text%" is shown as "type: filetype resolve".
    return {{"code", (1 << 28) | (7 << 10) | 1}, {"fmt", fmt}};
}

// Builds the single server step of an action resolve. Each rAction text is put into the %text% of
// the rPrompt text with the same ending, and the rOpt texts are what the user types.
nlohmann::json ActionResolve(const Vars &vars, bool withMerge = true)
{
    nlohmann::json texts = {
        {"rActionType", Info("filetype resolve")},
        {"rPromptType", Info("type: %text%")},
        {"rActionTheirs", Info("take their type")},
        {"rPromptTheirs", Info("at: %text%")},
        {"rActionYours", Info("keep your type")},
        {"rPromptYours", Info("ay: %text%")},
        {"rOptTheirs", Info("at")},
        {"rOptYours", Info("ay")},
        {"rOptMerge", Info("am")},
        {"rOptSkip", Info("s")},
        {"rOptHelp", Info("?")},
        {"rOptAuto", Info("a")},
        {"rUserPrompt", Info("Accept (%default%): ")},
        {"rUserHelp", Info("help for %type%")},
        {"rUserError", Info("bad answer: %answer%")},
    };
    // Without the merge both of its texts are left out, while rOptMerge stays. The client must
    // therefore go by the action being there, not by the option being known.
    if (withMerge) {
        texts["rActionMerge"] = Info("merge the types");
        texts["rPromptMerge"] = Info("am: %text%");
    }
    nlohmann::json step = Send("client-ActionResolve", vars);
    // The texts sit beside the step's variables under a key of their own, which also lets a test
    // add one more text afterwards.
    step["errors2"] = texts;
    return step;
}

// One row of the action table. A null result or lastMessage is not checked, whereas a null error
// demands that no error was reported.
struct ActionCase
{
    const char *name;
    Vars vars;
    bool withMerge;
    std::vector<std::string> answers;
    std::vector<std::string> funcs;
    const char *result; // rUserResult of the reply
    std::vector<std::string> prompts;
    // In the row with the failed prompt this holds "no more input" while error is null: the
    // dialogue shows the failure as a message and then skips.
    const char *lastMessage;
    const char *error;
};

TEST(ClientResolve, ActionResolve)
{
    const Vars answers = {{"confirm", "dm-Yes"}, {"decline", "dm-No"}};
    // Adds the two reply functions to a row's variables. The last row spells out its variables
    // instead, because it must lack decline.
    auto with = [&](Vars v) {
        v.insert(v.end(), answers.begin(), answers.end());
        return v;
    };
    // The default shown is the option text of the suggestion: rAutoResult "rOptTheirs" has the
    // text "at", which gives "Accept (at): ". An empty answer takes it.
    const std::string ask = "Accept (at): ";
    // An answer that cannot be used leads to the same prompt again. Two rows show it: "a" when the
    // suggestion is to skip, and "am" when there is no merge action. Each expects two prompts and
    // the result of the second answer.
    std::vector<ActionCase> cases = {
        {"the suggestion is the default",
         with({{"rAutoResult", "rOptTheirs"}}),
         true,
         {""},
         {"dm-Yes"},
         "rOptTheirs",
         {ask},
         "am: merge the types",
         nullptr},
        {"yours",
         with({{"rAutoResult", "rOptTheirs"}}),
         true,
         {"ay"},
         {"dm-Yes"},
         "rOptYours",
         {ask},
         nullptr,
         nullptr},
        {"help, then merge",
         with({{"rAutoResult", "rOptTheirs"}}),
         true,
         {"?", "am"},
         {"dm-Yes"},
         "rOptMerge",
         {ask, ask},
         nullptr,
         nullptr},
        {"auto on a skip suggestion is no answer",
         with({{"rAutoResult", "rOptSkip"}}),
         true,
         {"a", "s"},
         {"dm-No"},
         "rOptSkip",
         {"Accept (s): ", "Accept (s): "},
         nullptr,
         nullptr},
        {"merge without its action is no answer",
         with({{"rAutoResult", "rOptYours"}}),
         false,
         {"am", "at"},
         {"dm-Yes"},
         "rOptTheirs",
         {"Accept (ay): ", "Accept (ay): "},
         nullptr,
         nullptr},
        {"a failed prompt quits",
         with({{"rAutoResult", "rOptTheirs"}}),
         true,
         {},
         {"dm-No"},
         "rOptSkip",
         {ask},
         "no more input",
         nullptr},
        {"the skip notice skips unasked",
         with({{"rAutoResult", "rOptTheirs"}}),
         true,
         {},
         {"dm-No"},
         "rOptSkip",
         {},
         nullptr,
         nullptr},
        {"preview shows and sends nothing",
         with({{"rAutoResult", "rOptTheirs"}, {"preview", ""}}),
         true,
         {},
         {},
         nullptr,
         {},
         "am: merge the types",
         nullptr},
        {"without decline",
         {{"rAutoResult", "rOptTheirs"}, {"confirm", "dm-Yes"}},
         true,
         {},
         {},
         nullptr,
         {},
         nullptr,
         "Required parameter 'confirm/decline' not set!"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json step = ActionResolve(c.vars, c.withMerge);
        // The extra text is tied to the row by its name, so renaming the row means renaming it
        // here too. The std::string makes this a comparison of text and not of pointers.
        if (std::string(c.name) == "the skip notice skips unasked")
            step["errors2"]["rMoveReaddIntegConflictSkip"] = Info("moved away: %text%");
        zvtest::Session s(nlohmann::json{{"user-resolve", nlohmann::json::array({step})}});
        ResolveUser user;
        user.answers = c.answers;
        s.client.Run("resolve", &user);
        auto replies = s.Replies()["resolve"];
        std::vector<std::string> funcs;
        for (auto &m : replies)
            funcs.push_back(m.func);
        EXPECT_EQ(funcs, c.funcs);
        // The preview row and the row without decline send no reply and have a null result, so
        // there is nothing to look up.
        if (c.result && !replies.empty()) {
            const std::string *r = replies.back().Get("rUserResult");
            // Guards the dereference below. A failed ASSERT leaves the whole test function, so the
            // rows after this one are then not run.
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(*r, c.result);
        }
        EXPECT_EQ(user.prompts, c.prompts);
        if (c.lastMessage) {
            ASSERT_FALSE(user.messages.empty());
            EXPECT_EQ(user.messages.back(), c.lastMessage);
        }
        if (c.error) {
            ASSERT_EQ(user.errors.size(), 1u);
            EXPECT_EQ(user.errors[0], c.error);
        } else {
            // Compared with an empty list rather than by size, so a failure prints the errors that
            // were not expected.
            EXPECT_EQ(user.errors, std::vector<std::string>{});
        }
    }
}

TEST(ClientResolve, ActionDialogueTexts)
{
    nlohmann::json step =
        ActionResolve({{"rAutoResult", "rOptTheirs"}, {"confirm", "dm-Yes"}, {"decline", "dm-No"}});
    zvtest::Session s(nlohmann::json{{"user-resolve", nlohmann::json::array({step})}});
    ResolveUser user;
    // Three rounds in one dialogue: an answer that is not an option, a request for help, and a
    // choice that ends it.
    user.answers = {"zz", "?", "at"};
    s.client.Run("resolve", &user);
    s.Replies();
    // The fixed order of the texts in each round: the type, then theirs, yours and merge.
    std::vector<std::string> shown = {"type: filetype resolve", "at: take their type",
                                      "ay: keep your type", "am: merge the types"};
    // The four texts are shown again before every prompt, with the reaction to the last answer in
    // front of them. That makes 4 + 1 + 4 + 1 + 4 = 14 messages, and the final "at" adds none.
    std::vector<std::string> want = shown;
    want.push_back("bad answer: zz");
    want.insert(want.end(), shown.begin(), shown.end());
    // The %type% of the help is filled with the text of rActionType.
    want.push_back("help for filetype resolve");
    want.insert(want.end(), shown.begin(), shown.end());
    EXPECT_EQ(user.messages, want);
}

} // namespace

namespace {

// A decision that cannot be put in place is asked again a few times, then the file is declined
// with the error reported; the dialogue never loops on it for ever.
TEST(ClientResolve, FailedSelectIsAskedAgainAFewTimes)
{
    zvtest::Workspace ws;
    ws.Write("f/inside", "x\n"); // theirs cannot be renamed over a folder that holds a file
    nlohmann::json steps = {
        Send("client-OpenMerge3", {{"path", ws.Path("f")}, {"handle", "m"}}),
        Send("client-WriteMerge", {{"handle", "m"}, {"data", "a\n"}, {"bits", "15"}}),
        Send("client-WriteMerge", {{"handle", "m"}, {"data", "T\n"}, {"bits", "10"}}),
        Send("client-CloseMerge",
             {{"handle", "m"}, {"mergeConfirm", "dm-MergeYes"}, {"mergeDecline", "dm-MergeNo"}}),
    };
    zvtest::Session s(nlohmann::json{{"user-resolve", steps}});
    ResolveUser user;
    // Far more answers than are needed, so the dialogue must end by its own limit and not because
    // the script ran out. Only theirs changed here, so "at" needs no confirmation and each try
    // costs one prompt.
    user.answers = std::vector<std::string>(50, "at");
    s.client.Run("resolve", &user);
    auto replies = s.Replies()["resolve"];
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].func, "dm-MergeNo");
    // The failed choices leave no trace in the reply, which looks like that of any other declined
    // merge.
    EXPECT_EQ(replies[0].Get("mergeHow"), nullptr);
    // The first try and three repeats. Each failed try reports its own error, so the number of
    // errors is the same.
    EXPECT_EQ(user.prompts.size(), 4u);
    EXPECT_EQ(user.errors.size(), 4u);
    EXPECT_EQ(ws.Read("f/inside"), "x\n");
}

} // namespace

namespace {

// A merge whose temporaries cannot be made is reported once, ignores its blocks and is declined.
TEST(ClientResolve, AMergeThatCannotOpenIsDeclined)
{
    zvtest::Workspace ws;
    ws.Write("file", "x\n"); // a file where the merge's folder should be
    nlohmann::json steps = {
        Send("client-OpenMerge3", {{"path", ws.Path("file/f")}, {"handle", "m"}}),
        Send("client-WriteMerge", {{"handle", "m"}, {"data", "a\n"}, {"bits", "15"}}),
        Send("client-CloseMerge",
             {{"handle", "m"}, {"mergeConfirm", "dm-MergeYes"}, {"mergeDecline", "dm-MergeNo"}}),
    };
    zvtest::Session s(nlohmann::json{{"user-resolve", steps}});
    ResolveUser user;
    s.client.Run("resolve", &user);
    auto replies = s.Replies()["resolve"];
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].func, "dm-MergeNo");
    EXPECT_EQ(user.errors.size(), 1u);
    // No mergeAuto was sent, so an open merge would have asked the user. A merge that failed to
    // open is declined without asking.
    EXPECT_TRUE(user.prompts.empty());
    // Names and contents are compared together: the plain file is unchanged and no temporary was
    // left beside it.
    EXPECT_EQ(zvtest::Listing(ws.root), (std::map<std::string, std::string>{{"file", "x\n"}}));
}

} // namespace
