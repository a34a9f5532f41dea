// The extension-file names a server may not write: each pattern form of ZVEXTENSIONS and of the
// login setting against names with and without the script ending, and the path rule refusing
// one with the protected-file message.
#include <string>

#include <gtest/gtest.h>

#include "client/client.h"
#include "client/clientextensionname.h"
#include "client/clientsvc.h"
#include "common/hermetic.h"
#include "msgs/msgclient.h"
#include "support/error.h"
#include "sys/enviro.h"
#include "sys/filesys.h"

namespace {

TEST(ClientExtensionName, NamesTheLoaderCouldLoad)
{
    struct Case
    {
        const char *extensions; // ZVEXTENSIONS; null: unset
        const char *login;      // the login setting; null: unset
        const char *path;
        bool extension;
    } cases[] = {
        {"hook", nullptr, "/ws/hook.53.lua", true},
        {"hook", nullptr, "/ws/sub/hook-more.53.lua", true},
        {"hook", nullptr, "hook.53.lua", true},
        {"hook", nullptr, "/ws/HOOK.53.LUA", true}, // one file where case is folded
        {"hook", nullptr, "/ws/hook.lua", false},
        {"hook", nullptr, "/ws/hook.5.3.lua", false},
        {"hook", nullptr, "/ws/hook.53.lua.txt", false},
        {"hook", nullptr, "/ws/other.53.lua", false},
        {"hook", nullptr, "/ws/hook.53.lua/inner.txt", false},
        {" first , hook ", nullptr, "/ws/hook.53.lua", true},
        {"/home/me/zvext/guard", nullptr, "/ws/guard.53.lua", true},
        {"/home/me/zvext/guard", nullptr, "/ws/zvext.53.lua", false},
        {"ext/guard", nullptr, "/ws/ext/guard.53.lua", false}, // finds nothing
        {"/home/me/zvext/", nullptr, "/ws/x.53.lua", false},   // finds nothing
        {".", nullptr, "/ws/.53.lua", true},
        {nullptr, nullptr, "/ws/hook.53.lua", false},
        {nullptr, "/home/me/sso/login \"an arg\"", "/ws/login.53.lua", true},
        {nullptr, "login,second x", "/ws/second.53.lua", true},
        {nullptr, "login x", "/ws/x.53.lua", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.extensions ? c.extensions : "(unset)") + " " + c.path);
        Enviro env;
        if (c.extensions)
            env.Update("ZVEXTENSIONS", c.extensions);
        Client client(&env);
        if (c.login)
            client.SetLoginSSO(c.login);
        EXPECT_EQ(IsClientExtensionName(&client, StrRef(c.path)), c.extension);
    }
}

TEST(ClientExtensionName, ThePathRuleRefusesOne)
{
    std::string dir = zvtest::MakeTempDir("extname");
    Enviro env;
    env.Update("ZVEXTENSIONS", "hook");
    Client client(&env);
    for (const char *name : {"hook.53.lua", "plain.txt"}) {
        auto f = FileSys::CreateUPtr(FTYPE_TEXT);
        f->Set(StrRef((dir + "/" + name).c_str()));
        Error e;
        bool allowed = ClientSvc::CheckFilePath(&client, f.get(), &e);
        EXPECT_EQ(allowed, std::string(name) == "plain.txt") << name;
        EXPECT_EQ(e.CheckId(MsgClient::PathProtected) != 0, !allowed) << name;
    }
}

} // namespace
