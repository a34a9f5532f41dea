// The authentication handlers end to end against the stand-in server: login challenges answered
// with the tokens the server computes itself (hashlib), new tickets and passwords stored, shown or
// defined, and single sign-on through a ClientSSO or the ZVLOGINSSO command. Secrets stay out of
// error texts and debug lines.
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "client/client.h"
#include "client/clientscript.h"
#include "client/clientsso.h"
#include "client/clientuser.h"
#include "common/hermetic.h"
#include "rpc/testserver_helper.h"
#include "support/error.h"
#include "support/strbufdict.h"
#include "support/ticket.h"
#include "support/zvdebug.h"
#include "sys/enviro.h"

namespace {

// Records what reaches the user: messages, errors, output and prompts (answered from a list).
class RecordingUser : public ClientUser
{
public:
    // Every callback goes into one list with its kind as a prefix, so a test can compare text and
    // order together. Prompts are answered but leave no entry.
    void HandleError(Error *e) override { calls.push_back("HandleError:" + Text(e)); }
    void Message(Error *e) override { calls.push_back("Message:" + Text(e)); }
    void OutputInfo(char, const char *t) override { calls.push_back(std::string("Info:") + t); }
    void Prompt(const StrPtr &, StrBuf &rsp, int, Error *) override { Answer(rsp); }
    void Prompt(Error *, StrBuf &rsp, int, Error *) override { Answer(rsp); }

    // Static, so that Session::Init can format an error without a user object at hand.
    static std::string Text(Error *e)
    {
        StrBuf b;
        e->Fmt(b, EF_PLAIN);
        return b.Text();
    }

