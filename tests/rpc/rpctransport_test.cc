// RpcTransport framing: the shared header and message vectors, the refusals, and where a stream
// may end.
#include "msgs/msgrpc.h"
#include "rpc/framingvectors_helper.h"
#include "rpc/memtransport_helper.h"
#include "rpc/rpcsendbuffer.h"
#include "rpc/rpctransport.h"
#include "support/error.h"

#include <gtest/gtest.h>

namespace {

using zvtest::LoadFramingVectors;
using zvtest::MemTransport;

// Joins a transport to an in-memory stream holding the given input. The order of the members
// matters: mem is initialised first because rpc is built from it. The kept pointer lets tests see
// what was written and how much was read.
struct Framed
{
    MemTransport *mem;
    RpcTransport rpc;
    explicit Framed(std::string input) : mem(new MemTransport(std::move(input))), rpc(mem) {}
};

TEST(RpcTransport, WritesAndReadsEveryVectorMessage)
{
    for (const auto &m : LoadFramingVectors().messages) {
        SCOPED_TRACE(m.name);
        std::string body = m.bytes.substr(5);
        // The message is fed in twice for the two reads below. It is also sent twice, once as a
        // plain body and once from an RpcSendBuffer, so the output must be the same doubled bytes.
        Framed f(m.bytes + m.bytes);
        Error re, se;
        StrRef b(body.data(), static_cast<int>(body.size()));
        f.rpc.Send(&b, &re, &se);
        // The send buffer's own path: header and body in one piece, the same bytes.
        RpcSendBuffer built;
        for (auto &[name, value] : m.vars)
            built.SetVar(StrRef(name.data(), static_cast<int>(name.size())),
                         StrRef(value.data(), static_cast<int>(value.size())));
        f.rpc.Send(&built, &re, &se);
        f.rpc.Flush(&re, &se);
        EXPECT_EQ(f.mem->output, m.bytes + m.bytes);

        for (int i = 0; i < 2; ++i) {
            StrBuf got;
            ASSERT_EQ(f.rpc.Receive(&got, &re, &se), 1);
            EXPECT_EQ(std::string(got.Text(), static_cast<size_t>(got.Length())), body);
        }
        // The stream ends at a message boundary: a clean end, no framing error.
        StrBuf got;
        EXPECT_EQ(f.rpc.Receive(&got, &re, &se), 0);
        EXPECT_FALSE(re.Test());
        EXPECT_FALSE(se.Test());
    }
}

TEST(RpcTransport, HeadersAreCheckedBeforeAnyBodyByte)
{
    for (const auto &h : LoadFramingVectors().headers) {
        SCOPED_TRACE(h.name);
        auto bytes = reinterpret_cast<const unsigned char *>(h.bytes.data());
        // A good header yields its body length and a refused one -1. MakeHeader must turn that
        // length back into the same five bytes.
        EXPECT_EQ(RpcTransport::CheckHeader(bytes), h.ok ? h.length : -1);
        if (h.ok) {
            unsigned char made[5];
            RpcTransport::MakeHeader(static_cast<unsigned>(h.length), made);
            EXPECT_EQ(std::string(reinterpret_cast<char *>(made), 5), h.bytes);
        }
        if (h.ok)
            continue;
        // A refused header is followed here by plenty of bytes that must stay unread.
        Framed f(h.bytes + std::string(64, 'x'));
        f.mem->slice = 1;
        Error re, se;
        StrBuf got;
        EXPECT_EQ(f.rpc.Receive(&got, &re, &se), -1);
        EXPECT_TRUE(re.CheckId(MsgRpc::NotZV));
        // Of the header and the 64 bytes behind it just five were taken, so the refusal came
        // before the body was touched.
        EXPECT_EQ(f.mem->taken, 5u);
        EXPECT_EQ(got.Length(), 0);
    }
}

TEST(RpcTransport, StreamEndingInsideAMessage)
{
    const std::string &whole = LoadFramingVectors().messages[1].bytes;
    // Cuts 1 and 4 fall inside the five-byte header, 5 leaves a header with no body, 6 adds one
    // body byte, and the last lacks just the final byte. The result changes from 0 to -1 at 5,
    // once a length has been announced.
    for (size_t cut : {size_t(1), size_t(4), size_t(5), size_t(6), whole.size() - 1}) {
        SCOPED_TRACE(cut);
        Framed f(whole.substr(0, cut));
        Error re, se;
        StrBuf got;
        int r = f.rpc.Receive(&got, &re, &se);
        if (cut < 5) {
            // Inside the header: the framing adds nothing.
            EXPECT_EQ(r, 0);
            EXPECT_FALSE(re.Test());
        } else {
            EXPECT_EQ(r, -1);
            EXPECT_TRUE(re.CheckIds(MsgRpc::Read));
        }
    }
}

TEST(RpcTransport, TooBigIsRefusedWithoutWriting)
{
    Framed f("");
    Error re, se;
    static char small[16];
    // Claims TooBigLength bytes over a 16-byte array, so Send has to refuse by length before it
    // reads the data.
    StrRef huge(small, static_cast<int>(RpcTransport::TooBigLength));
    f.rpc.Send(&huge, &re, &se);
    EXPECT_TRUE(se.CheckId(MsgRpc::TooBig));
    EXPECT_FALSE(re.Test());
    // Flushing shows that the refused message left nothing waiting in a buffer either.
    f.rpc.Flush(&re, &se);
    EXPECT_EQ(f.mem->output, "");
}

} // namespace
