// NetBuffer: buffering rules against a scripted transport, raw deflate checked against Python's
// zlib both ways, delivery one byte at a time, output zlib holds back, and 64 MiB crossing in
// both directions at once over loopback TCP.
#include "net/netbuffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <zlib.h>

#include "common/hermetic.h"
#include "msgs/msgsupp.h"
#include "net_helper.h"
#include "support/error.h"
#include "support/zvdebug.h"

using nettest::ScriptTransport;
using nettest::TunableScope;

namespace {

// Text-like bytes that deflate to about a third: words from a small vocabulary.
std::string Words(size_t n, uint32_t seed)
{
    static const char *const vocab[] = {"alpha ",  "beta ",   "gamma\n", "delta ", "x",      "yz ",
                                        "branch ", "change ", "0123 ",   "\t",     "file.c "};
    std::string s;
    s.reserve(n + 16);
    uint32_t x = seed * 2654435761u + 1;
    while (s.size() < n) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s += vocab[x % 11];
        if (x % 7 == 0)
            s += static_cast<char>(x >> 24);
    }
    s.resize(n);
    return s;
}

// Raw deflate of the whole text, full-flushed, the way a peer sends it.
std::string Deflate(const std::string &in)
{
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, in.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FULL_FLUSH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

TEST(NetBuffer, SmallSendsWaitForAFlushAndLargeOnesGoStraightOut)
{
    auto *t = new ScriptTransport;
    NetBuffer nb(t);
    Error re, se;
    for (int i = 0; i < 3; ++i)
        nb.Send("0123456789", 10, &re, &se);
    EXPECT_EQ(t->calls, 0);
    nb.Flush(&re, &se);
    EXPECT_EQ(t->written, "012345678901234567890123456789");
    int calls = t->calls;
    nb.Flush(&re, &se);
    EXPECT_EQ(t->calls, calls) << "nothing pending: no call";

    std::string big(100000, 'b');
    nb.Send(big.data(), static_cast<int>(big.size()), &re, &se);
    ASSERT_FALSE(t->writeSources.empty());
    EXPECT_EQ(t->writeSources.back(), big.data()) << "written from the caller's memory";
    EXPECT_EQ(t->written.substr(30), big);
    EXPECT_FALSE(re.Test() || se.Test());
}

// With the send error set, sends and flushes stop at once instead of reading in a loop.
TEST(NetBuffer, NothingIsSentAfterASendError)
{
    auto *t = new ScriptTransport;
    t->input = std::string(100000, 'i');
    t->chunk = 1;
    NetBuffer nb(t);
    Error re, se;
    nb.Send("small", 5, &re, &se);
    se.Set(MsgSupp::Deflate);
    std::string big(100000, 'b');
    nb.Send(big.data(), static_cast<int>(big.size()), &re, &se);
    nb.Flush(&re, &se);
    EXPECT_EQ(t->calls, 0);
    EXPECT_EQ(t->written, "");
}

TEST(NetBuffer, ReceivesLargeReadsStraightAndSmallOnesFromTheBuffer)
{
    TunableScope size("net.rcvbufsize", 4096);
    auto *t = new ScriptTransport;
    t->input = Words(20000, 1);
    NetBuffer nb(t);
    Error re, se;
    std::string got(10, '\0');
    ASSERT_EQ(nb.Receive(got.data(), 10, &re, &se), 10);
    EXPECT_EQ(got, t->input.substr(0, 10));
    EXPECT_EQ(nb.RecvReady(), 4096 - 10) << "one fill of the whole buffer";

    std::string rest(20000 - 10, '\0');
    ASSERT_EQ(nb.Receive(rest.data(), static_cast<int>(rest.size()), &re, &se),
              static_cast<int>(rest.size()));
    EXPECT_EQ(rest, t->input.substr(10));
    EXPECT_EQ(nb.Receive(got.data(), 1, &re, &se), 0) << "end of stream";
    EXPECT_FALSE(re.Test());
}

TEST(NetBuffer, NotAliveDropsUnreadBytes)
{
    auto *t = new ScriptTransport;
    t->input = "abcdefgh";
    NetBuffer nb(t);
    Error re, se;
    char c;
    ASSERT_EQ(nb.Receive(&c, 1, &re, &se), 1);
    EXPECT_EQ(nb.RecvReady(), 7);
    EXPECT_EQ(nb.DuplexReady(), 1);
    EXPECT_EQ(nb.IsAlive(), 1);
    EXPECT_EQ(nb.RecvReady(), 7);
    t->alive = 0;
    EXPECT_EQ(nb.IsAlive(), 0);
    EXPECT_EQ(nb.RecvReady(), 0);
}

TEST(NetBuffer, BufferSizesOnlyGrowAndKeepPendingBytes)
{
    TunableScope size("net.rcvbufsize", 4096);
    auto *t = new ScriptTransport;
    t->input = "0123456789";
    NetBuffer nb(t);
    Error re, se;
    char c;
    nb.Send("pending", 7, &re, &se);
    ASSERT_EQ(nb.Receive(&c, 1, &re, &se), 1);
    nb.SetBufferSizes(10, 10);
    nb.SetBufferSizes(1 << 20, 1 << 20);
    std::string rest(9, '\0');
    ASSERT_EQ(nb.Receive(rest.data(), 9, &re, &se), 9);
    EXPECT_EQ(rest, "123456789");
    nb.Flush(&re, &se);
    EXPECT_EQ(t->written, "pending");
}

void Collect(void *context, StrBuf *text)
{
    static_cast<std::string *>(context)->append(text->Text(), text->Length());
}

// One variable as it travels: name, NUL, the value's length (4 bytes, low first), value, NUL.
std::string Var(const std::string &name, const std::string &value)
{
    std::string v = name + '\0';
    uint32_t n = static_cast<uint32_t>(value.size());
    for (int i = 0; i < 4; ++i)
        v += static_cast<char>(n >> (8 * i));
    return v + value + '\0';
}

// The byte dumps of net level 5 show what travels, except the values of secret variables.
TEST(NetBuffer, ByteDumpsMaskSecrets)
{
    std::string seen;
    ZVDebugConfig config;
    config.SetCallback(Collect, &seen);
    config.Install();
    {
        TunableScope level("net", 5);
        auto *t = new ScriptTransport;
        std::string body = Var("user", "bob") + Var("password", "hunter2") + Var("func", "x");
        t->input = body + "token=s3cr3t-abc";
        NetBuffer nb(t);
        Error re, se;
        nb.Send(body.data(), static_cast<int>(body.size()), &re, &se);
        std::string got(body.size(), '\0');
        ASSERT_EQ(nb.Receive(got.data(), static_cast<int>(got.size()), &re, &se),
                  static_cast<int>(got.size()));
        std::string loose(16, '\0');
        ASSERT_EQ(nb.Receive(loose.data(), 16, &re, &se), 16);
        nb.Flush(&re, &se);
        EXPECT_EQ(t->written, body) << "only the dump is masked";
    }
    zvdebughelp = nullptr;
    EXPECT_NE(seen.find("NetBuffer snd 45: user<00><03><00><00><00>bob<00>password<00>"),
              std::string::npos)
        << seen;
    EXPECT_NE(seen.find("NetBuffer rcv 16: "), std::string::npos) << seen;
    EXPECT_NE(seen.find("func"), std::string::npos);
    EXPECT_NE(seen.find("********"), std::string::npos);
    EXPECT_EQ(seen.find("hunter2"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("s3cr3t"), std::string::npos) << seen;
}

// What the project compresses, Python inflates; what Python deflates, the project inflates,
// here delivered one byte a call.
TEST(NetBuffer, CompressionAgreesWithPythonZlib)
{
    std::string dir = zvtest::MakeTempDir("zlib");
    std::string text = Words(300000, 7);
    nettest::WriteFile(dir + "/plain", text);

    auto *out = new ScriptTransport;
    {
        NetBuffer nb(out);
        Error re, se;
        nb.Send("before ", 7, &re, &se); // pending bytes go out as they are
        nb.SendCompression(&se);
        nb.SendCompression(&se);
        for (size_t at = 0; at < text.size(); at += 5000)
            nb.Send(text.data() + at, static_cast<int>(std::min<size_t>(5000, text.size() - at)),
                    &re, &se);
        nb.Flush(&re, &se);
        ASSERT_FALSE(se.Test());
        ASSERT_EQ(out->written.substr(0, 7), "before ");
        nettest::WriteFile(dir + "/ours", out->written.substr(7));
        EXPECT_LT(out->written.size(), text.size() / 2);
    }
    ASSERT_EQ(nettest::RunPython("import zlib,sys\n"
                                 "d=\"" +
                                 dir +
                                 "\"\n"
                                 "z=zlib.decompressobj(-15)\n"
                                 "got=z.decompress(open(d+\"/ours\",\"rb\").read())\n"
                                 "sys.exit(0 if got==open(d+\"/plain\",\"rb\").read() else 3)\n"),
              0);

    ASSERT_EQ(nettest::RunPython("import zlib\n"
                                 "d=\"" +
                                 dir +
                                 "\"\n"
                                 "c=zlib.compressobj(6,zlib.DEFLATED,-15)\n"
                                 "data=c.compress(open(d+\"/plain\",\"rb\").read())\n"
                                 "data+=c.flush(zlib.Z_SYNC_FLUSH)\n"
                                 "open(d+\"/theirs\",\"wb\").write(data)\n"),
              0);
    auto *in = new ScriptTransport;
    in->input = nettest::ReadFile(dir + "/theirs");
    in->chunk = 1;
    NetBuffer nb(in);
    Error re, se;
    nb.RecvCompression(&re);
    std::string got(text.size(), '\0');
    for (size_t at = 0; at < got.size(); at += 777) {
        int n = static_cast<int>(std::min<size_t>(777, got.size() - at));
        ASSERT_EQ(nb.Receive(got.data() + at, n, &re, &se), n) << "at " << at;
    }
    EXPECT_TRUE(got == text);
    EXPECT_FALSE(re.Test());
}

// How many bytes zlib can inflate from the start of a raw deflate stream.
size_t Decodable(const std::string &stream)
{
    z_stream z{};
    inflateInit2(&z, -15);
    std::string out(8u << 20, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    inflate(&z, Z_SYNC_FLUSH);
    size_t n = z.total_out;
    inflateEnd(&z);
    return n;
}

// Long runs inflate from a few bits, so inflate can take in all the input there is and still
// hold output once it has filled the caller's buffer. That output must be delivered without
// waiting for input that may not come yet: here the stream stops after each of a range of
// prefixes, arriving one byte a call, and is read a hundred bytes at a time.
TEST(NetBuffer, CompressedReceiveDeliversOutputHeldByInflate)
{
    std::string text(1 << 20, 'a');
    std::string stream = Deflate(text);
    for (size_t cut = stream.size() / 2; cut < stream.size() / 2 + 40; ++cut) {
        auto *t = new ScriptTransport;
        t->input = stream.substr(0, cut);
        t->chunk = 1;
        size_t want = Decodable(t->input);
        NetBuffer nb(t);
        Error re, se;
        nb.RecvCompression(&re);
        std::string got(100, '\0');
        for (size_t total = 0; total < want;) {
            int n = static_cast<int>(std::min<size_t>(100, want - total));
            ASSERT_EQ(nb.Receive(got.data(), n, &re, &se), n)
                << "prefix " << cut << ", after " << total << " of " << want;
            ASSERT_EQ(got.substr(0, n), std::string(n, 'a'));
            total += n;
        }
    }
}

TEST(NetBuffer, CorruptCompressedInputFails)
{
    auto *t = new ScriptTransport;
    t->input = std::string("\xff\xff\xff\xff", 4);
    NetBuffer nb(t);
    Error re, se;
    nb.RecvCompression(&re);
    char buf[16];
    EXPECT_EQ(nb.Receive(buf, sizeof buf, &re, &se), 0);
    EXPECT_TRUE(re.CheckIds(MsgSupp::Inflate));
}

// Both sides write 64 MiB before reading anything: the receive buffers must take in what
// arrives while sending, or the two would block each other.
void Crossing(bool compress)
{
    TunableScope maxwait("net.maxwait", 120); // a fault fails the test instead of hanging it
    nettest::TcpPair pair = nettest::MakeTcpPair();
    ASSERT_TRUE(pair.client) << pair.why;
    NetBuffer a(pair.client.release());
    NetBuffer b(pair.server.release());

    constexpr size_t total = 64u << 20;
    constexpr size_t piece = 256u << 10;
    std::string fail[2];
    auto side = [&](NetBuffer &nb, uint32_t mine, uint32_t theirs, std::string &why) {
        Error re, se;
        if (compress) {
            nb.SendCompression(&se);
            nb.RecvCompression(&re);
        }
        for (size_t at = 0; at < total && !se.Test() && !re.Test(); at += piece) {
            std::string chunk = Words(piece, mine + static_cast<uint32_t>(at / piece));
            nb.Send(chunk.data(), static_cast<int>(piece), &re, &se);
        }
        nb.Flush(&re, &se);
        std::string got(piece, '\0');
        for (size_t at = 0; at < total && why.empty(); at += piece) {
            if (nb.Receive(got.data(), static_cast<int>(piece), &re, &se) !=
                static_cast<int>(piece)) {
                why = "short receive at " + std::to_string(at);
                break;
            }
            if (got != Words(piece, theirs + static_cast<uint32_t>(at / piece)))
                why = "different bytes at " + std::to_string(at);
        }
        if (re.Test() || se.Test()) {
            StrBuf m;
            re.Fmt(m);
            se.Fmt(m);
            why += m.Text();
        }
    };
    std::thread other([&] { side(b, 2000, 1000, fail[1]); });
    side(a, 1000, 2000, fail[0]);
    other.join();
    EXPECT_EQ(fail[0], "");
    EXPECT_EQ(fail[1], "");
}

// The peer has shut its sending side and reads only after a while: what the sender could not
// write at once must still go, not be dropped without an error once the end of the peer's data
// is seen.
TEST(NetBuffer, APeerThatSendsNoMoreStillGetsEverything)
{
    TunableScope maxwait("net.maxwait", 120); // a fault fails the test instead of hanging it
    nettest::TcpPair pair = nettest::MakeTcpPair();
    ASSERT_TRUE(pair.client) << pair.why;
    ASSERT_EQ(shutdown(pair.server->GetFd(), SHUT_WR), 0);
    NetBuffer a(pair.client.release());
    NetBuffer b(pair.server.release());
    constexpr size_t total = 64u << 20;
    constexpr size_t piece = 256u << 10;
    size_t received = 0;
    bool same = true;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Error re, se;
        std::string got(piece, '\0');
        for (size_t at = 0; at < total; at += piece) {
            if (b.Receive(got.data(), static_cast<int>(piece), &re, &se) != static_cast<int>(piece))
                break;
            same = same && got == Words(piece, static_cast<uint32_t>(at / piece));
            received += piece;
        }
    });
    Error re, se;
    for (size_t at = 0; at < total && !se.Test(); at += piece) {
        std::string chunk = Words(piece, static_cast<uint32_t>(at / piece));
        a.Send(chunk.data(), static_cast<int>(piece), &re, &se);
    }
    a.Flush(&re, &se);
    EXPECT_FALSE(se.Test());
    a.Close();
    reader.join();
    EXPECT_EQ(received, total);
    EXPECT_TRUE(same);
}

TEST(NetBuffer, SixtyFourMiBCrossBothWaysOverTcp)
{
    Crossing(false);
}

TEST(NetBuffer, SixtyFourMiBCrossBothWaysCompressed)
{
    Crossing(true);
}

} // namespace