    std::vector<std::string> calls;
    std::vector<std::string> answers;

private:
    // Takes the answers from the front, one for each prompt. Once the list is empty the response
    // is an empty string, so an unplanned prompt does not wait for input; it shows up later as a
    // failed comparison.
    void Answer(StrBuf &rsp)
    {
        // The response is set before the erase, because the pointer from front() is no longer
        // valid once the element is gone.
        rsp.Set(answers.empty() ? "" : answers.front().c_str());
        if (!answers.empty())
            answers.erase(answers.begin());
    }
};

// One connection to a stand-in server playing the scenario, with its own ticket file.
struct Session
{
    // Configures the client but does not connect. Tests use the gap before Init to set passwords,
    // variables or a sign-on command.
    explicit Session(const std::string &scenario, const char *charset = "none") : server(scenario)
    {
        // Each session gets a directory from MakeTempDir for its tickets, so entries written by
        // one session are not found by the next.
        dir = zvtest::MakeTempDir("auth");
        tickets = dir + "/tickets";
        client.SetTicketFile(tickets.c_str());
        client.SetPort(server.Address().c_str());
        client.SetUser("bob");
        client.SetCharset(charset);
    }
    // Kept apart from the constructor so that settings can still change first. A failure is
    // reported with the error's text, and the test goes on.
    void Init()
    {
        Error e;
        client.Init(&e);
        EXPECT_FALSE(e.Test()) << RecordingUser::Text(&e);
    }
    // A new RecordingUser serves each command, so the returned calls belong to that command alone.
    // The client is shared, so passwords and tickets carry over from one Run to the next.
    std::vector<std::string> Run(const char *cmd, std::vector<std::string> answers = {})
    {
        RecordingUser ui;
        ui.answers = std::move(answers);
        client.Run(cmd, &ui);
        return ui.calls;
    }
    // Returns the server's recorded messages with this function name, in order. It closes the
    // connection first, so call it once, after the last Run of the session.
    std::vector<zvtest::RecordedMessage> Received(const std::string &func)
    {
        Error e;
        // Final has to come before WaitEnded: the server's side is waited for only after the
        // client has finished, and the record is read when both are done.
        client.Final(&e);
        EXPECT_TRUE(server.WaitEnded());
        std::vector<zvtest::RecordedMessage> out;
        for (auto &m : server.Messages())
            if (m.func == func)
                out.push_back(m);
        return out;
    }
    std::string TicketFileText()
    {
        // A file that does not exist reads as an empty string, which the failed set-password test
        // relies on to show that nothing was stored.
        std::ifstream in(tickets);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The server is declared first because the constructor asks it for its address, and being
    // first it is also destroyed last.
    zvtest::TestServer server;
    std::string dir, tickets;
    Enviro env;
    // The client is given a pointer to env, so env must be declared above it: members are
    // destroyed in reverse order, and the client goes first.
    Client client{&env};
};

// Returns the beginning of a scenario and leaves the outer object open. Level(50) gives
// {"protocol": {"server2": "50"}, and the caller adds the commands and the last closing brace. The
// extra text lands inside the protocol object, so it must start with a comma.
std::string Level(int level, const char *more = "")
{
    return R"({"protocol": {"server2": ")" + std::to_string(level) + "\"" + more + "}, ";
}

// 32 upper-case hex digits, the form in which a password is taken as a ticket and used without
// being hashed again.
const char Ticket32[] = "0123456789ABCDEF0123456789ABCDEF";

TEST(ClientAuth, LoginTokensMatchTheServersOwnForEveryKindOfSecret)
{
    struct Case
    {
        const char *what;
        std::string step;     // the login step's password fields and challenge variables
        const char *password; // set on the Client ("" none)
        const char *password2;
        const char *accessToken;
        bool ticketInFile; // the password comes from the ticket file instead
    };
    // The order matters: the checks after the loop pick replies 1, 2, 3 and 7 by position, so a
    // case inserted earlier shifts them. In the truncation case the password has 20 bytes, of
    // which the first 16, 0123456789012345, count.
    const std::vector<Case> cases = {
        {"a password", R"("password": "secret")", "secret", "", "", false},
        {"no password at all", R"("password": "")", "", "", "", false},
        {"a second password equal to the first", R"("password": "pw", "password2": "pw")", "pw",
         "pw", "", false},
        {"a different second password", R"("password": "pw", "password2": "other")", "pw", "other",
         "", false},
        {"a ticket is not hashed again", R"("password": ")" + std::string(Ticket32) + "\"",
         Ticket32, "", "", false},
        {"truncated to 16 bytes",
         R"("password": "01234567890123456789", "login": {"truncate": "", "user": "bob"})",
         "01234567890123456789", "", "", false},
        {"an access token", R"("password": "", "access_token": "tok-123")", "", "", "tok-123",
         false},
        {"an access token and a second password",
         R"("password": "", "password2": "p2", "access_token": "tok-9")", "", "p2", "tok-9", false},
        // Last: the ticket stays in the file for the cases after it.
        {"a ticket in the ticket file", R"("password": ")" + std::string(Ticket32) + "\"", "", "",
         "", true},
    };
    // Each level runs the whole list in a new session with its own ticket file, so the ticket left
    // by the last case of one round cannot answer the first case of the next.
    for (int level : {28, 29}) {
        std::string commands;
        for (size_t i = 0; i < cases.size(); ++i) {
            std::string step = cases[i].step;
            // A step that brings its own login object, like the truncation case, keeps it; the
            // others get a plain one for bob. A second key of the same name would make the JSON
            // ambiguous.
            if (step.find("\"login\"") == std::string::npos)
                step += R"(, "login": {"user": "bob"})";
            // The command run as "l0" is looked up as "user-l0". For case 0 this adds "user-l0":
            // [{"password": "secret", "login": {"user": "bob"}}].
            commands += (i ? ", " : "") + std::string(R"("user-l)") + std::to_string(i) +
                        R"(": [{)" + step + "}]";
        }
        Session s(Level(level, R"(, "accessToken": "")") + R"("commands": {)" + commands + "}}");
        s.Init();
        for (size_t i = 0; i < cases.size(); ++i) {
            const Case &c = cases[i];
            SCOPED_TRACE(std::string(c.what) + " at level " + std::to_string(level));
            // All three secrets are set in each round, empty ones too, because the client keeps
            // them between commands and the previous case's value would otherwise take part in
            // this login.
            s.client.SetPassword(c.password);
            s.client.SetPassword2(c.password2);
            s.client.SetAccessToken(c.accessToken);
            if (c.ticketInFile) {
                Error e;
                // The entry is filed under the port and user the client itself will look up. The
                // password was just set to empty, so the login can succeed only with the ticket
                // from the file.
                StrBuf path(s.tickets.c_str());
                Ticket(&path).UpdateTicket(s.client.GetPort(), StrRef("bob"), StrRef(Ticket32), 0,
                                           &e);
                ASSERT_FALSE(e.Test());
            }
            std::string cmd = "l" + std::to_string(i);
            EXPECT_EQ(s.Run(cmd.c_str()), std::vector<std::string>{"Info:login ok"});
        }
        // Reading the replies ends the connection, so it waits until all cases have run. The size
        // check guards the fixed positions used below.
        auto replies = s.Received("dm-Login");
        ASSERT_EQ(replies.size(), cases.size());
        // Two tokens only for a different second password; equal ones from the placeholder.
        EXPECT_EQ(replies[2].Get("token2"), nullptr);
        ASSERT_NE(replies[3].Get("token2"), nullptr);
        EXPECT_NE(*replies[3].Get("token2"), *replies[3].Get("token"));
        ASSERT_NE(replies[7].Get("token2"), nullptr);
        EXPECT_EQ(*replies[7].Get("token2"), *replies[7].Get("token"));
        // Without a password the token is sent as an empty string, not as the digest of one.
        EXPECT_EQ(*replies[1].Get("token"), "");
        for (auto &r : replies) {
            EXPECT_EQ(r.Get("confirm"), nullptr) << "nothing received is copied back";
            EXPECT_EQ(r.Get("password"), nullptr);
        }
    }
}

