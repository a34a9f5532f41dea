// RpcSendBuffer and RpcRecvBuffer against the shared framing vectors, and the parser's refusals.
#include "msgs/msgrpc.h"
#include "rpc/framingvectors_helper.h"
#include "rpc/rpcrecvbuffer.h"
#include "rpc/rpcsendbuffer.h"
#include "support/error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using zvtest::LoadFramingVectors;

std::string Str(const StrPtr &s)
{
    return std::string(s.Text(), static_cast<size_t>(s.Length()));
}

StrRef Ref(const std::string &s)
{
    return StrRef(s.data(), static_cast<int>(s.size()));
}

// The body of a vector message (its bytes after the 5-byte header).
std::string Body(const zvtest::FramingMessage &m)
{
    return m.bytes.substr(5);
}

TEST(RpcSendBuffer, BuildsEveryVectorBody)
{
    for (const auto &m : LoadFramingVectors().messages) {
        SCOPED_TRACE(m.name);
        RpcSendBuffer send;
        for (size_t i = 0; i < m.vars.size(); ++i) {
            // Alternate the two ways in: whole values and values appended after MakeVar.
            if (i % 2)
                send.SetVar(Ref(m.vars[i].first), Ref(m.vars[i].second));
            else
                send.MakeVar(Ref(m.vars[i].first))->Append(Ref(m.vars[i].second));
        }
        EXPECT_EQ(Str(*send.GetBuffer()), Body(m));
    }
}

TEST(RpcRecvBuffer, ParsesEveryVectorBody)
{
    for (const auto &m : LoadFramingVectors().messages) {
        SCOPED_TRACE(m.name);
        RpcRecvBuffer recv;
        recv.GetBuffer()->Set(Body(m).data(), static_cast<unsigned>(Body(m).size()));
        Error e;
        recv.Parse(&e);
        ASSERT_FALSE(e.Test());

        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> named;
        for (auto &[name, value] : m.vars) {
            if (name.empty())
                args.push_back(value);
            else
                named.emplace_back(name, value);
        }

        ASSERT_EQ(recv.GetArgc(), static_cast<int>(args.size()));
        for (int i = 0; i < recv.GetArgc(); ++i)
            EXPECT_EQ(Str(*recv.GetArgv(i)), args[i]);
        EXPECT_EQ(recv.GetArgv(recv.GetArgc()), nullptr);

        ASSERT_EQ(recv.GetVarCount(), static_cast<int>(named.size()));
        StrRef var, value;
        for (int i = 0; recv.GetVar(i, var, value); ++i) {
            EXPECT_EQ(Str(var), named[i].first);
            EXPECT_EQ(Str(value), named[i].second);
            // Values point into the body and end at their NUL there.
            EXPECT_GE(value.Text(), recv.GetBuffer()->Text());
            EXPECT_LT(value.End(), recv.GetBuffer()->End());
            EXPECT_EQ(*value.End(), '\0');
        }
        // Look-up by name finds the first of a repeated name.
        for (auto it = named.rbegin(); it != named.rend(); ++it) {
            std::string firstValue;
            for (auto &other : named) {
                if (other.first == it->first) {
                    firstValue = other.second;
                    break;
                }
            }
            ASSERT_NE(recv.GetVar(Ref(it->first)), nullptr);
            EXPECT_EQ(Str(*recv.GetVar(Ref(it->first))), firstValue);
        }
    }
}

TEST(RpcRecvBuffer, RefusesMalformedBodiesKeepingWhatCameBefore)
{
    std::string good("tag\0\1\0\0\0t\0", 11);
    for (const auto &b : LoadFramingVectors().badBodies) {
        SCOPED_TRACE(b.name);
        RpcRecvBuffer recv;
        std::string body = good + b.bytes;
        recv.GetBuffer()->Set(body.data(), static_cast<unsigned>(body.size()));
        Error e;
        recv.Parse(&e);
        EXPECT_TRUE(e.CheckId(MsgRpc::NotZV));
        ASSERT_NE(recv.GetVar("tag"), nullptr);
        EXPECT_EQ(Str(*recv.GetVar("tag")), "t");
    }
    // An empty body parses to nothing; a second parse starts afresh.
    RpcRecvBuffer recv;
    Error e;
    recv.Parse(&e);
    EXPECT_FALSE(e.Test());
    EXPECT_EQ(recv.GetVarCount(), 0);
}

