// The output, message and prompt handlers end to end against the stand-in server: each message
// the server sends becomes one ClientUser call; prompts are answered as the server checks them
// (its own MD5 and scrambler); fstat records, large values in pieces, ping, progress, edits and the
// connection-level functions.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "client/client.h"
#include "client/clientprogress.h"
#include "client/clientprogressreport.h"
#include "client/clientscript.h"
#include "client/clientuser.h"
#include "client/clientvarhandle.h"
#include "common/hermetic.h"
#include "msgs/msgclient.h"
#include "msgs/msgrpc.h"
#include "msgs/msgserver.h"
#include "rpc/testserver_helper.h"
#include "support/error.h"
#include "support/zvdebug.h"
#include "sys/enviro.h"
#include "sys/filesys.h"

namespace {

// Records every call the handlers make, one line each; prompts are answered from a script.
class RecordingUser : public ClientUser
{
public:
    // The class keeps one flat list of strings, so a test compares the order, the number and the
    // content of calls in a single equality check.
    void HandleError(Error *e) override { calls.push_back("HandleError:" + Text(e)); }
    void Message(Error *e) override
    {
        // The severity goes into the line as a number, so a warning (2) and a failure (3) with the
        // same text are told apart.
        calls.push_back("Message:" + std::to_string(e->GetSeverity()) + ":" + Text(e));
    }
    void OutputError(const char *t) override { calls.push_back(std::string("OutputError:") + t); }
    void OutputInfo(char level, const char *t) override
    {
        // The level is a character, not a number: a message sent without one is recorded as '0',
        // giving "OutputInfo:0:hi".
        calls.push_back(std::string("OutputInfo:") + level + ":" + t);
    }
    void OutputText(const char *t, int n) override
    {
        // The text is taken by its length, not up to a NUL, so output with zero bytes is recorded
        // whole.
        calls.push_back("OutputText:" + std::string(t, static_cast<size_t>(n)));
    }
    void OutputBinary(const char *t, int n) override
    {
        calls.push_back("OutputBinary:" + std::string(t, static_cast<size_t>(n)));
    }
    void OutputStat(StrDict *vars) override
    {
        // Fields are written in the order they arrive and repeats are kept: two rev fields give
        // "rev=1;rev=2;". The func variable names the message and is not part of the record, so it
        // is left out.
        std::string line = "OutputStat:";
        StrRef var, val;
        // GetVar by index returns false past the last variable, which ends the loop; an empty
        // dictionary leaves just "OutputStat:".
        for (int i = 0; vars->GetVar(i, var, val); ++i)
            if (var != "func")
                line += std::string(var.Text()) + "=" + val.Text() + ";";
        calls.push_back(line);
    }
    void ErrorPause(char *t, Error *) override { calls.push_back(std::string("ErrorPause:") + t); }
    void HandleUrl(const StrPtr *url) override
    {
        calls.push_back(std::string("HandleUrl:") + url->Text());
    }
    // The prompt is recorded before it is answered, so it stands in the list ahead of whatever the
    // server's verdict adds. The noEcho flag shows up as a suffix, which lets a test check echo
    // without a second field.
    void Prompt(const StrPtr &msg, StrBuf &rsp, int noEcho, Error *e) override
    {
        calls.push_back(std::string("Prompt:") + msg.Text() + (noEcho ? ":noecho" : ""));
        Answer(rsp, e);
    }
    // The form for prompts that arrive as a message with a code and arguments. It records the
    // formatted text in the same shape as the plain form, so expected lines do not depend on which
    // of the two was called.
    void Prompt(Error *msg, StrBuf &rsp, int noEcho, Error *e) override
    {
        calls.push_back("Prompt:" + Text(msg) + (noEcho ? ":noecho" : ""));
        Answer(rsp, e);
    }
    // Not recorded in calls, so a command that only asks for input is expected to leave the list
    // empty.
    void InputData(StrBuf *buf, Error *) override { buf->Set(input.c_str()); }
    // Plays one of three editors: one that fails, one that rewrites the file with editTo, or, with
    // neither set, one that leaves the file as it was. A failure takes precedence over editTo.
    void Edit(FileSys *f, Error *e) override
    {
        calls.push_back("Edit");
        if (failEdit)
            e->Set(MsgClient::DevErr) << "editor failed";
        else if (!editTo.empty()) {
            StrRef text(editTo.c_str());
            f->WriteFile(&text, e);
        }
    }
    // Defined further down, because it creates a RecordingProgress and needs that type complete.
    ClientProgress *CreateProgress(int type) override;

    // Static, so that tests and Session can format an Error of their own when there is no user at
    // hand.
    static std::string Text(Error *e)
    {
        StrBuf b;
        e->Fmt(b, EF_PLAIN);
        return b.Text();
    }

    std::vector<std::string> calls;
    // Consumed from the front, one for each prompt.
    std::vector<std::string> answers;
    std::string input;
    std::string editTo;
    bool failEdit = false;

private:
    // Once the script has run out, further prompts get an empty answer instead of failing; a test
    // notices the extra prompt by its line in calls.
    void Answer(StrBuf &rsp, Error *)
    {
        // The response is set before the erase below, because the pointer handed to Set belongs to
        // the first element.
        rsp.Set(answers.empty() ? "" : answers.front().c_str());
        if (!answers.empty())
            answers.erase(answers.begin());
    }
};

// Writes into the list of the user that created it, so progress calls and user calls appear in one
// sequence. The list is borrowed and must outlive this object.
class RecordingProgress : public ClientProgress
{
public:
    explicit RecordingProgress(std::vector<std::string> *c) : calls(c) {}
    // Deletion is recorded too, which lets a test pin down when the progress object's life ends
    // and that someone does delete it.
    ~RecordingProgress() override { calls->push_back("progress deleted"); }
    void Description(const StrPtr *d, int units) override
    {
        calls->push_back("Description:" + std::string(d->Text()) + ":" + std::to_string(units));
    }
    void Total(long t) override { calls->push_back("Total:" + std::to_string(t)); }
    int Update(long p) override
    {
        calls->push_back("Update:" + std::to_string(p));
        return 0;
    }
    void Done(int fail) override { calls->push_back("Done:" + std::to_string(fail)); }

private:
    std::vector<std::string> *calls;
};

ClientProgress *RecordingUser::CreateProgress(int type)
{
    // Recorded before the object exists, so this line comes ahead of the new object's own calls.
    calls.push_back("CreateProgress:" + std::to_string(type));
    // Ownership passes to the caller. The object keeps a pointer to this user's list, so it must
    // be deleted before the user is.
    return new RecordingProgress(&calls);
}

// One connection to a stand-in server playing the scenario.
struct Session
{
    // The port and charset are set before Init, which makes the connection with them. The charset
    // "none" leaves text untranslated, so expected strings hold the server's own bytes. EXPECT is
    // used because a fatal ASSERT cannot return from a constructor.
    explicit Session(const std::string &scenario) : server(scenario)
    {
        client.SetPort(server.Address().c_str());
        client.SetCharset("none");
        Error e;
        client.Init(&e);
        EXPECT_FALSE(e.Test()) << RecordingUser::Text(&e);
    }
    // Runs one command with a fresh user; the user's calls.
    std::vector<std::string> Run(const char *cmd)
    {
        // The previous user is destroyed here, so anything that should be read from it must be
        // read before the next Run. The new one starts with an empty list, while the client and
        // its connection carry on with their state.
        user = std::make_unique<RecordingUser>();
        // A copy: the user eats its own answers, and the Session's list stays as set for the next
        // Run until a test changes it.
        user->answers = answers;
        user->input = input;
        client.Run(cmd, user.get());
        return user->calls;
    }
    // Returns the messages with the given func that the server recorded. It ends the connection
    // first, so it belongs after the last Run; a test that needs a second kind of reply reads
    // server.Messages() afterwards.
    std::vector<zvtest::RecordedMessage> Replies(const std::string &func)
    {
        Error e;
        client.Final(&e);
        // The server works on its own side of the connection, so its record is complete only once
        // it has ended. Reading earlier could miss the last replies.
        EXPECT_TRUE(server.WaitEnded());
        std::vector<zvtest::RecordedMessage> out;
        for (auto &m : server.Messages())
            if (m.func == func)
                out.push_back(m);
        return out;
    }