TEST(ClientAuth, ARelayedLoginAddsTheRelayDigestAndTheRelayedAddresses)
{
    // A case-insensitive server: the server name goes lower-case.
    Session s(Level(50, R"(, "nocase": "1")") +
              R"("commands": {"user-l": [{"login": {"user": "bob"}, "password": "pw",
              "relay": {"svrname": "edge", "password": "relay-pw", "port": "10.0.0.9:1666"}}]}})");
    s.Init();
    s.client.SetPassword("pw");
    // These stand for what a relay would set on its client. The name is given as EDGE and expected
    // back as edge, since the server said it ignores case.
    for (auto [name, value] : {std::pair{"ipaddr", "192.0.2.7"},
                               {"svrname", "EDGE"},
                               {"password", "relay-pw"},
                               {"port", "10.0.0.9:1666"},
                               {"serverID", "edge-1"}})
        s.client.SetEVar(name, value);
    EXPECT_EQ(s.Run("l"), std::vector<std::string>{"Info:login ok"});
    auto replies = s.Received("dm-Login");
    ASSERT_EQ(replies.size(), 1u);
    const auto &r = replies[0];
    // The first four values come from the variables set above, while daddr0 is the address this
    // client connected to.
    for (auto [name, value] : {std::pair{"caddr", "192.0.2.7"},
                               {"svrname0", "edge"},
                               {"serverID0", "edge-1"},
                               {"listenAddr", "10.0.0.9:1666"},
                               {"daddr0", s.server.Address().c_str()}}) {
        ASSERT_NE(r.Get(name), nullptr) << name;
        EXPECT_EQ(*r.Get(name), value) << name;
    }
    // No serverType was set, so the reply leaves the variable out instead of sending it empty.
    EXPECT_EQ(r.Get("serverType0"), nullptr);
}

TEST(ClientAuth, ATranslatedPasswordIsHashedAsUtf8AndNotTruncated)
{
    // The password has 16 characters, six of them accented: 16 bytes in ISO 8859-1 but 22 in
    // UTF-8. A cut at 16 bytes after translation would drop the last six and the token would not
    // match, although the challenge carries "truncate".
    Session s(Level(50, R"(, "unicode": "")") + R"("commands": {"user-l": [
        {"login": {"truncate": ""}, "password": "\u00e9t\u00e9-\u00e9t\u00e9-\u00e9t\u00e9-long",
         "translated": true}]}})",
              "iso8859-1");
    s.Init();
    s.client.SetPassword("\xe9t\xe9-\xe9t\xe9-\xe9t\xe9-long");
    EXPECT_EQ(s.Run("l"), std::vector<std::string>{"Info:login ok"});
}

