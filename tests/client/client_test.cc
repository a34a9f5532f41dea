// The Client's calling-order checks and protocol values, without a server.
#include <gtest/gtest.h>

#include "client/client.h"
#include "client/clientusernull.h"
#include "msgs/msgclient.h"
#include "support/error.h"
#include "sys/enviro.h"

namespace {

TEST(Client, MisuseIsReportedAndCounted)
{
    Enviro env;
    Client client(&env);
    Error kept;
    ClientUserNULL ui(&kept);
    client.RunTag("info", &ui);
    EXPECT_TRUE(kept.CheckId(MsgClient::DevErr));
    StrBuf text;
    kept.Fmt(text, EF_PLAIN);
    EXPECT_STREQ(text.Text(), "Programming error:  RunTag() before Init()");
    EXPECT_EQ(client.GetErrors(), 1);

    Error e;
    client.Final(&e);
    for (const char *want : {"Programming error:  Run() after Final()",
                             "Programming error:  WaitTag() after Final()"}) {
        kept.Clear();
        if (std::string(want).find("Run()") != std::string::npos)
            client.Run("info", &ui);
        else
            client.WaitTag(&ui);
        kept.Fmt(text, EF_PLAIN);
        EXPECT_STREQ(text.Text(), want);
    }
    EXPECT_EQ(client.GetErrors(), 3);
}

TEST(Client, UnreachablePortFailsInitWithConnect)
{
    Enviro env;
    Client client(&env);
    client.SetPort("127.0.0.1:1");
    Error e;
    client.Init(&e);
    EXPECT_TRUE(e.CheckIds(MsgClient::Connect));
}

TEST(Client, ApiLevelIsTakenOnceAndOnlyFromApi)
{
    Enviro env;
    Client client(&env);
    EXPECT_EQ(client.GetApiLevel(), 101);
    client.SetProtocolV("apiX=5");
    client.SetProtocolV("ap=6");
    EXPECT_EQ(client.GetApiLevel(), 101);
    client.SetProtocolV("api=70");
    client.SetProtocol("api", "80");
    EXPECT_EQ(client.GetApiLevel(), 70);
}

TEST(Client, ProtocolAnswers)
{
    Enviro env;
    Client client(&env);
    EXPECT_EQ(client.GetProtocol("nocase"), nullptr);
    EXPECT_STREQ(client.GetProtocol("unicode")->Text(), "0");
    client.SetServerValues(1, 2, 1, 0);
    EXPECT_STREQ(client.GetProtocol("nocase")->Text(), "1");
    EXPECT_STREQ(client.GetProtocol("security")->Text(), "2");
    EXPECT_EQ(client.GetProtocol("bogus"), nullptr);
}

} // namespace