    // The order of the members matters: the server is built first, since the constructor needs its
    // address, and destroyed last, after the client has gone.
    zvtest::TestServer server;
    // Must precede client, which is given its address.
    Enviro env;
    Client client{&env};
    std::unique_ptr<RecordingUser> user;
    std::vector<std::string> answers;
    std::string input;
};

// Codes of messages sent inline: subsystem 6, a sub-code, the severity and one argument.
constexpr long long Code(int severity, int subCode = 1, int args = 0)
{
    // Severity sits from bit 28, the argument count from bit 24, the subsystem from bit 10 and the
    // sub-code below that. For example Code(3, 1, 1) is 805306368 + 16777216 + 6144 + 1 =
    // 822089729. The shifts are done in long long so that a large severity cannot overflow an int.
    return (static_cast<long long>(severity) << 28) | (static_cast<long long>(args) << 24) |
           (6 << 10) | subCode;
}

// Gives the JSON object for one message, with sub-code 1. The format is pasted in as it is, so it
// must already be valid inside a JSON string; a bare quote or backslash would break the scenario.
std::string Msg(int severity, const std::string &fmt, int args = 0)
{
    return R"({"code": )" + std::to_string(Code(severity, 1, args)) + R"(, "fmt": ")" + fmt +
           R"("})";
}

// Each row becomes a command of its own on one shared connection, and each must cause exactly one
// call on the user.
TEST(ClientMessages, OutputHandlersAsATable)
{
    struct Case
    {
        std::string step; // the server's message
        const char *call; // the ClientUser call it makes
        // Rows with severity 3 add one and rows with severity 2 or 1 add none; an OutputError
        // counts unless the server marks it as a warning.
        int errors;       // the change in the error count
    };
    const std::string failed = Msg(3, "failed %what%", 1);
    const std::string warned = Msg(2, "careful");
    const std::string info = Msg(1, "hello %who%", 1);
    // Row positions are part of the test: row i is sent as command "c" plus i, and the case-rule
    // check at the end names "c11" directly. A row inserted above that one has to be matched
    // there. In the last row two messages travel in one error, and the text comes out with the
    // later one first.
    const std::vector<Case> cases = {
        {R"({"send": "client-OutputError", "vars": {"data": "bad"}})", "OutputError:bad", 1},
        {R"({"send": "client-OutputError", "vars": {"data": "w", "warning": ""}})", "OutputError:w",
         0},
        {R"({"send": "client-OutputInfo", "vars": {"data": "hi"}})", "OutputInfo:0:hi", 0},
        {R"({"send": "client-OutputInfo", "vars": {"data": "hi", "level": "2"}})",
         "OutputInfo:2:hi", 0},
        {R"({"send": "client-OutputData", "vars": {"data": "d"}})", "OutputInfo:0:d", 0},
        {R"({"send": "client-OutputText", "vars": {"data": "t\u00ff", "trans": "no"}})",
         "OutputText:t\xc3\xbf", 0},
        {R"({"send": "client-OutputText", "vars": {"data": "line\n"}})", "OutputText:line\n", 0},
        {R"({"send": "client-OutputBinary", "vars": {"data": "b64:AP8A"}})",
         "OutputBinary:\0\xff\0", 0},
        {R"({"send": "client-ErrorPause", "vars": {"data": "stop"}})", "ErrorPause:stop", 0},
        {R"({"send": "client-OpenUrl", "vars": {"url": "https://example.com/x"}})",
         "HandleUrl:https://example.com/x", 0},
        {R"({"send": "client-OpenUrl", "vars": {"url": "ftp://example.com/x"}})",
         "HandleError:Can't navigate to URL: protocol must either be http or https!", 1},
        // The scheme compares under the process-wide case rule, folding by default.
        {R"({"send": "client-OpenUrl", "vars": {"url": "HTTP://example.com/x"}})",
         "HandleUrl:HTTP://example.com/x", 0},
        {R"({"error": [)" + info + R"(], "args": {"who": "you"}})", "Message:1:hello you", 0},
        {R"({"error": [)" + warned + R"(]})", "Message:2:careful", 0},
        {R"({"error": [)" + failed + R"(], "args": {"what": "it"}})", "Message:3:failed it", 1},
        {R"({"handle_error": [)" + failed + R"(], "args": {"what": "100%"}})",
         "HandleError:failed 100%", 1},
        {R"({"handle_error": [)" + warned + "," + info + R"(], "args": {"who": "all"}})",
         "HandleError:hello all\ncareful", 0},
    };
    std::string commands;
    // Builds "user-c0": [step], "user-c1": [step] and so on, with a comma before all but the
    // first.
    for (size_t i = 0; i < cases.size(); ++i)
        commands += (i ? ", " : "") + std::string(R"("user-c)") + std::to_string(i) + R"(": [)" +
                    cases[i].step + "]";
    Session s(R"({"commands": {)" + commands + "}}");
    for (size_t i = 0; i < cases.size(); ++i) {
        // The count runs on through the whole connection, so each row is judged by the difference
        // and not by the total.
        int before = s.client.GetErrors();
        std::string cmd = "c" + std::to_string(i);
        std::string call(cases[i].call);
        // The expected text is a C string, which ends at its first NUL and would lose the binary
        // bytes. It is rebuilt with an explicit length: 13 characters of "OutputBinary:" plus the
        // three bytes 0, 0xff and 0 make 16. Calling rfind with position 0 tests for a prefix.
        if (call.rfind("OutputBinary:", 0) == 0)
            call = std::string("OutputBinary:\0\xff\0", 16);
        EXPECT_EQ(s.Run(cmd.c_str()), std::vector<std::string>{call}) << cases[i].step;
        EXPECT_EQ(s.client.GetErrors() - before, cases[i].errors) << cases[i].step;
    }
    // Errors alone were counted: none of the rows may have ended the connection.
    EXPECT_EQ(s.client.GetFatals(), 0);

    StrPtr::caseUse = 0;
    auto exact = s.Run("c11");
    StrPtr::caseUse = 1;
    EXPECT_EQ(exact,
              std::vector<std::string>{
                  "HandleError:Can't navigate to URL: protocol must either be http or https!"});
}

// Fields from partial messages are held until an FstatInfo message completes the record. Joining
// keeps both values of rev instead of letting the second replace the first.
TEST(ClientMessages, PartialFstatRecordsJoinUntilFstatInfoAndOtherOutputDropsThem)
{
    Session s(R"({"commands": {
        "user-joined": [
            {"send": "client-FstatPartial", "vars": [["depotFile", "//a"], ["rev", "1"]]},
            {"send": "client-FstatPartial", "vars": [["rev", "2"]]},
            {"send": "client-FstatInfo", "vars": [["headType", "text"]]}],
        "user-dropped": [
            {"send": "client-FstatPartial", "vars": [["depotFile", "//a"]]},
            {"send": "client-FstatPartial", "vars": [["rev", "2"]]},
            {"send": "client-OutputInfo", "vars": {"data": "between"}},
            {"send": "client-FstatInfo", "vars": [["headType", "text"]]}]}})");
    EXPECT_EQ(s.Run("joined"),
              std::vector<std::string>{"OutputStat:depotFile=//a;rev=1;rev=2;headType=text;"});
    // The info line between the pieces discards the held depotFile and rev, so the closing message
    // yields a record of its own field only. The line itself is shown at once.
    EXPECT_EQ(s.Run("dropped"),
              (std::vector<std::string>{"OutputInfo:0:between", "OutputStat:headType=text;"}));
}