TEST(ClientAuth, ALoginStoresOneTicketEntryPrivatelyAndTheNextOneReplacesIt)
{
    // The server asks for the password with a digest challenge, sends the ticket scrambled under
    // the digest the answer left, then checks a challenge against the ticket.
    auto login = [](const char *ticket) {
        // The passwd step names the user "Bob" while the ticket file is expected to say bob,
        // because the server ignores case. The last step passes only if the client already answers
        // with the new ticket in the same command.
        return std::string(R"([{"prompt": {"data": "Enter password: ", "noecho": "",
                                          "digest": "C0FFEE"}, "answer": "pw"},
                             {"passwd": {"data2": "login", "user": "Bob"}, "value": ")") +
               ticket + R"(", "key": true},
                             {"login": {"user": "bob"}, "password": ")" +
               ticket + R"("}])";
    };
    const std::string first = "11111111111111111111111111111111";
    const std::string second = "2222222222222222222222222222222A";
    Session s(Level(50, R"(, "nocase": "1")") + R"("commands": {"user-login": )" +
              login(first.c_str()) + R"(, "user-again": )" + login(second.c_str()) +
              R"(, "user-check": [{"login": {"user": "bob"}, "password": ")" + second + R"("}]}})");
    s.Init();
    // A login yields two lines, one for the prompt and one for the challenge; storing the ticket
    // tells the user nothing.
    EXPECT_EQ(s.Run("login", {"pw"}),
              (std::vector<std::string>{"Info:prompt ok", "Info:login ok"}));
    std::string port = s.client.GetPort().Text();
    // The file holds one line for each entry, in the form address=user:ticket.
    EXPECT_EQ(s.TicketFileText(), port + "=bob:" + first + "\n");
    struct stat st;
    ASSERT_EQ(stat(s.tickets.c_str(), &st), 0);
    // The mask keeps the group and other bits. Mode 0600 gives 0 and passes; 0644 would leave 044
    // and fail.
    EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;
    // The digest that unscrambled the ticket is emptied after use, so it cannot be applied to a
    // later value.
    EXPECT_EQ(s.client.GetLastPasswordDigest().Length(), 0);

    EXPECT_EQ(s.Run("again", {"pw"}),
              (std::vector<std::string>{"Info:prompt ok", "Info:login ok"}));
    // Comparing the whole file shows that the old entry was replaced, not followed by a second
    // one.
    EXPECT_EQ(s.TicketFileText(), port + "=bob:" + second + "\n");

    // Another connection finds the ticket in the file.
    Enviro env;
    // This client has its own Enviro and is given no password, so the ticket it answers with can
    // come only from the shared file.
    Client other(&env);
    other.SetTicketFile(s.tickets.c_str());
    other.SetPort(port.c_str());
    other.SetUser("bob");
    other.SetCharset("none");
    Error e;
    other.Init(&e);
    ASSERT_FALSE(e.Test());
    RecordingUser ui;
    other.Run("check", &ui);
    EXPECT_EQ(ui.calls, std::vector<std::string>{"Info:login ok"});
    other.Final(&e);
}