// Looking a name up in a body not taken apart finds what Parse's dictionary would, and stops at
// a fault as Parse does.
TEST(RpcRecvBuffer, FindVarAgreesWithParse)
{
    for (const auto &m : LoadFramingVectors().messages) {
        SCOPED_TRACE(m.name);
        std::string body = Body(m);
        RpcRecvBuffer recv;
        recv.GetBuffer()->Set(body.data(), static_cast<unsigned>(body.size()));
        Error e;
        recv.Parse(&e);
        for (auto &[name, value] : m.vars) {
            if (name.empty())
                continue;
            StrRef found;
            ASSERT_TRUE(RpcRecvBuffer::FindVar(Ref(body), Ref(name), found)) << name;
            EXPECT_EQ(Str(found), Str(*recv.GetVar(Ref(name))));
            std::string longer = name + "x";
            EXPECT_EQ(RpcRecvBuffer::FindVar(Ref(body), Ref(longer), found),
                      recv.GetVar(Ref(longer)) != nullptr);
        }
        StrRef none;
        EXPECT_FALSE(RpcRecvBuffer::FindVar(Ref(body), StrRef("no such name"), none));
    }
    std::string good("tag\0\1\0\0\0t\0", 11);
    for (const auto &b : LoadFramingVectors().badBodies) {
        SCOPED_TRACE(b.name);
        std::string body = good + b.bytes + std::string("after\0\1\0\0\0a\0", 13);
        StrRef found;
        ASSERT_TRUE(RpcRecvBuffer::FindVar(Ref(body), StrRef("tag"), found));
        EXPECT_EQ(Str(found), "t");
        EXPECT_FALSE(RpcRecvBuffer::FindVar(Ref(body), StrRef("after"), found));
    }
}

TEST(RpcSendBuffer, CopyVarsLeavesOutDataAndFunc)
{
    RpcSendBuffer peer;
    peer.SetVar("func", StrRef("flush1"));
    peer.SetVar("data", StrRef("xx"));
    peer.SetVar("himark", StrRef("2000"));
    peer.SetVar("", StrRef("arg"));
    RpcRecvBuffer recv;
    recv.GetBuffer()->Set(peer.GetBuffer());
    Error e;
    recv.Parse(&e);

    RpcSendBuffer send;
    send.CopyVars(&recv);
    RpcSendBuffer want;
    want.SetVar("himark", StrRef("2000"));
    EXPECT_EQ(Str(*send.GetBuffer()), Str(*want.GetBuffer()));

    // Clearing keeps the storage for the next message.
    unsigned size = send.Capacity();
    send.Clear();
    EXPECT_EQ(send.GetBufferLength(), 0);
    EXPECT_EQ(send.Capacity(), size);
    send.Reset();
    EXPECT_EQ(send.Capacity(), 0u);
}

// The copy takes variables still in the body as their bytes; whatever the dictionary holds, the
// reply must read as the same variables set one by one, in the dictionary's order.
TEST(RpcSendBuffer, CopyVarsMatchesSettingEachVariable)
{
    RpcSendBuffer peer;
    const char *names[] = {"path", "", "digest", "func", "path", "empty", "data", "time"};
    for (const char *name : names) {
        std::string value = std::strcmp(name, "empty") ? std::string(name) + "-value" : "";
        peer.SetVar(StrRef(name), Ref(value));
    }
    std::string foreignName("added"), foreignValue("from elsewhere");
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        RpcRecvBuffer recv;
        recv.GetBuffer()->Set(peer.GetBuffer());
        Error e;
        recv.Parse(&e);
        ASSERT_FALSE(e.Test());
        if (variant == 1)
            recv.RemoveVar(StrRef("digest")); // the last one takes its slot
        if (variant == 2)
            recv.GetDict()->SetVar(Ref(foreignName), Ref(foreignValue));

        RpcSendBuffer want, send;
        want.SetVar("open", StrRef("before"));
        send.MakeVar(StrRef("open"))->Append("before");
        StrRef var, value;
        for (int i = 0; recv.GetVar(i, var, value); ++i)
            if (var != "data" && var != "func")
                want.SetVar(var, value);
        send.CopyVars(&recv);
        want.SetVar("status", StrRef("same"));
        send.SetVar("status", StrRef("same"));
        EXPECT_EQ(Str(*send.GetBuffer()), Str(*want.GetBuffer()));
    }
}

} // namespace