// Prompts at one server level; each case's answer is checked by the server, whose verdict comes
// back as output.
struct PromptCase
{
    const char *vars;   // of the prompt, JSON
    const char *typed;  // what the user types, or null for a prompt that asks nothing
    const char *answer; // what the server expects the user to have typed
};

// Runs the cases in order over a single Session, because what one prompt leaves behind in the
// client decides how later ones are answered. A row whose vars is "fail" is no prompt: it runs a
// command that ends in a severity 3 message.
void RunPrompts(int level, const std::vector<PromptCase> &cases)
{
    // The fail command is written first and unconditionally, so each prompt command below can
    // simply start with a comma.
    std::string commands = R"("user-fail": [{"error": [)" + Msg(3, "denied") + "]}]";
    for (size_t i = 0; i < cases.size(); ++i) {
        // Skipped rows still use up their index, which keeps "p" plus i in step with the row
        // number in both loops.
        if (std::string(cases[i].vars) == "fail")
            continue;
        commands += std::string(R"(, "user-p)") + std::to_string(i) + R"(": [)";
        commands += std::string(R"({"prompt": )") + cases[i].vars + R"(, "answer": ")" +
                    cases[i].answer + R"("}])";
    }
    Session s(R"({"protocol": {"server2": ")" + std::to_string(level) + R"("}, "commands": {)" +
              commands + "}}");
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(std::string("level ") + std::to_string(level) + ": " + cases[i].vars);
        if (std::string(cases[i].vars) == "fail") {
            s.Run("fail");
            continue;
        }
        // For a row with no typed text the script is emptied, so a leftover answer from the row
        // before cannot be used.
        s.answers =
            cases[i].typed ? std::vector<std::string>{cases[i].typed} : std::vector<std::string>{};
        std::string cmd = "p" + std::to_string(i);
        auto calls = s.Run(cmd.c_str());
        // The check guards back() and front() below, which are undefined on an empty vector.
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), "OutputInfo:0:prompt ok");
        // Two calls mean a prompt and the verdict; one means the client answered without asking
        // the user.
        EXPECT_EQ(calls.size(), cases[i].typed ? 2u : 1u);
        // The check runs one way: rows that ask for no echo must be recorded with it, while the
        // other rows are not examined for it.
        if (cases[i].typed && std::string(cases[i].vars).find("noecho") != std::string::npos) {
            EXPECT_NE(calls.front().find(":noecho"), std::string::npos) << calls.front();
        }
    }
    // The address rides along with every digest.
    for (auto &reply : s.Replies("dm-Prompted"))
        if (reply.Get("digest") && !reply.Get("data")->empty()) {
            // Replies whose data is empty are passed over by the condition above, and so are those
            // with no digest variable.
            EXPECT_TRUE(reply.Get("daddr") && !reply.Get("daddr")->empty());
        }
}