TEST(ClientAuth, SetPasswordShowsDefinesOrRemovesAsAsked)
{
    // Serves as a second key in the ticket file; this test opens no connection to it.
    const std::string other = "127.0.0.1:1";
    Session s(Level(50) + R"("commands": {
        "user-show": [{"passwd": {"output": "", "data2": "login"}, "value": "SHOWN"}],
        "user-logout": [{"passwd": {"data2": "logout", "user": "bob"}, "value": ""}],
        "user-logout2": [{"passwd": {"data2": "logout", "user": "bob", "serverAddress": ")" +
              other + R"("}, "value": ""}],
        "user-define": [{"passwd": {}, "value": "new-password"}],
        "user-scrambled": [{"passwd": {"data2": "login", "user": "bob", "serverAddress": ")" +
              other + R"("}, "value": ")" + Ticket32 + R"(", "key": "old-password"}]}})");
    s.Init();
    std::string port = s.client.GetPort().Text();
    StrBuf path(s.tickets.c_str());
    // The ASSERT inside returns from the lambda, not from the test, so a failed update is reported
    // and the following lines still run.
    auto put = [&](const std::string &server, const char *user) {
        Error e;
        Ticket(&path).UpdateTicket(StrRef(server.c_str()), StrRef(user), StrRef(Ticket32), 0, &e);
        ASSERT_FALSE(e.Test());
    };
    // Two servers for bob and a second user on the connected server, so that a logout removing too
    // much or too little changes the file in a visible way.
    put(port, "bob");
    put(other, "bob");
    put(port, "ann");
    std::string before = s.TicketFileText();

    // With "output" the value is shown as a message and nothing is stored, even though data2 says
    // login.
    EXPECT_EQ(s.Run("show"), std::vector<std::string>{"Message:SHOWN"});
    EXPECT_EQ(s.TicketFileText(), before);

    EXPECT_EQ(s.Run("logout"), std::vector<std::string>{});
    EXPECT_EQ(s.TicketFileText(),
              other + "=bob:" + Ticket32 + "\n" + port + "=ann:" + Ticket32 + "\n");
    // Puts back the entry the first logout removed, so that the second one has both of bob's
    // entries before it.
    put(port, "bob");
    EXPECT_EQ(s.Run("logout2"), std::vector<std::string>{});
    // A logout that names a server address removes the user's entry for that address and also the
    // one for the connected server. Only ann's is left.
    EXPECT_EQ(s.TicketFileText(), port + "=ann:" + Ticket32 + "\n");

    EXPECT_EQ(s.Run("define"), std::vector<std::string>{});
    EXPECT_EQ(s.env.Get("ZVPASSWD"), nullptr) << "never written to a settings file";
    // A passwd step without data2 is a new password: the client uses it from now on, but it goes
    // to neither the ticket file nor the settings.
    EXPECT_STREQ(s.client.GetPassword().Text(), "new-password");

    // Scrambled under the MD5 of the password the Client holds; stored under the given server.
    s.client.SetPassword("old-password");
    EXPECT_EQ(s.Run("scrambled"), std::vector<std::string>{});
    // Searched for, not compared whole, because ann's entry is still in the file.
    EXPECT_NE(s.TicketFileText().find(other + "=bob:" + Ticket32 + "\n"), std::string::npos)
        << s.TicketFileText();
    // The stored ticket also becomes the client's current password, in place of the one it was
    // unscrambled with.
    EXPECT_STREQ(s.client.GetPassword().Text(), Ticket32);
}

TEST(ClientAuth, AFailedSetPasswordEndsTheCommandAndEmptiesThePromptAnswers)
{
    // The prompt leaves an answer and a digest in the client. The next message then fails because
    // its digest is not hex, and the error path has to clear both.
    Session s(Level(50) + R"("commands": {"user-change": [
        {"prompt": {"data": "Old password: ", "digest": "AB"}, "answer": "secret-old"},
        {"send": "client-SetPassword", "vars": {"data": "X", "digest": "not hex", "data2": "login"}}]}})");
    s.Init();
    auto calls = s.Run("change", {"secret-old"});
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "Info:prompt ok");
    // rfind with position 0 tests for a prefix: the second call must be an error, whatever its
    // wording.
    EXPECT_EQ(calls[1].rfind("HandleError:", 0), 0u) << calls[1];
    for (const std::string &c : calls)
        EXPECT_EQ(c.find("secret-old"), std::string::npos) << c;
    EXPECT_EQ(s.client.GetLastPromptResponse().Length(), 0);
    EXPECT_EQ(s.client.GetLastPasswordDigest().Length(), 0);
    EXPECT_EQ(s.TicketFileText(), "");
}

// Answers every request with a fixed result; remembers the variables it was given.
class FixedSSO : public ClientSSO
{
public:
    FixedSSO(int answer, std::string text, std::string *seen)
        : answer(answer), text(std::move(text)), seen(seen)
    {
    }
    // Writes down the variables in index order until GetVar finds no more, then the length limit
    // and whatever the result buffer held on entry. The buffer is read before it is overwritten,
    // which lets the test show that it arrives empty.
    int SignOn(StrDict *vars, int maxLength, StrBuf &result) override
    {
        StrRef var, val;
        for (int i = 0; vars->GetVar(i, var, val); ++i)
            *seen += std::string(var.Text()) + "=" + val.Text() + ";";
        *seen += "max=" + std::to_string(maxLength) + ";given=" + result.Text();
        // The text is handed over whatever the answer and whatever maxLength says, so cutting and
        // ignoring it is left to the caller under test.
        result.Set(text.c_str());
        return answer;
    }
    int answer;
    std::string text;
    std::string *seen;
};

