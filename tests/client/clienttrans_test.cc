// The Client's charset translation: the views SetTrans sets up, arguments converted to UTF-8 for
// the wire, and the environment sent through the views.
#include <string>

#include <gtest/gtest.h>

#include "client/client.h"
#include "client/clientuser.h"
#include "i18n/charsetapi.h"
#include "i18n/globalcharset.h"
#include "msgs/msgsupp.h"
#include "rpc/testserver_helper.h"
#include "support/error.h"
#include "sys/enviro.h"

namespace {

TEST(ClientTrans, SetTransRoles)
{
    // Means not given. The content charset then follows the output's, and the file names follow
    // the content's: in the third row the output is Latin-1 and the content Shift-JIS, so the file
    // names are Shift-JIS as well. A dialog value of 0 instead means no dialog conversion.
    const int D = -2;
    struct Case
    {
        int output, content, fnames, dialog;
        bool on;
        int global;        // the process-wide charset: the file-name charset
        bool namesOwnView; // file names through a view of their own
        bool dialogConverts;
    } cases[] = {
        {0, 0, 0, 0, false, 0, false, false},
        {CharSetApi::ISO8859_1, D, D, D, true, CharSetApi::ISO8859_1, false, true},
        {CharSetApi::ISO8859_1, CharSetApi::SHIFTJIS, D, 0, true, CharSetApi::SHIFTJIS, true,
         false},
        {CharSetApi::ISO8859_1, D, CharSetApi::EUCJP, D, true, CharSetApi::EUCJP, true, true},
    };
    Enviro env;
    Client client(&env);
    // One client serves all the rows, so each SetTrans must also replace what the row before left
    // behind.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        client.SetTrans(c.output, c.content, c.fnames, c.dialog);
        EXPECT_EQ(client.IsTranslating() != 0, c.on);
        EXPECT_EQ(GlobalCharSet::Get(), c.global);
        // An untranslated client is its own view, so a different address means a translating view
        // stands in front of it.
        EXPECT_EQ(client.GetOutputView() != &client, c.output != 0);
        EXPECT_EQ(client.GetFileNameView() != client.GetOutputView(), c.namesOwnView);
        EXPECT_EQ(client.GetDialogCvt() != nullptr, c.dialogConverts);
        EXPECT_EQ(client.GetDialogCvtReverse() != nullptr, c.dialogConverts);
        EXPECT_EQ(client.ContentCharset(), c.content == D ? c.output : c.content);
    }
    client.CleanupTrans();
    EXPECT_FALSE(client.IsTranslating());
    EXPECT_EQ(client.GetOutputView(), &client);
    EXPECT_EQ(client.GetFileNameView(), &client);
    EXPECT_EQ(client.ContentCharset(), 0);
    // This charset belongs to the process, not to the client, so it is put back for the tests that
    // follow.
    GlobalCharSet::Set(0);
}

TEST(ClientTrans, ArgumentsThatCannotBeConvertedAreQuestionMarks)
{
    Enviro env;
    Client client(&env);
    client.SetTrans(CharSetApi::SHIFTJIS);
    // In Shift-JIS the byte 0x81 only begins a two-byte character, so alone it has no conversion.
    // The argument is still sent, as a question mark, which keeps the count and positions right;
    // the failure is kept in the client's translation error.
    char ok[] = "ok", lone[] = "\x81";
    char *argv[] = {ok, lone};
    client.SetArgv(2, argv);
    ASSERT_EQ(client.GetSendArgc(), 2);
    EXPECT_STREQ(client.GetSendArgv(0)->Text(), "ok");
    EXPECT_STREQ(client.GetSendArgv(1)->Text(), "?");
    EXPECT_EQ(client.GetSendArgv(2), nullptr);
    EXPECT_TRUE(client.GetTransError()->CheckId(MsgSupp::NoTransVar));
    client.CleanupTrans();
    GlobalCharSet::Set(0);
}

// A Latin-1 client: its user name and arguments reach the server in UTF-8, with "unicode" and
// the content charset's code.
TEST(ClientTrans, ALatin1ClientSpeaksUtf8OnTheWire)
{
    zvtest::TestServer server(R"({})");
    ASSERT_FALSE(server.Address().empty());
    Enviro env;
    Client client(&env);
    client.SetPort(server.Address().c_str());
    // Set before Init, after which the output charset is Latin-1 and the arguments given to
    // SetArgv are converted.
    client.SetCharset("iso8859-1");
    client.SetUser("J\xf6rg");
    Error e;
    client.Init(&e);
    ASSERT_FALSE(e.Test());
    EXPECT_EQ(client.OutputCharset(), CharSetApi::ISO8859_1);
    // 0xe9 is é in Latin-1 and becomes the two bytes c3 a9 in UTF-8; the ö of the user name goes
    // from f6 to c3 b6 likewise.
    char arg[] = "caf\xe9";
    char *argv[] = {arg};
    client.SetArgv(1, argv);
    EXPECT_STREQ(client.GetSendArgv(0)->Text(), "caf\xc3\xa9");
    ClientUser ui;
    client.Run("info", &ui);
    client.Final(&e);
    // The recording is read only after the connection has ended, when it is complete.
    ASSERT_TRUE(server.WaitEnded());
    const zvtest::RecordedMessage *info = nullptr;
    // Kept in a local because info points into it after the loop.
    auto messages = server.Messages();
    for (const auto &m : messages)
        if (m.func == "user-info")
            info = &m;
    ASSERT_NE(info, nullptr);
    // An argument travels as a variable with an empty name.
    EXPECT_EQ(info->vars[0], (std::pair<std::string, std::string>("", "caf\xc3\xa9")));
    EXPECT_EQ(*info->Get("user"), "J\xc3\xb6rg");
    EXPECT_EQ(*info->Get("unicode"), "");
    EXPECT_EQ(*info->Get("charset"), "2");
    GlobalCharSet::Set(0);
}

} // namespace