TEST(ClientMessages, PromptAnswersAsATable)
{
    // The rows form one conversation and cannot be reordered. The rows with noprompt show what the
    // client remembers: "fourth" is reused after being typed, the fail row makes it forget,
    // "clear" is reused in turn, and "hidden", typed for a digest, is withheld from a request for
    // clear text.
    const std::vector<PromptCase> common = {
        {R"({"data": "Name: "})", "bob", "bob"},
        {R"({"data": "Code: ", "noecho": ""})", "1234", "1234"},
        {R"({"data": "Enter PaSsword: "})", "pw", "pw"},
        {R"({"data": "Code: ", "noecho": ""})", "", ""},
        {R"({"data": "Key: ", "digest": ""})", "secret", "secret"},
        {R"({"data": "Key: ", "digest": "salt"})", "secret", "secret"},
        {R"({"data": "Key: ", "digest": "", "truncate": ""})", "01234567890123456789",
         "01234567890123456789"},
        // The last digest is the truncated answer's now: it joins the scrambler's key.
        {R"({"data": "Again: ", "mangle": "m1", "user": "bob"})", "other", "other"},
        {R"({"data": "Again: ", "mangle": "m2", "user": "bob", "data2": ""})", "third", "third"},
        // data2 emptied the last digest: a key of the mangle value and user alone.
        {R"({"data": "Again: ", "mangle": "m3", "user": "bob"})", "fourth", "fourth"},
        {R"({"data": "Key: ", "digest": "", "noprompt": ""})", nullptr, "fourth"},
        {"fail", nullptr, ""},
        {R"({"data": "Key: ", "digest": "", "noprompt": ""})", nullptr, ""},
        {R"({"data": "Name: "})", "clear", "clear"},
        {R"({"data": "Name: ", "noprompt": ""})", nullptr, "clear"},
        // First sent as a digest, never again in clear.
        {R"({"data": "Key: ", "digest": ""})", "hidden", "hidden"},
        {R"({"data": "Name: ", "noprompt": ""})", nullptr, ""},
    };
    // Each call opens a new connection with a new client, so the same table starts from an empty
    // memory at both levels.
    RunPrompts(28, common);
    RunPrompts(29, common);
    // At this level the mangled prompt comes without a user variable.
    RunPrompts(19, {{R"({"data": "Key: ", "digest": ""})", "secret", "secret"},
                    {R"({"data": "Again: ", "mangle": "m1"})", "other", "other"}});
}

void CollectDebug(void *context, StrBuf *text)
{
    // Appending by length keeps any NUL bytes of the dump, so text after one is still searched.
    // The context must be the std::string given to SetCallback.
    static_cast<std::string *>(context)->append(text->Text(), text->Length());
}

// The reply to a prompt the client treats as secret reaches neither the rpc trace (level 3) nor
// the byte dump (net level 5), in whatever form it is sent: the server's record of each reply is
// looked for in the debug output. A clear answer still shows.
TEST(ClientMessages, SecretPromptRepliesNeverReachDebugOutput)
{
    // All five prompts belong to one command, so their replies land in one captured trace. The
    // first four are secret for different reasons: no echo, the word password in the text, a
    // digest and a mangle. The last is the clear one.
    Session s(R"({"protocol": {"server2": "29"}, "commands": {"user-p": [
        {"prompt": {"data": "Code: ", "noecho": ""}, "answer": "hunter2"},
        {"prompt": {"data": "Your password: "}, "answer": "hunter3"},
        {"prompt": {"data": "Key: ", "digest": "salt"}, "answer": "hunter4"},
        {"prompt": {"data": "Again: ", "mangle": "m1", "user": "bob"}, "answer": "hunter5"},
        {"prompt": {"data": "Name: "}, "answer": "plainname"}]}})");
    // Capture starts after the Session has connected, so the trace holds the command and not the
    // connection set-up.
    std::string seen;
    ZVDebugConfig config;
    config.SetCallback(CollectDebug, &seen);
    config.Install();
    zvtunable.Set("rpc=3");
    zvtunable.Set("net=5");
    s.answers = {"hunter2", "hunter3", "hunter4", "hunter5", "plainname"};
    auto calls = s.Run("p");
    // The tunables and the debug hook are global, while seen and config are locals of this test.
    // They are reset before the function ends, so that no later debug output reaches a destroyed
    // string.
    zvtunable.Unset("rpc");
    zvtunable.Unset("net");
    zvdebughelp = nullptr;
    // Five accepted answers show that the replies were really sent and correct, so their absence
    // from the trace is not for want of sending.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "OutputInfo:0:prompt ok"), 5);

    auto replies = s.Replies("dm-Prompted");
    ASSERT_EQ(replies.size(), 5u);
    // The bound i + 1 leaves out the last reply, the clear name, which is expected to show.
    for (size_t i = 0; i + 1 < replies.size(); ++i) {
        const std::string *data = replies[i].Get("data");
        // A short value could turn up in the dump by chance, and an empty one is found in any
        // string, so the search below means something only for a value of some length.
        ASSERT_TRUE(data && data->size() >= 16) << i;
        EXPECT_EQ(seen.find(*data), std::string::npos) << i << ": " << *data;
    }
    // The four secrets share this beginning, so one search covers them all as typed; the loop
    // above covers them as sent.
    EXPECT_EQ(seen.find("hunter"), std::string::npos);
    // These three lines prove that tracing was on: the clear answer appears, a secret shows as a
    // mask, and the name of the message is not masked.
    EXPECT_NE(seen.find("RpcSendBuffer data = plainname"), std::string::npos) << seen;
    EXPECT_NE(seen.find("RpcSendBuffer data = ********"), std::string::npos);
    EXPECT_NE(seen.find("RpcSendBuffer func = dm-Prompted"), std::string::npos);
}

TEST(ClientMessages, AMarshalledPromptIsFormatted)
{
    // The prompt is sent as a code and a format with its argument as a separate variable, so the
    // user must be shown "Your password: " with %thing% already filled in.
    Session s(R"({"commands": {"user-p": [{"prompt": {"code0": ")" + std::to_string(Code(1)) +
              R"(", "fmt0": "Your %thing%: ", "thing": "password"}, "answer": "pw"}]}})");
    s.answers = {"pw"};
    EXPECT_EQ(s.Run("p"),
              (std::vector<std::string>{"Prompt:Your password: ", "OutputInfo:0:prompt ok"}));
}

TEST(ClientMessages, AMissingRequiredVariableEndsTheCommandAsAFatalError)
{
    // The first message lacks confirm, so the client has no function to reply to. The second
    // follows it directly, to show that nothing after the failure is handled.
    Session s(R"({"commands": {
        "user-p": [{"send": "client-Prompt", "vars": {"data": "Name: "}},
                   {"send": "client-OutputInfo", "vars": {"data": "never shown"}}],
        "user-after": []}})");
    // A single call is expected: neither the prompt nor the following info line reaches the user.
    auto calls = s.Run("p");
    ASSERT_EQ(calls.size(), 1u);
    // Newest first: the fatal report, the operation, then the cause.
    EXPECT_EQ(calls[0], "HandleError:Fatal client error; disconnecting!\n"
                        "Operation 'client-Prompt' failed.\n"
                        "Required parameter 'confirm' not set!");
    // One fatal failure adds one to both counters.
    EXPECT_EQ(s.client.GetFatals(), 1);
    EXPECT_EQ(s.client.GetErrors(), 1);
    // The connection is gone: a caller asking before the next command learns it.
    EXPECT_EQ(s.client.Dropped(), 1);
    // The rest of that command's messages are never read as another command's.
    auto after = s.Run("after");
    // The command on the dropped connection ends in one message to the user. Just its prefix is
    // compared, so the wording is free to change.
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].rfind("Message:", 0), 0u) << after[0];
}