// The "status" and "sso" of each reply to "client-SSO".
std::vector<std::pair<std::string, std::string>> SsoReplies(Session &s)
{
    // "(none)" marks a variable that was not sent, which differs from one sent empty: answer 2
    // sends an empty sso, answer 7 sends no status. Goes through Received, so it ends the session.
    std::vector<std::pair<std::string, std::string>> out;
    for (auto &r : s.Received("dm-SSO"))
        out.emplace_back(r.Get("status") ? *r.Get("status") : "(none)",
                         r.Get("sso") ? *r.Get("sso") : "(none)");
    return out;
}

TEST(ClientAuth, AnInstalledSignOnHandlerAnswersEachOfItsResults)
{
    struct Case
    {
        int level;
        int answer;
        std::string text;
        const char *status;
        std::string sso;
    };
    const std::string big(200000, 'c');
    // Answer 3 depends on the level: at 45 it is reported as a failure with a text, from 46 as
    // "exit" with an empty one. The last case returns 200000 bytes, of which the first 131072 are
    // sent.
    const std::vector<Case> cases = {
        {50, 0, "credentials", "pass", "credentials"},
        {50, 1, "no luck", "fail", "no luck"},
        {50, 2, "ignored", "unset", ""},
        {45, 3, "ignored", "fail", "Client aborted SSO"},
        {46, 3, "ignored", "exit", ""},
        {50, 4, "ignored", "unset", ""}, // on to ZVLOGINSSO, which is unset
        {50, 7, "raw", "(none)", "raw"},
        {50, 0, big, "pass", big.substr(0, 131072)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("answer " + std::to_string(c.answer) + " at level " + std::to_string(c.level));
        Session s(Level(c.level) +
                  R"("commands": {"user-sso": [{"sso": {"ssoArgs": "-x", "state": "s"}}]}})");
        s.Init();
        // Declared before ui, so the string the handler writes to outlives the user object.
        std::string seen;
        RecordingUser ui;
        ui.SetSSOHandler(new FixedSSO(c.answer, c.text, &seen));
        s.client.Run("sso", &ui);
        EXPECT_EQ(ui.calls, std::vector<std::string>{});
        // The handler sees ssoArgs from the request, then ZVPORT and an empty data, which the
        // scenario does not name. The request's state is not in the list.
        EXPECT_EQ(seen, "ssoArgs=-x;ZVPORT=" + s.server.Address() + ";data=;max=131072;given=");
        EXPECT_EQ(SsoReplies(s),
                  (std::vector<std::pair<std::string, std::string>>{{c.status, c.sso}}));
    }
}

TEST(ClientAuth, TheLoginCommandRunsWithoutAShellAndMustPrintCredentials)
{
    std::string dir = zvtest::MakeTempDir("sso");
    // The space in the name makes the quotes in the setting necessary; without them the path would
    // be split into two words.
    std::string script = dir + "/sign on";
    {
        // The block closes the file before it is run. Otherwise the text might not be written yet,
        // and Linux refuses to execute a file that is open for writing.
        std::ofstream out(script);
        // The script prints each argument followed by a bar and then its standard input, so one
        // line shows both how the words were split and where the data went.
        out << "#!/bin/sh\n"
               "case \"$1\" in fail) echo refused; exit 3;; quiet) exit 0;; esac\n"
               "printf '%s|' \"$@\"; printf 'in='; cat\n";
    }
    chmod(script.c_str(), 0700);
    struct Case
    {
        std::string command;
        const char *status;
        std::string sso;
    };
    const std::string quoted = "'" + script + "'";
    // "a;id" and "-v x" each arrive as one argument: the setting is split into words before the
    // values are filled in, and no shell reads the semicolon. An exit status of 0 with no output
    // still counts as a failure.
    const std::vector<Case> cases = {
        // Without %data% the data arrives on standard input.
        {quoted + " %user% %ssoArgs%", "pass", "a;id|-v x|in=payload"},
        {quoted + " %data%", "pass", "payload|in="},
        {quoted + " fail", "fail", "refused"},
        {quoted + " quiet", "fail", ""},
        {"/no/such/program", "fail", ""},
        {"  ", "fail", "Bad ZVLOGINSSO:  no words"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        Session s(Level(50) + R"("commands": {"user-sso": [{"sso": {"user": "a;id",
                  "ssoArgs": "-v x", "data": "payload"}}]}})");
        s.client.SetLoginSSO(c.command.c_str());
        s.Init();
        s.Run("sso");
        auto replies = SsoReplies(s);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].first, c.status);
        // For a program that cannot be started only the status is compared; the empty text in that
        // case is a filler.
        if (c.command != "/no/such/program") {
            EXPECT_EQ(replies[0].second, c.sso);
        }
    }
}

