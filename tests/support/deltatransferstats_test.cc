// DeltaTransferStats: the counters from texts, adding and copying them, the tracking test at the
// grid's levels and the report lines.
#include "support/deltatransferstats.h"

#include "support/strbuf.h"
#include "support/strms.h"

#include <gtest/gtest.h>

namespace {

// Builds counters from decimal texts and checks how they are used: deciding whether a transfer is
// worth tracking, summing, copying and clearing them, and writing the report lines. Stats fills
// just the file count, byte count and type and passes null for the other texts, so the tests set
// fallbacks, times or chunks on the object afterwards. The tests share no state.
DeltaTransferStats Stats(const char *files, const char *bytes, int type = 0)
{
    StrBuf f(files), b(bytes);
    return DeltaTransferStats(nullptr, &f, &b, nullptr, nullptr, nullptr, nullptr,
                              static_cast<DeltaTransferType>(type));
}

TEST(DeltaTransferStats, Trackable)
{
    // At level 2, 5000000 bytes are enough and 500000 are not; the three files do not tip the
    // balance.
    EXPECT_TRUE(Stats("3", "5000000").Trackable(2));
    EXPECT_FALSE(Stats("3", "500000").Trackable(2));
    EXPECT_FALSE(Stats("0", "0").Trackable(0));
    EXPECT_TRUE(Stats("1", "0").Trackable(0));
    EXPECT_TRUE(Stats("0", "1").Trackable(0));
    // A negative level refuses even counts this large.
    EXPECT_FALSE(Stats("999", "999999999").Trackable(-1));
    EXPECT_FALSE(Stats("99", "999999").Trackable(9)); // above 5 counts as 5

    DeltaTransferStats s = Stats("0", "0");
    s.fallbacks = 1;
    EXPECT_TRUE(s.Trackable(0));
    s.fallbacks = 0;
    s.fallbackTime = 1000;
    EXPECT_TRUE(s.Trackable(2));
    EXPECT_FALSE(s.Trackable(5));
    s.fallbackTime = 0;
    s.chunks = 10000;
    EXPECT_TRUE(s.Trackable(2));
    EXPECT_FALSE(s.Trackable(3));
    // Byte counts past the int range still count.
    EXPECT_TRUE(Stats("0", "5000000000").Trackable(5));
}

TEST(DeltaTransferStats, AddCopyAndClear)
{
    // The byte count is past the 32-bit range, so the sum 10000000000 + 5 below holds only if the
    // addition is 64 bits wide.
    StrBuf ms("7"), f("2"), b("10000000000"), cm("2"), cmb("72"), c("3"), cb("900");
    DeltaTransferStats known(&ms, &f, &b, &cm, &cmb, &c, &cb, static_cast<DeltaTransferType>(2));
    DeltaTransferStats unknown = Stats("1", "5");
    unknown.fallbacks = 4;

    DeltaTransferStats sum = Stats("0", "0");
    sum += known;
    sum += unknown;
    EXPECT_EQ(sum.type, 2); // an unknown type never replaces a known one
    EXPECT_EQ(sum.files, 3);
    EXPECT_EQ(sum.bytes, 10000000005);
    EXPECT_EQ(sum.fallbacks, 4);
    EXPECT_TRUE(sum.accumulated);

    // The other direction: an unknown type (0) takes over the known one (2).
    unknown += known;
    EXPECT_EQ(unknown.type, 2);

    DeltaTransferStats copy = Stats("0", "0");
    copy.fallbacks = 1;
    // SetTransfers brings over the transfer counters and the type but leaves fallbacks alone;
    // ClearTransfers keeps the same split.
    copy.SetTransfers(known);
    EXPECT_EQ(copy.chunkBytes, 900);
    EXPECT_EQ(copy.fallbacks, 1);
    EXPECT_EQ(copy.type, 2);

    copy.ClearTransfers();
    EXPECT_EQ(copy.bytes, 0);
    EXPECT_EQ(copy.fallbacks, 1);
    copy.Clear();
    EXPECT_EQ(copy.fallbacks, 0);
    EXPECT_FALSE(copy.accumulated);
    EXPECT_EQ(copy.type, 2);
}

TEST(DeltaTransferStats, Report)
{
    StrBuf ms("1500"), f("3"), b("5000000"), cm("3"), cmb("1000"), c("4"), cb("200000");
    DeltaTransferStats s(&ms, &f, &b, &cm, &cmb, &c, &cb);
    StrBuf out;
    ASSERT_TRUE(s.TrackReport(2, out));
    // Bytes saved are the file bytes less those of chunk maps and chunks: 5000000 - 1000 - 200000
    // = 4799000. With no fallbacks counted, the fallbacks line is absent.
    std::string expected = std::string("--- deltatransfer compute-time+bytes-saved ") +
                           StrMs(1500).Text() +
                           "+4799000\n---   files+bytes 3+5000000\n"
                           "---   chunkmaps+bytes 3+1000\n---   chunks+bytes 4+200000\n";
    EXPECT_EQ(out, StrRef(expected.c_str()));

    s.fallbacks = 2;
    s.thresholds = 1;
    s.fallbackTime = 20;
    out.Clear();
    ASSERT_TRUE(s.TrackReport(2, "label", out));
    EXPECT_NE(std::string(out.Text()).find("--- deltatransfer (label) compute-time"),
              std::string::npos);
    EXPECT_NE(
        std::string(out.Text())
            .find(std::string("---   fallbacks+threshold+time 2+1+") + StrMs(20).Text() + "\n"),
        std::string::npos);

    out.Clear();
    // An untrackable transfer returns false and leaves the buffer empty.
    EXPECT_FALSE(Stats("3", "500000").TrackReport(2, out));
    EXPECT_EQ(out.Length(), 0);

    DeltaTransferTrack t;
    EXPECT_FALSE(s.GetTrack(2, nullptr));
    ASSERT_TRUE(s.GetTrack(2, &t));
    EXPECT_TRUE(t.trackable);
    EXPECT_EQ(t.bytes, 5000000);
    EXPECT_EQ(t.fallbackTime, 20);
}

} // namespace