TEST(ClientMessages, WriteVarPartialPlacesPiecesByOffset)
{
    // Ten bytes in pieces of four are "abcd" at 0, "efgh" at 4 and "ij" at 8; the order 2, 0, 1
    // sends "ij" first. In the second command the announced size is 9, so the last piece would end
    // at 10, one past it.
    Session s(R"({"commands": {
        "user-out-of-order": [{"pieces": {"value": "abcdefghij", "piece": 4, "order": [2, 0, 1]}}],
        "user-past": [{"pieces": {"handle": "p", "value": "abcdefghij", "piece": 4, "size": 9}}]}})");
    EXPECT_TRUE(s.Run("out-of-order").empty());
    StrRef name("var");
    // The value is still attached to its handle after the command has ended, so it can be looked
    // up by name and inspected.
    Handler *slot = s.client.GetHandlers()->Find(&name);
    ASSERT_TRUE(slot);
    // The slot holds a pointer to a base type; the cast also checks that the object is really the
    // one that collects pieces.
    auto *var = dynamic_cast<ClientVarHandle *>(slot->lastChance);
    ASSERT_TRUE(var);
    EXPECT_EQ(std::string(var->Value().Text(), static_cast<size_t>(var->Value().Length())),
              "abcdefghij");
    EXPECT_EQ(var->PiecesReceived(), 3);

    auto calls = s.Run("past");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "HandleError:Fatal client error; disconnecting!\n"
                        "Data received out of boundaries.");
    EXPECT_EQ(s.client.GetFatals(), 1);

    // A size past 64 bits is out of bounds, not the few bytes it would wrap to.
    Session wrapped(R"({"commands": {"user-w": [{"pieces": {"value": "abcdefghij", "piece": 4,
        "size": "18446744073709551626"}}]}})");
    calls = wrapped.Run("w");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "HandleError:Fatal client error; disconnecting!\n"
                        "Data received out of boundaries.");
}

TEST(ClientVarHandle, BoundsInSixtyFourBitsAndNoMorePiecesThanAnnounced)
{
    struct Case
    {
        long long offset;
        const char *data;
        bool taken;
    };
    Error e;
    // Ten bytes in at most three pieces. The first two arrive back to front, 6 to 10 and then 0 to
    // 6, and fill the value exactly.
    ClientVarHandle var(10, 3, &e);
    ASSERT_FALSE(e.Test());
    EXPECT_TRUE(var.AddPiece(0, 6, StrRef("ghij"), &e));
    EXPECT_TRUE(var.AddPiece(1, 0, StrRef("abcdef"), &e));
    EXPECT_FALSE(e.Test());
    // One byte past the size fails the value; later pieces are ignored.
    EXPECT_FALSE(var.AddPiece(2, 7, StrRef("xxxx"), &e));
    EXPECT_TRUE(e.CheckId(MsgClient::DataOutOfBounds));
    EXPECT_TRUE(var.Failed());
    // The error is cleared so the next check can show that a failed value does not report again.
    e.Clear();
    // True here means the piece raised no new failure, not that it was stored: the count of pieces
    // stays at 2. Callers have to ask Failed() to know whether the value is usable.
    EXPECT_TRUE(var.AddPiece(2, 0, StrRef("z"), &e));
    EXPECT_FALSE(e.Test());
    EXPECT_EQ(var.PiecesReceived(), 2);

    // The two huge offsets are chosen so that offset plus length overflows a signed 64-bit number:
    // adding 17 to 0x7FFFFFFFFFFFFFF0 passes the maximum by two. An end computed that way could
    // look small and be accepted. The last row shows that an offset past the end is refused even
    // with no data.
    const std::vector<Case> bad = {
        {-1, "a", false},
        {0x7FFFFFFFFFFFFFFFLL, "a", false},
        {0x7FFFFFFFFFFFFFF0LL, "abcdefghijklmnopq", false},
        {11, "", false},
    };
    for (const Case &c : bad) {
        // Each row gets a new value and error, because a failure sticks and would hide the result
        // of the next row.
        Error ce;
        ClientVarHandle v(10, 3, &ce);
        EXPECT_EQ(v.AddPiece(0, c.offset, StrRef(c.data), &ce), c.taken) << c.offset;
    }

    // No more pieces than announced.
    Error ce;
    // The third piece fits the size, ending at 3 of 4 bytes, so its refusal comes from the number
    // of pieces alone.
    ClientVarHandle two(4, 2, &ce);
    EXPECT_TRUE(two.AddPiece(0, 0, StrRef("a"), &ce));
    EXPECT_TRUE(two.AddPiece(1, 1, StrRef("b"), &ce));
    EXPECT_FALSE(two.AddPiece(2, 2, StrRef("c"), &ce));

    // 4 GiB and more are refused before anything is kept.
    Error big;
    // The size is 2^32, one more than 32 bits can hold. The constructor itself reports the error,
    // before any piece is offered.
    ClientVarHandle huge(0x100000000LL, 1, &big);
    EXPECT_TRUE(big.CheckId(MsgClient::DataOutOfBounds));
    EXPECT_TRUE(huge.Failed());
}

TEST(ClientMessages, PingAnswersWithAtMostAMillionBytes)
{
    // The wait steps hold the server until each reply has come, so the two replies are recorded in
    // order and neither is cut off by the end of the command.
    Session s(R"({"commands": {"user-ping": [
        {"send": "client-Ping", "vars": {"fileSize": "5000000", "value": "v", "tag": "t",
                                         "time": "12", "other": "o"}},
        {"wait": "dm-Ping"},
        {"send": "client-Ping", "vars": {"fileSize": "0"}},
        {"wait": "dm-Ping"}]}})");
    EXPECT_TRUE(s.Run("ping").empty());
    auto replies = s.Replies("dm-Ping");
    ASSERT_EQ(replies.size(), 2u);
    ASSERT_TRUE(replies[0].Get("desc"));
    // Five million were asked for; the filler stops at one million.
    EXPECT_EQ(*replies[0].Get("desc"), std::string(1000000, 'b'));
    std::vector<std::string> names;
    for (auto &v : replies[0].vars)
        names.push_back(v.first);
    // The reply repeats the known variables and drops "other". The order is checked as well, with
    // func last.
    EXPECT_EQ(names,
              (std::vector<std::string>{"desc", "fileSize", "value", "tag", "time", "func"}));
    // The size is sent back as it was asked for, not as the capped length.
    EXPECT_EQ(*replies[0].Get("fileSize"), "5000000");
    ASSERT_TRUE(replies[1].Get("desc"));
    // A size of zero still sends desc, as an empty value.
    EXPECT_EQ(*replies[1].Get("desc"), "");
}