TEST(ClientAuth, WithExtensionsOnTheSettingNamesAnExtensionElseItRunsAsACommand)
{
    // With extensions on, a blank setting is reported under ZVEXTENSION instead of ZVLOGINSSO. The
    // second case runs as a command, and the newline echo adds is not part of the credentials.
    const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> cases = {
        {"   ", {"fail", "Bad ZVEXTENSION:  no words"}},
        {"/bin/echo from-command %user%", {"pass", "from-command bob"}},
    };
    for (auto &[setting, want] : cases) {
        SCOPED_TRACE(setting);
        Session s(Level(50) + R"("commands": {"user-sso": [{"sso": {"user": "bob"}}]}})");
        Error e;
        s.client.SetExtension(new ClientScript(&s.client), &e, false);
        ASSERT_FALSE(e.Test());
        s.client.SetLoginSSO(setting.c_str());
        s.Init();
        EXPECT_EQ(s.Run("sso"), std::vector<std::string>{});
        EXPECT_EQ(SsoReplies(s), (std::vector<std::pair<std::string, std::string>>{want}));
    }
}

void Collect(void *context, StrBuf *text)
{
    // Appends by length, so a zero byte in a debug line would not cut off the rest.
    static_cast<std::string *>(context)->append(text->Text(), text->Length());
}

TEST(ClientAuth, SecretsStayOutOfDebugLinesAndErrors)
{
    const std::string ticket = "5EC2E75EC2E75EC2E75EC2E75EC2E7AA";
    // One command passes the password, the access token, the ticket and the sign-on credentials
    // through the client, so a single run can reveal a leak of each.
    Session s(Level(50, R"(, "accessToken": "")") + R"("commands": {
        "user-login": [{"login": {"user": "bob"}, "password": "pass-word-1",
                        "access_token": "acc-tok-1"},
                       {"passwd": {"data2": "login", "user": "bob"}, "value": ")" +
              ticket + R"("},
                       {"sso": {}}],
        "user-bad": [{"send": "client-SetPassword", "vars": {"data": "X", "digest": "1234"}}]}})");
    s.client.SetPassword("pass-word-1");
    s.client.SetAccessToken("acc-tok-1");
    s.client.SetLoginSSO("/bin/echo sso-cred-1");
    std::string seen;
    ZVDebugConfig config;
    config.SetCallback(Collect, &seen);
    config.Install();
    // Raised before Init, so that the lines written while connecting are collected as well.
    zvdebug.SetLevel(5);
    s.Init();
    auto calls = s.Run("login");
    auto bad = s.Run("bad");
    Error e;
    s.client.Final(&e);
    // The debug level and output hook are global, while config and seen end with this test. Left
    // in place, a later test would write through a dangling pointer.
    zvdebug.SetLevel(0);
    zvdebughelp = nullptr;
    EXPECT_EQ(calls, std::vector<std::string>{"Info:login ok"});
    ASSERT_EQ(bad.size(), 1u);
    calls.insert(calls.end(), bad.begin(), bad.end());
    // Without this check the searches below would pass just as well on an empty log.
    EXPECT_NE(seen.find("client-Crypto"), std::string::npos) << "debug lines were collected";
    for (const std::string &secret : {std::string("pass-word-1"), std::string("acc-tok-1"), ticket,
                                      std::string("sso-cred-1")}) {
        EXPECT_EQ(seen.find(secret), std::string::npos) << secret << " in\n" << seen;
        for (const std::string &c : calls)
            EXPECT_EQ(c.find(secret), std::string::npos) << c;
    }
    // The server sees only tokens: the password travels nowhere.
    ASSERT_TRUE(s.server.WaitEnded());
    // Only the password is looked for here, because the sign-on credentials are meant to reach the
    // server in the sso reply.
    for (auto &m : s.server.Messages())
        for (auto &v : m.vars)
            EXPECT_EQ(v.second.find("pass-word-1"), std::string::npos) << m.func << " " << v.first;
}

} // namespace