TEST(ClientMessages, ProgressLivesFromItsFirstMessageToDone)
{
    // The three messages share handle "h", which ties them to one progress object; type is needed
    // just for the first, which creates it. The done value 0 reaches the user as Done:1.
    Session s(R"({"commands": {
        "user-progress": [
            {"send": "client-Progress", "vars": {"handle": "h", "type": "3", "desc": "sync",
                                                 "units": "2", "total": "10"}},
            {"send": "client-Progress", "vars": {"handle": "h", "update": "5"}},
            {"send": "client-Progress", "vars": {"handle": "h", "done": "0"}}],
        "user-again": [{"send": "client-Progress", "vars": {"handle": "h", "update": "6"}}]}})");
    EXPECT_EQ(s.Run("progress"),
              (std::vector<std::string>{"CreateProgress:3", "Description:sync:2", "Total:10",
                                        "Update:5", "Done:1", "progress deleted"}));
    // After done the handle is free again, so this update counts as a first message. Without a
    // type no object can be created, and the command ends as a fatal error.
    auto again = s.Run("again");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0], "HandleError:Fatal client error; disconnecting!\n"
                        "Operation 'client-Progress' failed.\n"
                        "Required parameter 'type' not set!");
}

// Totals and positions past 64 bits clamp to the largest (or smallest) number, never wrap.
TEST(ClientMessages, ProgressNumbersPast64BitsClamp)
{
    struct Case
    {
        const char *sent;
        const char *got;
    };
    // The rows cover the values at each limit and beyond it, then the lenient parsing: leading
    // space and a plus sign are accepted, text after the digits is ignored, and no digits at all
    // give 0.
    const Case cases[] = {
        {"99999999999999999999", "9223372036854775807"},
        {"9223372036854775808", "9223372036854775807"},
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"-99999999999999999999", "-9223372036854775808"},
        {" +42x", "42"},
        {"junk", "0"},
    };
    std::string steps;
    std::vector<std::string> expect;
    // All rows run in one command and reuse handle "h", which works because each message carries
    // done and so frees the handle for the next. Each row adds five expected calls, and the sent
    // done value 1 arrives as Done:2.
    for (const Case &c : cases) {
        std::string n = std::string("\"") + c.sent + "\"";
        steps += std::string(steps.empty() ? "" : ",") +
                 R"({"send": "client-Progress", "vars": {"handle": "h", "type": "1", "total": )" +
                 n + R"(, "update": )" + n + R"(, "done": "1"}})";
        expect.insert(expect.end(), {"CreateProgress:1", std::string("Total:") + c.got,
                                     std::string("Update:") + c.got, "Done:2", "progress deleted"});
    }
    Session s(R"({"commands": {"user-progress": [)" + steps + "]}}");
    EXPECT_EQ(s.Run("progress"), expect);
}

TEST(ClientMessages, InputAndEditRepliesCarryTheUsersText)
{
    // Each command ends by waiting for its reply, so the server has the answer before the next
    // command starts. The failed edit names a decline function and then sends a line of output, to
    // show that the command goes on.
    Session s(R"({"commands": {
        "user-input": [{"send": "client-InputData", "vars": {"confirm": "dm-Input"}},
                       {"wait": "dm-Input"}],
        "user-same": [{"send": "client-EditData", "vars": {"data": "form\n", "compare": "",
                                                           "confirm": "dm-Edited"}},
                      {"wait": "dm-Edited"}],
        "user-changed": [{"send": "client-EditData", "vars": {"data": "form\n", "compare": "",
                                                              "confirm": "dm-Edited"}},
                         {"wait": "dm-Edited"}],
        "user-failed": [{"send": "client-EditData", "vars": {"data": "form\n",
                                                             "confirm": "dm-Edited",
                                                             "decline": "dm-Declined"}},
                        {"wait": "dm-Declined"},
                        {"send": "client-OutputInfo", "vars": {"data": "still running"}}]}})");
    s.input = "typed text";
    EXPECT_TRUE(s.Run("input").empty());
    // The recording editor leaves the file alone here, so the client should report it as
    // unchanged.
    EXPECT_EQ(s.Run("same"), std::vector<std::string>{"Edit"});
    {
        // Run creates its own user and has no way to set the editor's behaviour, so this case and
        // the next pass their own user straight to the client.
        RecordingUser u;
        u.editTo = "changed\n";
        s.client.Run("changed", &u);
        EXPECT_EQ(u.calls, std::vector<std::string>{"Edit"});
    }
    {
        int before = s.client.GetErrors();
        RecordingUser u;
        u.failEdit = true;
        s.client.Run("failed", &u);
        // The editor's error is shown to the user and counted once, yet the rest of the command
        // still arrives.
        EXPECT_EQ(u.calls, (std::vector<std::string>{"Edit",
                                                     "HandleError:Programming error:  "
                                                     "editor failed",
                                                     "OutputInfo:0:still running"}));
        EXPECT_EQ(s.client.GetErrors() - before, 1);
    }
    auto input = s.Replies("dm-Input");
    ASSERT_EQ(input.size(), 1u);
    EXPECT_EQ(*input[0].Get("data"), "typed text");
    EXPECT_EQ(*input[0].Get("confirm"), "dm-Input");
    std::vector<zvtest::RecordedMessage> edited, declined;
    // Replies has already closed the connection, so the other two kinds are picked from the
    // server's finished record in one pass.
    for (auto &m : s.server.Messages()) {
        if (m.func == "dm-Edited")
            edited.push_back(m);
        if (m.func == "dm-Declined")
            declined.push_back(m);
    }
    // Two, not three: the failed edit sent its reply to the decline function instead. They are in
    // the order the commands were run, unchanged first.
    ASSERT_EQ(edited.size(), 2u);
    EXPECT_EQ(*edited[0].Get("compare"), "same");
    // The text is sent in full even when nothing was changed.
    EXPECT_EQ(*edited[0].Get("data"), "form\n");
    EXPECT_EQ(*edited[1].Get("compare"), "diff");
    EXPECT_EQ(*edited[1].Get("data"), "changed\n");
    EXPECT_EQ(declined.size(), 1u);
}

TEST(ClientMessages, ProtocolValuesAndTheStatisticsReport)
{
    // The values show three kinds of result: nocase is sent empty and reads as "1", security and
    // server2 keep the value sent, and unicode, which is not sent, reads as "0".
    Session s(R"({"protocol": {"server2": "40", "security": "3", "nocase": "",
                               "clientStatsFunc": "dm-Stats"},
                  "commands": {"user-x": []}})");
    s.Run("x"); // the protocol message comes with the first reply
    ASSERT_TRUE(s.client.GetProtocol("nocase"));
    EXPECT_EQ(*s.client.GetProtocol("nocase"), "1");
    EXPECT_EQ(*s.client.GetProtocol("security"), "3");
    EXPECT_EQ(*s.client.GetProtocol("unicode"), "0");
    EXPECT_EQ(*s.client.GetProtocol("extensionsEnabled"), "1");
    EXPECT_EQ(*s.client.GetProtocol("server2"), "40");
    EXPECT_EQ(s.client.GetStatsFunc(), "dm-Stats");
    s.client.CountRecvFile(); // one file in two blocks, one empty file
    s.client.CountRecvBytes(100);
    s.client.CountRecvBytes(23);
    s.client.CountRecvFile();
    s.Run("x");
    s.Run("x"); // nothing counted since: no report
    auto stats = s.Replies("dm-Stats");
    // One report for the whole session: the totals are reset once they have been sent, which is
    // why the last run adds nothing.
    ASSERT_EQ(stats.size(), 1u);
    // The empty file counts as a file without adding bytes: two files, and 100 + 23 = 123 bytes.
    EXPECT_EQ(*stats[0].Get("recvFileCount"), "2");
    EXPECT_EQ(*stats[0].Get("recvFileBytes"), "123");
    // No file was counted as sent, and the report leaves such a counter out instead of sending a
    // zero.
    EXPECT_FALSE(stats[0].Get("sendFileCount"));
}

// An extension loader whose "zeroSync" hook answers as told.
class ZeroSyncHook : public ClientScript
{
public:
    ZeroSyncHook(Client *c, long long answer) : ClientScript(c), answer(answer) {}
    long long Run(const char *hook, const char *, ClientUser *, bool, Error *) override
    {
        // Other hooks get a plain pass, so loading this extension changes nothing but the zeroSync
        // decision.
        return std::string(hook) == "zeroSync" ? answer : static_cast<long long>(CSA_PASS);
    }
    // A CSA code in the low bits; the last case also sets bit 32 to say that an extension defines
    // the hook, and that alone keeps the command from running although the code is a pass.
    long long answer;
};

TEST(ClientMessages, ZeroSyncRunsWithServerValuesAsSeparateArgumentsAndNoShell)
{
    struct Case
    {
        const char *hook; // none, or the answer of an extension's zeroSync hook
        long long answer;
        bool runs;
    };
    const std::vector<Case> cases = {
        {"none", 0, true},
        {"passes, nobody defines it", CSA_PASS, true},
        {"rejects", CSA_FAIL, false},
        {"one extension defines it", (1LL << 32) | CSA_PASS, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hook);
        // A directory for each case, so a file made by an earlier case cannot be taken for this
        // one's.
        std::string dir = zvtest::MakeTempDir("zerosync");
        // The space and the semicolon are the point of the name: a shell would split it, touching
        // "a" and "b" and then trying to run "c". Passed as one argument, it names a single file.
        std::string marker = dir + "/a b;c";
        // Set before the Session is created, so the client's environment has it from the start.
        // The client replaces %target% with the server's argument of that name.
        setenv("ZVZEROSYNC", "/usr/bin/touch %target%", 1);
        // The code has the same layout as Code(1, 226, 2): an info message with two arguments. The
        // extra zerosync and target arguments do not appear in the text.
        Session s(R"({"commands": {"user-save": [{"error": [{"code": )" +
                  std::to_string((1LL << 28) | (2LL << 24) | (6 << 10) | 226) +
                  R"(, "fmt": "%domainType% %domainName% saved."}],
                  "args": {"domainType": "Client", "domainName": "ws", "zerosync": "",
                           "target": ")" +
                  marker + R"("}}]}})");
        if (std::string(c.hook) != "none") {
            Error e;
            s.client.SetExtension(new ZeroSyncHook(&s.client, c.answer), &e, false);
            ASSERT_FALSE(e.Test());
        }
        // The message is shown in every case, whether or not the command is run.
        EXPECT_EQ(s.Run("save"), std::vector<std::string>{"Message:1:Client ws saved."});
        unsetenv("ZVZEROSYNC");
        struct stat st;
        // The file is looked for right after Run returns, so the command must have finished by
        // then.
        EXPECT_EQ(stat(marker.c_str(), &st) == 0, c.runs) << marker;
        // A file named just "a" would mean that the target had been split at the space.
        EXPECT_NE(stat((dir + "/a").c_str(), &st), 0);
    }
}

} // namespace

TEST(ClientMessages, FlowControlledOutputIsAnsweredAndAllOfItArrives)
{
    // The server sends 300 lines under flow control with marks at 700 and 2000, so it needs
    // answers from the client while the command is still running.
    Session s(R"({"commands": {"user-many": [
        {"send": "client-OutputInfo", "vars": {"data": "line"}, "repeat": 300,
         "flow": {"lowmark": 700, "himark": 2000}}]}})");
    auto calls = s.Run("many");
    EXPECT_EQ(calls, std::vector<std::string>(300, "OutputInfo:0:line"));
    auto flushes = s.Replies("flush2");
    // A lower bound and not an exact number, since how often a flush falls due depends on the size
    // of the messages.
    EXPECT_GT(flushes.size(), 10u);
    ASSERT_FALSE(flushes.empty());
    EXPECT_TRUE(flushes[0].Get("fseq"));
}

// Reports what a ClientProgressReport forwards.
TEST(ClientProgressReport, ForwardsOnlyWhatChangedAndTheFinalState)
{
    // Declared outside the block so that it outlives the report, whose destructor makes the last
    // calls into it.
    std::vector<std::string> calls;
    {
        // The report takes ownership of the progress object: its deletion is the last line
        // recorded when the block ends.
        ClientProgressReport report(new RecordingProgress(&calls));
        // The description is held back until the units are known, so both arrive in a single call,
        // "Description:send:2".
        report.Description(StrRef("send"));
        report.Units(2);
        report.Total(100);
        report.Position(10, 1);
        // The position is still 10, so no second Update is made and only the Done call goes
        // through.
        report.Position(10, 2);
        // Increment adds to the last position, 10 + 5 = 15. No Done call follows this one.
        report.Increment(5, 3);
    }
    EXPECT_EQ(calls,
              (std::vector<std::string>{"Description:send:2", "Total:100", "Update:10", "Done:0",
                                        "Done:1", "Update:15", "progress deleted"}));
}

TEST(ClientMessages, ADiscoverExchangeTheServerDoesNotKnowLeavesNoError)
{
    // The code is taken from the message table, so the scenario sends exactly the message the
    // client has to recognise.
    std::string code = std::to_string(static_cast<unsigned>(MsgServer::BadCommand.code));
    zvtest::TestServer server(R"({"protocol": {"server2": "50"}, "commands": {"user-discover": [
        {"error": [{"code": )" +
                              code + R"(, "fmt": "Unknown command.  Try 'zv help' for info."}]}],
        "user-info": [{"send": "client-OutputInfo", "vars": {"data": "ok"}}]}})");
    Enviro env;
    Client client(&env);
    client.SetPort(server.Address().c_str());
    Error e;
    client.Init(&e);
    EXPECT_FALSE(e.Test()) << RecordingUser::Text(&e);
    // The counter is checked here and again after the first command, so a stray error is noticed
    // at either point.
    EXPECT_EQ(client.GetErrors(), 0);
    RecordingUser ui;
    client.Run("info", &ui);
    EXPECT_EQ(ui.calls, std::vector<std::string>{"OutputInfo:0:ok"});
    EXPECT_EQ(client.GetErrors(), 0);
    client.Final(&e);
}

// With an output charset of iso8859-1: what it lacks becomes '?' in messages, makes other
// output a counted warning unless the server says the text is not to be translated, and a digest
// is taken of the answer in UTF-8.
TEST(ClientMessages, TranslatedOutputAndPrompts)
{
    // The unicode entry makes this a server that sends UTF-8, so the client has to translate in
    // both directions.
    zvtest::TestServer server(R"({"protocol": {"server2": "50", "unicode": ""}, "commands": {
        "user-msg": [{"error": [{"code": )" +
                              std::to_string(Code(1, 1, 1)) + R"(, "fmt": "for %who%"}],
                      "args": {"who": "\u0100b\u00e9"}}],
        "user-raw": [{"send": "client-OutputText", "vars": {"data": "\u0100", "trans": "no"}}],
        "user-lost": [{"send": "client-OutputText", "vars": {"data": "\u0100"}},
                      {"send": "client-OutputInfo", "vars": {"data": "caf\u00e9"}}],
        "user-key": [{"prompt": {"data": "Key: ", "digest": ""}, "answer": "\u00e9t\u00e9"}],
        "user-name": [{"prompt": {"data": "Name: "}, "answer": "\u00e9"}]}})");
    Enviro env;
    Client client(&env);
    client.SetPort(server.Address().c_str());
    // Session fixes the charset to "none", so this test sets up its own client.
    client.SetCharset("iso8859-1");
    Error e;
    client.Init(&e);
    ASSERT_FALSE(e.Test()) << RecordingUser::Text(&e);
    // Does what Session::Run does for this client: a new user for each command, with its script of
    // answers passed in.
    auto run = [&](const char *cmd, std::vector<std::string> answers = {}) {
        RecordingUser ui;
        ui.answers = answers;
        client.Run(cmd, &ui);
        return ui.calls;
    };
    // U+0100 has no place in the charset and becomes '?', while U+00E9 becomes the single byte
    // 0xE9.
    EXPECT_EQ(run("msg"), std::vector<std::string>{"Message:1:for ?b\xe9"});
    // Marked as not to be translated, the same character comes through as its two UTF-8 bytes.
    EXPECT_EQ(run("raw"), std::vector<std::string>{"OutputText:\xc4\x80"});
    int before = client.GetErrors();
    auto lost = run("lost");
    ASSERT_EQ(lost.size(), 2u);
    // Only the first message is lost; the second one of the command is translated and shown as
    // usual.
    EXPECT_EQ(lost[0].rfind("HandleError:No Translation for parameter 'data'", 0), 0u) << lost[0];
    EXPECT_EQ(lost[1], "OutputInfo:0:caf\xe9");
    EXPECT_EQ(client.GetErrors() - before, 1);
    // The user types the charset's single bytes and the server compares with UTF-8, so an accepted
    // answer shows that the client converted it before taking the digest.
    EXPECT_EQ(run("key", {"\xe9t\xe9"}),
              (std::vector<std::string>{"Prompt:Key: ", "OutputInfo:0:prompt ok"}));
    EXPECT_EQ(run("name", {"\xe9"}),
              (std::vector<std::string>{"Prompt:Name: ", "OutputInfo:0:prompt ok"}));
    client.Final(&e);
}

TEST(ClientMessages, ARateLimitMessageIsShownAndSetsTheRetryWait)
{
    std::string code = std::to_string(static_cast<unsigned>(MsgRpc::RateLimit.code));
    // The limit applies to the first connection only, so the command sent again on the second one
    // succeeds. A wait of 0 seconds keeps the retry from slowing the test.
    zvtest::TestServer server(R"({"protocol": {"server2": "50"}, "commands": {"user-x": [
        {"conn": 1, "error": [{"code": )" +
                              code + R"(, "fmt": ")" + MsgRpc::RateLimit.fmt +
                              R"("}], "args": {"seconds": "0"}}],
        "user-long": [{"error": [{"code": )" +
                              code + R"(, "fmt": "wait"}],
                       "args": {"seconds": "4294967296"}}]}})");
    Enviro env;
    Client client(&env);
    client.SetPort(server.Address().c_str());
    client.SetCharset("none");
    // One retry is allowed: enough for the second attempt to go through.
    client.SetRPCRetries(1);
    Error e;
    client.Init(&e);
    ASSERT_FALSE(e.Test());
    RecordingUser ui;
    client.Run("x", &ui);
    // The user sees the message once, although the command is sent twice.
    EXPECT_EQ(ui.calls, std::vector<std::string>{
                            "Message:3:Command terminated by rate limit, try again in 0 seconds."});
    // A wait past 32 bits is the longest wait, not a wrapped short one.
    client.SetRPCRetries(0);
    client.Run("long", &ui);
    // 4294967296 is 2^32, which would wrap to 0 in 32 bits; the result is the upper limit of 300
    // instead.
    EXPECT_EQ(client.GetRateLimitWait(), 300);
    client.Final(&e);
    // The retry opened a second connection, and both records have to be complete before they are
    // counted.
    ASSERT_TRUE(server.WaitEnded(2));
    int sent = 0;
    for (int conn = 1; conn <= 2; ++conn)
        for (auto &m : server.Messages(conn))
            sent += m.func == "user-x";
    // The first attempt on connection 1 and the retry on connection 2.
    EXPECT_EQ(sent, 2);
}
